// The list's rights through a save: its owner, group, ACL and extended
// attributes kept, another user's list in a sticky folder refused, a first
// list made under any umask, and a list shared by ACL kept writable for all
// it was shared with.
#include "store/store_fixture.h"

#include "support/game_process.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

TEST_F(HighscoresTest, theOwnerIsKeptWhereThePlayerMayKeepIt)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    // Only root may give a file away: as root the owner must survive the
    // save, as anyone else the file is the player's own anyway.
    const bool givenAway = ::chown(path.c_str(), 65534, 65534) == 0;
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_uid, givenAway ? 65534U : ::geteuid());
    EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST_F(HighscoresTest, theListsAclAndExtendedAttributesStayWithIt)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    // One more player who may write it; the owning group may only read it.
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---"));
    ASSERT_EQ(::setxattr(path.c_str(), "user.class", "7b", 2, 0), 0);
    const auto attribute = [](const std::string& at, const char* name) {
        std::string value(256, '\0');
        const ssize_t size = ::getxattr(at.c_str(), name, value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return value;
    };
    const std::string acl = attribute(path, "system.posix_acl_access");
    ASSERT_FALSE(acl.empty());
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();

    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(path, "user.class"), "7b");
}

TEST_F(HighscoresTest, anotherUsersListInAStickyFolderIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)});
    writeFile(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a list that belongs to another user";
    }
    // errors is this process's stream; the child says what it says on a pipe.
    int said[2] = {-1, -1};
    ASSERT_EQ(::pipe(said), 0);
    const int status = asPlayer([&] {
        std::FILE* childErrors = ::fdopen(said[1], "w");
        addHighscore("Anna", 1.0, 4);
        const bool saved = loadHighscores(path.c_str(), childErrors) &&
                           saveHighscores(path.c_str(), childErrors, quietWaits(kStoreWaits.quiet));
        std::fclose(childErrors);
        return saved ? 0 : 1;
    });
    ::close(said[1]);
    std::string text(4096, '\0');
    text.resize(
        static_cast<std::size_t>(std::max<ssize_t>(::read(said[0], text.data(), text.size()), 0)));
    ::close(said[0]);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("Ordner mit Sticky-Bit und gehoert einem anderen Benutzer"),
              std::string::npos)
        << text;
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, theGroupOfTheListStaysInAFolderThatGivesNewFilesItsOwn)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    struct stat list = {};
    ASSERT_EQ(::stat(path.c_str(), &list), 0);
    // New files in a setgid folder take its group, not the player's. Root may
    // give the folder any group, anyone else one of their own.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    groups.push_back(65534);
    if (std::ranges::none_of(groups, [&](gid_t group) {
            return group != list.st_gid &&
                   ::chown(folder.c_str(), static_cast<uid_t>(-1), group) == 0;
        })) {
        GTEST_SKIP() << "no group the list does not have that the folder may be given";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, list.st_ino);
    EXPECT_EQ(after.st_gid, list.st_gid);
}

TEST_F(HighscoresTest, aFirstListIsStartedUnderAnyUmask)
{
    // No placeholder is made first, so a umask that leaves no write bit
    // refuses nothing the game itself created.
    handToPlayer(folder);
    const int status = asPlayer([&] {
        ::umask(0222);
        addHighscore("Anna", 1.0, 4);
        return load() && save() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(namesIn(path), std::vector<std::string>{"Anna"});
    struct stat list = {};
    ASSERT_EQ(::stat(path.c_str(), &list), 0);
    EXPECT_EQ(list.st_mode & 0777, 0444U) << "the rights the umask gives a new file";
}

TEST_F(HighscoresTest, aGameWithNothingToEnterCostsAReaderOfTheListNothing)
{
    std::vector<Highscore> full;
    full.reserve(kHighscoreListSize);
    for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
        full.push_back(entryFor("stored " + std::to_string(i), 1.0 + i, 1000));
    }
    const std::string before = formatHighscoreText(full);
    writeFile(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0); // even the owner may only read it
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const bool entered : {false, true}) {
        SCOPED_TRACE(entered ? "an entry that does not make the list" : "a wrong answer");
        const int status = asPlayer([&] {
            if (entered) {
                addHighscore("Slow", 1e6, 3);
            }
            const bool saved = load() && save();
            return saved && errors.text().empty() ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
    }
}

TEST_F(HighscoresTest, aListSharedByAclStaysItsOwnersToWriteAfterAnotherPlayerSaved)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as two users";
    }
    shareByAcl("u::rw-,u:65533:rw-,g::r--,m::rw-,o::r--");
    // The one it was shared with saves first, and cannot give the new list back.
    EXPECT_EQ(playAs(65533, {}, "Carl"), 0) << said();
    EXPECT_EQ(playAs(65534, {}, "Anna"), 0) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
}

TEST_F(HighscoresTest, theListsGroupKeepsItsRightsAfterAPlayerOutsideItSaved)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as users of several groups";
    }
    shareByAcl("u::rw-,u:65533:rw-,g::rw-,m::rw-,o::r--");
    // Carl may write it by name only, and is in none of its groups.
    EXPECT_EQ(playAs(65533, {}, "Carl"), 0) << said();
    EXPECT_EQ(playAs(65532, {65534}, "Dora"), 0) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Dora", "Bob"}));
}

} // namespace
