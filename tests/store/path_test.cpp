// The path to the list: symbolic links followed only where the kernel's rule
// would follow them, even while they are swapped; lists that cannot be
// replaced whole left alone; a path of any length and a fifo in the list's
// place.
#include "store/store_fixture.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(HighscoresTest, aSymlinkedListIsReplacedWhereItLivesAndStaysShared)
{
    const std::string shared = folder + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    writeFile(shared + "/list.txt",
              formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chmod((shared + "/list.txt").c_str(), 0640), 0);
    // A link with a relative and one with an absolute target, one after the other.
    struct Round {
        std::string target;
        const char* player;
        std::uint32_t count;
    };
    for (const Round& round :
         {Round{"shared/list.txt", "Anna", 4}, Round{shared + "/list.txt", "Carl", 5}}) {
        SCOPED_TRACE(round.target);
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(round.target.c_str(), path.c_str()), 0);
        clearHighscores();
        addHighscore(round.player, 1.0, round.count);
        ASSERT_TRUE(load()) << said();
        ASSERT_TRUE(save()) << said();
    }

    struct stat link = {};
    ASSERT_EQ(::lstat(path.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(namesIn(shared + "/list.txt"), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
    struct stat target = {};
    ASSERT_EQ(::stat(path.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 0777, 0640U) << "the permissions are carried over";
    EXPECT_EQ(folderListing(shared), (std::vector<std::string>{".list.txt.lock", "list.txt"}));
}

TEST_F(HighscoresTest, listsThatCannotBeReplacedWholeAreLeftAlone)
{
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)});
    struct Case {
        std::string what;
        std::string said;
        bool loads; // shown as a list, refused only by the save
        void (*make)(const std::string& path, const std::string& content);
    };
    const std::vector<Case> cases = {
        {"a dangling symlink", "Datei, die es nicht gibt", false,
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(::symlink("missing.txt", at.c_str()), 0);
         }},
        {"a hard-linked list", "mehrere harte Links", true,
         [](const std::string& at, const std::string& content) {
             writeFile(at + ".other", content);
             ASSERT_EQ(::link((at + ".other").c_str(), at.c_str()), 0);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        row.make(path, before);
        std::vector<std::string> listing = folderListing(folder);
        addHighscore("Anna", 1.0, 4);
        EXPECT_EQ(load(), row.loads);
        EXPECT_FALSE(save());
        EXPECT_NE(said().find(row.said), std::string::npos) << said();
        EXPECT_EQ(folderListing(folder), listing);
        if (row.what == "a hard-linked list") {
            EXPECT_EQ(readFile(path), before);
            EXPECT_EQ(readFile(path + ".other"), before);
        }
        clearHighscores();
        emptyFolder(folder);
    }
}

TEST_F(HighscoresTest, aLinkAnotherUserPlantedIsNotFollowed)
{
    // The player's private, empty file, and a link to it that someone else made.
    const std::string mine = folder + "/private.txt";
    writeFile(mine, "");
    ASSERT_EQ(::symlink("private.txt", path.c_str()), 0);
    // Not 65534 where that is who runs the tests: the link would be the player's own.
    const uid_t someoneElse = ::geteuid() == 65534 ? 65533 : 65534;
    if (::lchown(path.c_str(), someoneElse, someoneElse) != 0) {
        GTEST_SKIP() << "only root can make a link that belongs to another user";
    }
    addHighscore("Anna", 1.0, 4);
    EXPECT_FALSE(load());
    EXPECT_FALSE(save());
    EXPECT_NE(said().find("den ein anderer Benutzer angelegt hat"), std::string::npos) << said();
    EXPECT_EQ(readFile(mine), "");
}

TEST_F(HighscoresTest, anEmptyFileReachedThroughALinkIsNoList)
{
    const std::string mine = folder + "/notes.txt";
    writeFile(mine, "");
    ASSERT_EQ(::symlink("notes.txt", path.c_str()), 0);
    addHighscore("Anna", 1.0, 4);
    EXPECT_FALSE(load());
    EXPECT_FALSE(save());
    EXPECT_NE(said().find(path + ":1: ueber einen symbolischen Link erreicht und leer"),
              std::string::npos)
        << said();
    EXPECT_EQ(readFile(mine), "");
}

TEST_F(HighscoresTest, aSaveNeedsNoFolderAboveTheWorkingFolderNorAShortPath)
{
    struct Row {
        const char* what;
        bool hiddenAbove;  // the folder above is one the player may not search
        std::size_t depth; // folders of 100-byte names below it
    };
    for (const Row row : {Row{"a folder above that may not be searched", true, 1},
                          Row{"a path of over 5000 bytes", false, 52}}) {
        SCOPED_TRACE(row.what);
        const std::string above = folder + "/above";
        ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
        FileDescriptor work(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (std::size_t i = 0; i < row.depth; ++i) {
            const std::string name(100, static_cast<char>('a' + (i % 26)));
            ASSERT_EQ(::mkdirat(work.fd, name.c_str(), 0777), 0);
            ASSERT_EQ(::fchmodat(work.fd, name.c_str(), 0777, 0), 0);
            work =
                FileDescriptor(::openat(work.fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(work);
        }
        // As root, user 65534 may not search it; otherwise not even its owner may.
        const bool hiddenByOwner = row.hiddenAbove && ::geteuid() != 0;
        const int status = asPlayer([&] {
            if (::fchdir(work.fd) != 0) {
                return 2;
            }
            if (hiddenByOwner && ::chmod(above.c_str(), 0) != 0) {
                return 3;
            }
            addHighscore("Anna", 1.0, 4);
            return loadHighscores("highscores.txt", errors.stream()) &&
                           saveHighscores("highscores.txt", errors.stream(),
                                          quietWaits(kStoreWaits.quiet))
                       ? 0
                       : 1;
        });
        ASSERT_EQ(::chmod(above.c_str(), 0700), 0);
        EXPECT_EQ(status, 0);
        const std::optional<std::string> saved =
            readFile("/proc/self/fd/" + std::to_string(work.fd) + "/highscores.txt");
        EXPECT_TRUE(saved && saved->find("\nAnna\t") != std::string::npos);
        std::filesystem::remove_all(above);
    }
}

TEST_F(HighscoresTest, aListSwappedForAFifoAfterTheLoadIsRefusedAtOnce)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(save());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(said().find("ist keine gewoehnliche Datei"), std::string::npos) << said();
}

struct SwappedLink {
    const char* what;
    bool toAFolder; // the links lead to the list's folder, or to the list itself
};

void PrintTo(const SwappedLink& row, std::ostream* out)
{
    *out << row.what;
}

class SwappedLinkTest : public HighscoresTest, public ::testing::WithParamInterface<SwappedLink> {};

// The link that the kernel's rule lets be followed and one that it does not,
// swapped for each other without end: a link is judged and read through one
// descriptor, and a folder opened as no link, so the player's own file behind
// the other is never written.
TEST_P(SwappedLinkTest, neverLeadsWhereTheRuleForbids)
{
    const SwappedLink& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make links that belong to other users";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    for (const char* made : {"/shared", "/private"}) {
        ASSERT_EQ(::mkdir((folder + made).c_str(), 0777), 0);
        ASSERT_EQ(::chmod((folder + made).c_str(), 0777), 0);
    }
    writeFile(folder + "/shared/highscores.txt", formatHighscoreText(std::vector<Highscore>{}));
    ASSERT_EQ(::chmod((folder + "/shared/highscores.txt").c_str(), 0666), 0);
    const std::string mine = folder + "/private/highscores.txt";
    const std::string kept = formatHighscoreText(std::vector<Highscore>{entryFor("Mine", 1.0, 3)});
    writeFile(mine, kept);
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    // The folder's owner's link, and one of another user's beside it.
    const std::string link = folder + "/link";
    const std::string planted = folder + "/planted";
    ASSERT_EQ(::symlink(row.toAFolder ? "shared" : "shared/highscores.txt", link.c_str()), 0);
    ASSERT_EQ(::symlink(row.toAFolder ? "private" : "private/highscores.txt", planted.c_str()), 0);
    ASSERT_EQ(::lchown(planted.c_str(), 65533, 65533), 0);
    const std::string played = row.toAFolder ? link + "/highscores.txt" : link;

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) {
            ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE);
        }
    });
    const auto play = [&](int games) {
        return asPlayer([&] {
            bool saved = false;
            for (int game = 0; game < games; ++game) {
                addHighscore("Anna", 1.0, 4);
                saved =
                    loadHighscores(played.c_str(), errors.stream()) &&
                    saveHighscores(played.c_str(), errors.stream(), quietWaits(kStoreWaits.quiet));
                clearHighscores();
            }
            return saved ? 0 : 1;
        });
    };
    play(200);
    done = true;
    swapper.join();

    EXPECT_EQ(readFile(mine), kept);
    EXPECT_EQ(folderListing(folder + "/private"), std::vector<std::string>{"highscores.txt"});
    // Where the link the rule follows stands, a game saves through it.
    std::string target(64, '\0');
    target.resize(static_cast<std::size_t>(
        std::max<ssize_t>(::readlink(link.c_str(), target.data(), target.size()), 0)));
    if (target.starts_with("private")) {
        ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE),
                  0);
    }
    EXPECT_EQ(play(1), 0) << said();
    EXPECT_FALSE(namesIn(folder + "/shared/highscores.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedLinkTest,
                         ::testing::Values(SwappedLink{"ofTheList", false},
                                           SwappedLink{"ofItsFolder", true}),
                         [](const ::testing::TestParamInfo<SwappedLink>& row) {
                             return row.param.what;
                         });

} // namespace
