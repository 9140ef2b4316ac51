// Entries set aside beside the list while another game holds the lock: every
// load shows them and the next save enters them, but only those whose maker
// the list's writers would trust, and with rights that let the next player in.
#include "store/store_fixture.h"

#include "beside_names.h"

#include "support/group_database.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(HighscoresTest, anEntryThatFindsTheLockHeldKeepsBesideTheListUntilTheNextSave)
{
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)});
    writeFile(path, before);
    {
        const FileDescriptor holder = holdLock(folder);
        addHighscore("Anna", 1.0, 4);
        ASSERT_TRUE(load());
        EXPECT_TRUE(save(std::chrono::milliseconds(300))) << said();
    }
    const std::string waiting = "wird gerade von einem anderen Spiel benutzt; warte";
    EXPECT_NE(said().find(waiting), std::string::npos) << said();
    EXPECT_EQ(said().find(waiting), said().rfind(waiting)) << "said once";
    EXPECT_NE(said().find("gebe auf"), std::string::npos) << said();
    EXPECT_NE(said().find("kommt mit dem naechsten Spiel in die Liste"), std::string::npos)
        << said();
    EXPECT_EQ(readFile(path), before);
    const std::vector<std::string> pending = pendingIn(folder);
    ASSERT_EQ(pending.size(), 1U);
    const std::optional<std::string> aside = readFile(folder + "/" + pending.front());
    clearHighscores();

    // A load reads the list alone, and the lock's mark: the next game, even
    // one answered wrong, enters the entry and removes its file.
    ASSERT_TRUE(load());
    EXPECT_EQ(namesInList(), (std::vector<std::string>{"Bob"}));
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
    clearHighscores();
    // Then nothing waits: a wrong answer leaves the list and the lock alone.
    struct stat list = {};
    ASSERT_EQ(::stat(path.c_str(), &list), 0);
    struct stat lock = {};
    ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_size, 0) << "still marked";
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, list.st_ino);
    clearHighscores();

    addHighscore("Carl", 1.0, 5);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
    clearHighscores();

    // A save that ended before it removed the file enters it only once.
    ASSERT_TRUE(aside.has_value());
    writeFile(folder + "/" + pending.front(), *aside);
    addHighscore("Dora", 1.0, 3);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob", "Dora"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

TEST_F(HighscoresTest, thisGamesOwnEntrySetAsideBeforeASaveBeganAgainGoesInOnce)
{
    // Set aside while this game waited, then the lock was replaced and the
    // save began again: its first file is one more entry beside the list.
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    const std::vector<Highscore> shown = highscoreList();
    const auto mine = std::ranges::find(shown, std::string("Anna"), &Highscore::name);
    ASSERT_NE(mine, shown.end());
    writeFile(folder + "/.highscores.txt.pending.aB3dE5",
              formatHighscoreText(std::vector<Highscore>{*mine}));
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

TEST_F(HighscoresTest, anEntryAPowerCutLeftEmptyIsRemovedByTheNextSave)
{
    // Set aside unsynced by a game still waiting when the power went: its
    // name came back, its text did not.
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    const std::string aside = folder + "/.highscores.txt.pending.aB3dE5";
    writeFile(aside, "");
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
    EXPECT_FALSE(std::filesystem::exists(aside));
}

TEST_F(HighscoresTest, aSetAsideEntryThatDoesNotRankIsDroppedByTheNextSave)
{
    std::vector<Highscore> full;
    full.reserve(kHighscoreListSize);
    for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
        full.push_back(entryFor("stored " + std::to_string(i), 1.0 + i, 1000));
    }
    writeFile(path, formatHighscoreText(full));
    const std::string aside = folder + "/.highscores.txt.pending.aB3dE5";
    writeFile(aside, formatHighscoreText(std::vector<Highscore>{entryFor("Slow", 1e6, 3)}));
    // A wrong answer saves nothing, and leaves it for a save.
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    EXPECT_TRUE(std::filesystem::exists(aside));
    clearHighscores();

    addHighscore("Fast", 0.5, 1000);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    const std::vector<std::string> names = namesIn(path);
    EXPECT_EQ(names.front(), "Fast");
    EXPECT_EQ(std::ranges::count(names, "Slow"), 0);
    EXPECT_FALSE(std::filesystem::exists(aside)) << "considered, so it goes";
}

struct Planted {
    const char* what;
    mode_t folder;   // the folder's rights, root its owner and 65534 its group
    mode_t list;     // the list's rights (0: there is none), the player 65534 its owner
    const char* acl; // the list's ACL, if it has one
    uid_t maker;     // who made the pending file
    gid_t group;     // its group
    bool entered;    // whether a save of the list's owner enters it
    // As the group database gives them; the rows that leave it out give none.
    std::vector<gid_t> makersGroups = {}; // NOLINT(readability-redundant-member-init)
};

void PrintTo(const Planted& row, std::ostream* out)
{
    *out << row.what;
}

class PlantedEntryTest : public HighscoresTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedEntryTest, isEnteredOnlyIfItsMakerMayWriteTheList)
{
    const Planted& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files that belong to other users";
    }
    ASSERT_EQ(::chown(folder.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.folder), 0);
    if (row.list != 0) {
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Alice", 1.0, 3)}));
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.list), 0);
    }
    if (row.acl != nullptr) {
        ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, row.acl));
    }
    const std::string aside = folder + "/.highscores.txt.pending.aB3dE5";
    writeFile(aside, formatHighscoreText(std::vector<Highscore>{entryFor("Fake", 0.1, 1000)}));
    ASSERT_EQ(::chown(aside.c_str(), row.maker, row.group), 0);
    ASSERT_EQ(::chmod(aside.c_str(), 0644), 0);
    ASSERT_EQ(putInGroupDatabase(row.maker, row.makersGroups), "");

    const int status = asPlayer([&] {
        addHighscore("Alice", 2.0, 5);
        return load() && save() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << said();
    EXPECT_EQ(std::ranges::count(namesIn(path), "Fake"), row.entered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Makers, PlantedEntryTest,
    ::testing::Values(
        // In a sticky folder anyone may make files beside a list only its owner may write.
        Planted{"byAnotherUser", 01777, 0644, nullptr, 65533, 65533, false},
        // A file's group says nothing of its maker where anyone may make files...
        Planted{"byAGroupMemberWhereAnyoneMayMakeFiles", 01777, 0664, nullptr, 65533, 65534, false},
        // ...least of all in a setgid folder, which gives every new file its group.
        Planted{"inASetgidFolderAnyoneMayWriteTo", 03777, 0664, nullptr, 65533, 65534, false},
        // A member of the list's group, as the group database says: a writer.
        Planted{"byAMemberOfTheListsGroup", 0775, 0664, nullptr, 65533, 65533, true, {65534}},
        // The folder lets only writers in, but its maker has left the group since.
        Planted{"byAMemberWhoLeftTheListsGroup", 0775, 0664, nullptr, 65533, 65534, false},
        // A mask that takes the group's write away lets in one who may not write the list.
        Planted{"whereTheMaskTakesTheGroupsWriteAway", 0775, 0664, "u::rw-,g::rw-,m::r--,o::r--",
                65533, 65534, false},
        // A named entry that lets its user only read decides before the groups that may write.
        Planted{"byAGroupMemberNamedAsAReader", 0775, 0664,
                "u::rw-,u:65533:r--,g::rw-,m::rw-,o::r--", 65533, 65534, false},
        Planted{"byAMemberOfAGroupThatMayOnlyRead", 01777, 0644, nullptr, 65533, 65534, false},
        Planted{"byTheOwner", 01777, 0644, nullptr, 65534, 65534, true},
        // With no list yet, only the player's, root's and the folder's owner's.
        Planted{"besideNoListByAnotherUser", 01777, 0, nullptr, 65533, 65534, false},
        Planted{"besideNoListByTheFoldersOwner", 01777, 0, nullptr, 0, 0, true}),
    [](const ::testing::TestParamInfo<Planted>& row) { return row.param.what; });

TEST_F(HighscoresTest, anEntrySetAsideByAWriterThroughANamedGroupIsEntered)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as a member of a group";
    }
    // Group 65532 may write the list and make files in its folder, by ACL
    // entries of its own; the player belongs to it, but not by their own group.
    ASSERT_EQ(::chown(folder.c_str(), 0, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(folder, "u::rwx,g::rwx,g:65532:rwx,m::rwx,o::r-x"));
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, "u::rw-,g::rw-,g:65532:rw-,m::rw-,o::r--"));
    // The lock lets in the list's writers, the group among them.
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(lock, "u::rw-,g::rw-,g:65532:rw-,m::rw-,o::---"));
    {
        FileDescriptor holder(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);
        const int status = asPlayer(
            [&] {
                addHighscore("Carl", 1.0, 4);
                return load() && save(std::chrono::milliseconds(200)) ? 0 : 1;
            },
            65531, {65532});
        EXPECT_EQ(status, 0);
    }
    ASSERT_EQ(pendingIn(folder).size(), 1U);
    // The list's owner enters it, a writer of the group's.
    const int entered = asPlayer([&] {
        addHighscore("Dora", 2.0, 4);
        return load() && save() ? 0 : 1;
    });
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Bob", "Dora"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

struct AsideRights {
    const char* what;
    bool list; // a 0666 list, 65534's, in a 0777 folder; else none, in 65534's 0755 folder
    mode_t umask;
    uid_t setter; // who sets the entry aside
    mode_t mode;  // its file's rights
    uid_t reader; // who then sees it in a load, and enters it where the list lets them
};

void PrintTo(const AsideRights& row, std::ostream* out)
{
    *out << row.what;
}

class AsideRightsTest : public HighscoresTest, public ::testing::WithParamInterface<AsideRights> {};

// An entry set aside is read by whoever saves next: it gets the list's
// rights, or beside no list those a new list would get.
TEST_P(AsideRightsTest, letAnotherPlayerReadAndEnterIt)
{
    const AsideRights& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as two users";
    }
    if (row.list) {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    } else {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    {
        const FileDescriptor holder = holdLock(folder);
        ASSERT_EQ(::fchmod(holder.fd, 0666), 0);
        const int status = asPlayer(
            [&] {
                ::umask(row.umask);
                addHighscore("Anna", 1.0, 4);
                return load() && save(std::chrono::milliseconds(100)) ? 0 : 1;
            },
            row.setter);
        EXPECT_EQ(status, 0);
    }
    const std::vector<std::string> pending = pendingIn(folder);
    ASSERT_EQ(pending.size(), 1U);
    struct stat aside = {};
    ASSERT_EQ(::stat((folder + "/" + pending.front()).c_str(), &aside), 0);
    EXPECT_EQ(aside.st_mode & 0777, row.mode);
    const std::string file = folder + "/" + pending.front();
    const int status = asPlayer(
        [&] {
            const FileDescriptor readable(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            if (!row.list) {
                return readable ? 0 : 1;
            }
            addHighscore("Carl", 2.0, 4);
            return readable && load() && save() ? 0 : 1;
        },
        row.reader);
    EXPECT_EQ(status, 0);
    if (row.list) {
        EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob", "Carl"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rights, AsideRightsTest,
    ::testing::Values(AsideRights{"ofASharedList", true, 022, 65533, 0666, 65532},
                      AsideRights{"besideNoListAsTheUmaskGives", false, 022, 65534, 0644, 65533}),
    [](const ::testing::TestParamInfo<AsideRights>& row) { return row.param.what; });

// A forged file set aside beside the list, passed over by a save: which
// rights changes follow, and who then plays. Nothing is remembered of it: it
// stays out because its maker may not write the list when it is judged.
enum class PassedOverBy { aStranger, aMemberWhoLeft };

struct ForgedAside {
    const char* name;
    PassedOverBy by;
    mode_t planted = 0644;   // the stranger's file, until the folder is closed
    bool otherSaves = false; // another member saves meanwhile, which makes the list hers
};

void PrintTo(const ForgedAside& row, std::ostream* out)
{
    *out << row.name;
}

class ForgedAsideTest : public HighscoresTest, public ::testing::WithParamInterface<ForgedAside> {};

// Users: 65534 (alice) and 65531 (bob) in group 65532, the class; 65533
// (mallory) outside it; root the teacher, who owns the folder and the list.
TEST_P(ForgedAsideTest, isNeverEnteredOnceTheFolderIsClosedOrItsMakerLeft)
{
    const ForgedAside& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as the members of a class and a stranger";
    }
    const gid_t players = 65532;
    ASSERT_EQ(::chown(folder.c_str(), 0, players), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.by == PassedOverBy::aStranger ? 02777 : 02775), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 0, players), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const std::string forged = folder + "/.highscores.txt.pending.AAAAAA";
    const std::string entry =
        formatHighscoreText(std::vector<Highscore>{entryFor("Forged", 0.01, 1000)});
    const std::string second = folder + "/alices/kept";
    if (row.by == PassedOverBy::aStranger) {
        // Planted while the folder lets anyone in.
        ASSERT_EQ(asPlayer(
                      [&] {
                          writeFile(forged, entry);
                          return ::chmod(forged.c_str(), row.planted) == 0 ? 0 : 1;
                      },
                      65533),
                  0);
    } else {
        // A member's own file, kept from merging by a second name in a folder of hers.
        ASSERT_EQ(::mkdir((folder + "/alices").c_str(), 0700), 0);
        ASSERT_EQ(::chown((folder + "/alices").c_str(), 65534, 65534), 0);
        ASSERT_EQ(asPlayer(
                      [&] {
                          writeFile(forged, formatHighscoreText(
                                                std::vector<Highscore>{entryFor("Alice", 9.0, 3)}));
                          return ::link(forged.c_str(), second.c_str()) == 0 ? 0 : 1;
                      },
                      65534, {players}),
                  0);
    }
    // A member's game passes over it.
    EXPECT_EQ(playAs(65531, {players}, "Carl"), 0);
    ASSERT_EQ(pendingIn(folder), std::vector<std::string>{".highscores.txt.pending.AAAAAA"});
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Bob"}));
    if (row.otherSaves) {
        // The list is Eve's once she saved, and its lock no longer fits it.
        EXPECT_EQ(playAs(65530, {players}, "Eve"), 0);
    }

    if (row.by == PassedOverBy::aStranger) {
        // The teacher closes the folder to all but the class; the stranger
        // lets the class read her file.
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
        ASSERT_EQ(asPlayer([&] { return ::chmod(forged.c_str(), 0644) == 0 ? 0 : 1; }, 65533), 0);
    } else {
        // Out of the class, she lets the file have one name and forges it.
        ASSERT_EQ(asPlayer(
                      [&] {
                          if (::unlink(second.c_str()) != 0) {
                              return 1;
                          }
                          const int fd = ::open(forged.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                          const bool wrote = fd >= 0 && ::write(fd, entry.data(), entry.size()) ==
                                                            static_cast<ssize_t>(entry.size());
                          return wrote && ::close(fd) == 0 ? 0 : 1;
                      },
                      65534),
                  0);
    }
    // The next member's game neither shows nor enters it.
    const int shown = asPlayer(
        [&] {
            addHighscore("Dora", 1.0, 4);
            return load() && save() ? 0 : 1;
        },
        65531, {players});
    EXPECT_EQ(shown, 0);
    std::vector<std::string> names = namesIn(path);
    std::ranges::sort(names);
    std::vector<std::string> played = {"Bob", "Carl", "Dora"};
    if (row.otherSaves) {
        played.emplace_back("Eve");
    }
    EXPECT_EQ(names, played);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ForgedAsideTest,
    ::testing::Values(ForgedAside{"aStrangersBeforeTheFolderWasClosed", PassedOverBy::aStranger},
                      ForgedAside{"aMembersWithTwoNamesAfterSheLeft", PassedOverBy::aMemberWhoLeft},
                      ForgedAside{"aStrangersNobodyCouldReadBeforeTheFolderWasClosed",
                                  PassedOverBy::aStranger, 0},
                      ForgedAside{"aMembersWithTwoNamesAfterAnotherMemberSavedAndSheLeft",
                                  PassedOverBy::aMemberWhoLeft, 0644, true}),
    [](const ::testing::TestParamInfo<ForgedAside>& row) { return row.param.name; });

struct OwnersAside {
    const char* what;
    mode_t folder; // root's; the list is the player's, 0644
    bool saved;    // the entry set aside with status 0, or not saved at all
};

void PrintTo(const OwnersAside& row, std::ostream* out)
{
    *out << row.what;
}

class OwnersAsideTest : public HighscoresTest, public ::testing::WithParamInterface<OwnersAside> {};

// Being the list's owner proves nothing to the others where anyone who saves
// next becomes its owner: an entry set aside there would go unseen by them.
TEST_P(OwnersAsideTest, isSetAsideOnlyWhereTheListStaysTheirs)
{
    const OwnersAside& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a list that belongs to another user";
    }
    ASSERT_EQ(::chmod(folder.c_str(), row.folder), 0);
    // The player writes the list only as its owner.
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // Held by another game, and with the rights its writers' lock has.
    const FileDescriptor holder = holdLock(folder);
    ASSERT_EQ(::fchown(holder.fd, 65534, 65534), 0);
    ASSERT_EQ(::fchmod(holder.fd, 0600), 0);

    const int status = asPlayer([&] {
        addHighscore("Anna", 1.0, 4);
        const bool saved = load() && save(std::chrono::milliseconds(200));
        const bool said =
            errors.text().find("kann nicht beiseitegelegt werden") != std::string::npos;
        return saved == row.saved && said != row.saved ? 0 : 1;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(pendingIn(folder).size(), row.saved ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Folders, OwnersAsideTest,
                         ::testing::Values(OwnersAside{"whereAnyoneMayReplaceTheList", 0777, false},
                                           OwnersAside{"inAStickyFolder", 01777, true}),
                         [](const ::testing::TestParamInfo<OwnersAside>& row) {
                             return row.param.what;
                         });

} // namespace

namespace {

// A stranger plants names of the set-aside form by the thousand where anyone
// may make files: they count for nothing, and an entry set aside among them
// still goes into the list with the next save.
TEST_F(HighscoresTest, anEntrySetAsideAmongAStrangersThousandsOfNamesStillGoesIn)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files that belong to a stranger";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string entry =
        formatHighscoreText(std::vector<Highscore>{entryFor("Forged", 0.01, 1000)});
    // Set aside by a game of root's, whom every player trusts, before the
    // stranger came (a folder lists its newest names first, or in the order
    // of their hashes).
    std::vector<std::string> carls;
    for (int carl = 0; carl < 10; ++carl) {
        carls.push_back("Carl" + std::to_string(carl));
        writeFile(folder + "/.highscores.txt.pending.zCarl" + std::to_string(carl),
                  formatHighscoreText(std::vector<Highscore>{entryFor(carls.back(), 0.5, 1000)}));
    }
    constexpr int kPlanted = 10 * static_cast<int>(kMostPendingNames);
    for (int at = 0; at < kPlanted; ++at) {
        const std::string name = folder + "/.highscores.txt.pending.s" + std::to_string(10000 + at);
        writeFile(name, entry); // a better entry than any, were it entered
        ASSERT_EQ(::chown(name.c_str(), 65533, 65533), 0);
    }
    const int status = asPlayer([&] {
        addHighscore("Anna", 2.0, 4);
        return load() && save() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    std::vector<std::string> names = namesIn(path);
    std::ranges::sort(names);
    EXPECT_EQ(names, carls) << "the ten best, all set aside";
}

} // namespace

namespace {

// Where as many entries wait as a save reads, and before this game's in the
// order a save reads them, one more might never be read: the game that gives
// up waiting leaves its entry, but promises nothing.
TEST_F(HighscoresTest, anEntrySetAsideBeyondWhatASaveReadsIsNotPromised)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    for (std::size_t at = 0; at < kMostPendingNames; ++at) {
        // "000000" on: before any name a game gives its entry, but for one in 200,000.
        writeFile(folder + "/.highscores.txt.pending.000" + std::to_string(1000 + at).substr(1),
                  "");
    }
    const FileDescriptor holder = holdLock(folder);
    addHighscore("Anna", 0.5, 4);
    ASSERT_TRUE(load()) << said();
    EXPECT_FALSE(save(std::chrono::milliseconds(100)));
    EXPECT_NE(said().find("dort liegen schon mehr Eintraege, als ein Spiel liest; ob dieser in "
                          "die Liste kommt, ist nicht sicher"),
              std::string::npos)
        << said();
    EXPECT_EQ(pendingIn(folder).size(), kMostPendingNames + 1);
}

} // namespace

namespace {

// In a sticky folder the folder's owner's lock stays, unfit or not. Where
// they may not write the list, nobody who may take it saves: an entry set
// aside would never go in, so the game says so and promises nothing.
TEST_F(HighscoresTest, anEntryWaitsAsideForALocksOwnerOnlyWhereTheyMayWriteTheList)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a lock that belongs to another user";
    }
    ASSERT_EQ(::chown(folder.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    const int status = asPlayer([&] {
        addHighscore("Anna", 1.0, 4);
        const bool saved = load() && save(std::chrono::milliseconds(100));
        const bool said =
            errors.text().find("wem die Sperre gehoert, der darf die Liste nicht schreiben") !=
            std::string::npos;
        if (saved || !said) {
            std::fprintf(stderr, "the game said:\n%s", errors.text().c_str());
        }
        return !saved && said ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{}) << "an entry nobody would enter";
}

} // namespace

namespace {

// Where the lock says entries wait, a game with nothing of its own saves to
// enter them; a player who may only read the list has nothing at stake there.
TEST_F(HighscoresTest, aReadersGameWithNothingToSaveIsNotRefusedWhereEntriesWait)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a list and a lock that belong to another user";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "w"); // marked: an entry waits
    ASSERT_EQ(::chown(lock.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    const int status = asPlayer([&] { return load() && save() && said().empty() ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

} // namespace
