// The highscore list in one process: points, ranking, merging with the file
// as it is at the save, the short lock, links, rights and leftovers.
#include "highscores.h"

#include "support/captured_stream.h"
#include "support/game_process.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The file every save locks, beside the list.
const std::string kLock = ".highscores.txt.lock";

class HighscoresTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        clearHighscores();
    }

    // What the module said on errors so far.
    std::string said()
    {
        return errors.text();
    }
    bool load()
    {
        return loadHighscores(path.c_str(), errors.stream());
    }
    bool save(std::chrono::milliseconds lockWait = kHighscoreLockWait)
    {
        return saveHighscores(path.c_str(), errors.stream(), lockWait);
    }
    // One game of name's, loaded and saved as player in groups; its exit status.
    int playAs(uid_t player, const std::vector<gid_t>& groups, const char* name);
    // Bob's list, 65534's, shared by acl in a folder anyone may write.
    void shareByAcl(const char* acl);

    const TemporaryFolder temporary;
    const std::string folder = temporary.path;
    const std::string path = folder + "/highscores.txt";
    CapturedStream errors;
};

std::vector<std::string> namesInList()
{
    std::vector<std::string> names;
    for (const Highscore& entry : highscoreList()) {
        names.push_back(entry.name);
    }
    return names;
}

std::string shownTable()
{
    CapturedStream out;
    showHighscores(out.stream());
    return out.text();
}

TEST(HighscorePoints, growWithTheCountShrinkWithTimeAndStayInRange)
{
    struct Row {
        double seconds;
        std::uint32_t count;
        std::uint32_t points;
    };
    const std::vector<Row> rows = {
        {0.0, 3, 300},
        {2.0, 3, 100},
        {1.0, 1000, 50000},
        {9.0, 1000, 10000},
        {2.0, 5, 166},      // 166.67, rounded down
        {0.5, 1000, 66666}, // 66666.67, rounded down
        {1e12, 3, 1},
        {std::numeric_limits<double>::infinity(), 1000, 1},
        {0.0, 4294967295U, 4294967295U},
        {-1.0, 3, 300},
        {std::nan(""), 3, 300},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(highscorePoints(row.seconds, row.count), row.points)
            << row.seconds << " s, " << row.count << " numbers";
    }
    EXPECT_LT(highscorePoints(5.0, 100), highscorePoints(5.0, 101));
    EXPECT_GT(highscorePoints(5.0, 100), highscorePoints(6.0, 100));
}

TEST_F(HighscoresTest, missingFileIsAnEmptyListAndSavingCreatesIt)
{
    EXPECT_EQ(addHighscore("Anna", 2.0, 3), 100U);
    EXPECT_TRUE(load());
    EXPECT_TRUE(save());
    EXPECT_EQ(said(), "");
    clearHighscores();

    EXPECT_TRUE(load());
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_EQ(folderListing(folder), (std::vector<std::string>{kLock, "highscores.txt"}));
}

TEST_F(HighscoresTest, loadingKeepsTheEntryAddedBeforeAndRanksAll)
{
    // Ties on points go to fewer seconds, then the older.
    writeFile(path, formatHighscoreText(
                        std::vector<Highscore>{entryFor("best", 0.0, 9),
                                               {"slow", 500, 0.0, 5, 1000}, // 500 points at once
                                               entryFor("older", 1.0, 10, 1000),
                                               entryFor("newer", 1.0, 10, 2000)}));
    addHighscore("this game", 3.0, 15); // 15 * 100 / 4 = 375 points

    ASSERT_TRUE(load()) << said();

    EXPECT_EQ(namesInList(),
              (std::vector<std::string>{"best", "slow", "older", "newer", "this game"}));
}

TEST_F(HighscoresTest, keepsTheTenBestAndSaysWhenThisGameFellOut)
{
    std::vector<Highscore> stored;
    for (std::uint32_t i = kHighscoreListSize; i-- > 0;) {
        stored.push_back(entryFor("stored " + std::to_string(i), 1.0, 10 + i));
    }
    writeFile(path, formatHighscoreText(stored));
    addHighscore("this game", 99.0, 3); // 3 points: the worst

    ASSERT_TRUE(load()) << said();
    ASSERT_EQ(highscoreList().size(), kHighscoreListSize);
    EXPECT_EQ(highscoreList().front().name, "stored 9");
    EXPECT_EQ(highscoreList().back().name, "stored 0");
    EXPECT_NE(shownTable().find("Die 3 Punkte dieser Runde reichen nicht unter die besten 10."),
              std::string::npos);
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(readFile(path), formatHighscoreText(stored));
}

TEST_F(HighscoresTest, aGameTiedWithAStoredOneRanksAfterIt)
{
    addHighscore("this game", 0.0, 3);
    const Highscore added = highscoreList().front();
    writeFile(path, formatHighscoreText(std::vector<Highscore>{
                        {"stored", added.points, added.seconds, 3, added.playedAt}}));

    ASSERT_TRUE(load()) << said();

    EXPECT_EQ(namesInList(), (std::vector<std::string>{"stored", "this game"}));
}

TEST_F(HighscoresTest, hostileNamesSurviveASaveAndALoad)
{
    const std::string name = "Eve\t1\t0\t3\t2026-01-01T00:00:00Z\n\\x41\xff";
    addHighscore(name.c_str(), 1.5, 3);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    clearHighscores();

    ASSERT_TRUE(load()) << said();
    ASSERT_EQ(highscoreList().size(), 1U);
    EXPECT_EQ(highscoreList()[0].name, name);
    EXPECT_EQ(highscoreList()[0].seconds, 1.5);
    const std::optional<std::string> text = readFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
    EXPECT_EQ(folderListing(folder), (std::vector<std::string>{kLock, "highscores.txt"}));
}

TEST_F(HighscoresTest, aFileItCannotReadIsNeverOverwritten)
{
    const std::string damaged = std::string(kHighscoreHeader) + "\nnot an entry\n";
    writeFile(path, damaged);
    addHighscore("Anna", 1.0, 3);

    EXPECT_FALSE(load());
    EXPECT_FALSE(save());

    EXPECT_NE(said().find(path + ":2: ungueltiger Eintrag"), std::string::npos) << said();
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_NE(shownTable().find("gezeigt wird nur der Eintrag\ndieser Runde."), std::string::npos)
        << shownTable();
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, theLockIsHeldOnlyWhileSaving)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    // A game whose table is stuck on a blocked terminal stops no other game.
    const int other = ::open((folder + "/" + kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the load kept the file locked";
    ::close(other);
    shownTable();
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
}

TEST_F(HighscoresTest, aSaveMergesWhatOtherGamesSavedSinceTheLoad)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    writeFile(path, formatHighscoreText(
                        std::vector<Highscore>{entryFor("Carl", 1.0, 5), entryFor("Bob", 1.0, 3)}));
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
}

TEST_F(HighscoresTest, aFileDamagedSinceTheLoadIsLeftAlone)
{
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    const std::string damaged = std::string(kHighscoreHeader) + "\nnot an entry\n";
    writeFile(path, damaged);
    EXPECT_FALSE(save());
    EXPECT_NE(said().find(":2: ungueltiger Eintrag"), std::string::npos) << said();
    EXPECT_NE(said().find("bleibt unveraendert"), std::string::npos) << said();
    EXPECT_EQ(readFile(path), damaged);
}

// Holds the lock of the list in folder, as another game's save would.
FileDescriptor holdLock(const std::string& folder)
{
    return holdListLock(folder);
}

std::vector<std::string> pendingIn(const std::string& folder)
{
    std::vector<std::string> pending;
    for (const std::string& name : folderListing(folder)) {
        if (name.starts_with(".highscores.txt.pending.")) {
            pending.push_back(name);
        }
    }
    return pending;
}

TEST_F(HighscoresTest, anEntryThatFindsTheLockHeldKeepsBesideTheListUntilTheNextSave)
{
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)});
    writeFile(path, before);
    {
        const FileDescriptor holder = holdLock(folder);
        addHighscore("Anna", 1.0, 4);
        ASSERT_TRUE(load());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(save(std::chrono::milliseconds(300))) << said();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(300));
        EXPECT_LT(waited, std::chrono::seconds(3));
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

    // Every load shows it; the next save enters it and removes its file.
    addHighscore("Carl", 1.0, 5);
    ASSERT_TRUE(load());
    EXPECT_EQ(namesInList(), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
    clearHighscores();

    // A save that ended before it removed the file enters it only once.
    ASSERT_TRUE(aside.has_value());
    writeFile(folder + "/" + pending.front(), *aside);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

// What a holder does while it holds the lock, now and then.
enum class Sign { none, touchesTheLock, replacesTheList };

struct LockWait {
    const char* what;
    std::chrono::milliseconds heldFor; // then the holder lets go
    Sign sign;
    std::chrono::milliseconds signEach;
    std::chrono::milliseconds quietWait;
    bool entersTheList; // or waits beside it
    std::chrono::milliseconds doneWithin;
};

void PrintTo(const LockWait& row, std::ostream* out)
{
    *out << row.what;
}

class HighscoreLockWaitTest : public HighscoresTest,
                              public ::testing::WithParamInterface<LockWait> {};

TEST_P(HighscoreLockWaitTest, endsWhenTheLockIsFreeOrNothingMoves)
{
    const LockWait& row = GetParam();
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    FileDescriptor holder = holdLock(folder);
    // Another game holds the lock and passes it on, in this process's other thread.
    const std::string list = *readFile(path);
    std::thread other([&] {
        const auto until = std::chrono::steady_clock::now() + row.heldFor;
        while (std::chrono::steady_clock::now() < until) {
            const auto step = row.sign != Sign::none ? row.signEach : row.heldFor;
            std::this_thread::sleep_for(std::min(
                std::chrono::duration_cast<std::chrono::nanoseconds>(step),
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    until - std::chrono::steady_clock::now() + std::chrono::milliseconds(1))));
            if (row.sign == Sign::touchesTheLock) {
                ::futimens(holder.fd, nullptr);
            } else if (row.sign == Sign::replacesTheList) {
                writeFile(path + ".new", list);
                ::rename((path + ".new").c_str(), path.c_str());
            }
        }
        holder.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    const bool saved = save(row.quietWait);
    const auto took = std::chrono::steady_clock::now() - start;
    other.join();

    EXPECT_TRUE(saved) << said();
    const std::vector<std::string> expected = row.entersTheList
                                                  ? std::vector<std::string>{"Anna", "Bob"}
                                                  : std::vector<std::string>{"Bob"};
    EXPECT_EQ(namesIn(path), expected) << said();
    EXPECT_EQ(pendingIn(folder).size(), row.entersTheList ? 0U : 1U);
    EXPECT_LT(took, row.doneWithin) << said();
    EXPECT_GE(took, std::min<std::chrono::nanoseconds>(row.heldFor, row.quietWait));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HighscoreLockWaitTest,
    ::testing::Values(
        // A waiter is woken when the lock comes free, not on a growing back-off.
        LockWait{"aFreedLockIsTakenAtOnce", std::chrono::milliseconds(400), Sign::none,
                 std::chrono::milliseconds(0), std::chrono::milliseconds(5000), true,
                 std::chrono::milliseconds(400 + 150)},
        // The quiet wait counts from the list's last replacement, not from the start.
        LockWait{"aQueueThatMovesNeverTimesOut", std::chrono::milliseconds(1500),
                 Sign::replacesTheList, std::chrono::milliseconds(100),
                 std::chrono::milliseconds(500), true, std::chrono::milliseconds(1500 + 300)},
        // Anyone who may open the lock may touch it: that is no movement.
        LockWait{"aHolderThatOnlyTouchesTheLockIsGivenUpOn", std::chrono::milliseconds(1000),
                 Sign::touchesTheLock, std::chrono::milliseconds(50),
                 std::chrono::milliseconds(300), false, std::chrono::milliseconds(300 + 400)},
        // A holder that is stopped or hung costs the quiet wait, no more.
        LockWait{"aHolderThatNeverMovesIsGivenUpOn", std::chrono::milliseconds(1000), Sign::none,
                 std::chrono::milliseconds(0), std::chrono::milliseconds(300), false,
                 std::chrono::milliseconds(300 + 400)}),
    [](const ::testing::TestParamInfo<LockWait>& row) { return row.param.what; });

TEST_F(HighscoresTest, aStopSignalEndsTheWaitForTheLockAtOnceAndTheEntryIsKept)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)}));
    const FileDescriptor holder = holdLock(folder);
    int said[2] = {-1, -1};
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    FileDescriptor heard(said[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        heard.reset();
        std::FILE* toTest = ::fdopen(said[1], "w");
        ::setvbuf(toTest, nullptr, _IONBF, 0); // all of it said before the signal ends the game
        addHighscore("Anna", 1.0, 4);
        const bool saved = load() && saveHighscores(path.c_str(), toTest, std::chrono::seconds(20));
        ::_exit(saved ? 0 : 1);
    }
    ::close(said[1]);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::string text;
    std::array<char, 256> chunk{};
    for (ssize_t got = 0; (got = ::read(heard.fd, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    EXPECT_NE(text.find("Warten abgebrochen"), std::string::npos)
        << "said why it stopped: " << text;
    const std::vector<std::string> pending = pendingIn(folder);
    ASSERT_EQ(pending.size(), 1U);
    EXPECT_NE(readFile(folder + "/" + pending.front())->find("\nAnna\t"), std::string::npos);
}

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

TEST_F(HighscoresTest, aSaveRemovesOnlyTheTemporaryFilesKilledGamesLeft)
{
    const std::vector<std::string> kept = {"highscores.txt.Ab3xY9", ".highscores.txt.tmp.Ab3xY",
                                           ".highscores.txt.tmp.Ab3xY99", ".other.txt.tmp.Ab3xY9",
                                           ".highscores.txt.tmp.Ab3-Y9"};
    for (const std::string& name : kept) {
        writeFile(folder + "/" + name, "mine");
    }
    writeFile(folder + "/.highscores.txt.tmp.Ab3xY9", "left by a killed game");
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();

    std::vector<std::string> expected = kept;
    expected.emplace_back("highscores.txt");
    expected.push_back(kLock);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderListing(folder), expected);
}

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

// Runs body in a child process, as user and group player when the tests run
// as root, so that rights stop it as they stop a player; gives its exit status.
int asPlayer(const std::function<int()>& body, uid_t player = 65534,
             const std::vector<gid_t>& groups = {})
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                                 ::setgid(player) != 0 || ::setuid(player) != 0)) {
            ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int HighscoresTest::playAs(uid_t player, const std::vector<gid_t>& groups, const char* name)
{
    return asPlayer(
        [&] {
            addHighscore(name, 1.0, 4);
            return load() && save() ? 0 : 1;
        },
        player, groups);
}

// Gives file the access ACL of that text.
void setAccessAcl(const std::string& file, const char* text)
{
    const acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    const int set = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    ASSERT_EQ(set, 0);
}

void HighscoresTest::shareByAcl(const char* acl)
{
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, acl));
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

TEST_F(HighscoresTest, theLockGivesNoHoldToThoseWhoMayOnlyRead)
{
    struct Row {
        mode_t list;
        mode_t lock;
    };
    for (const Row row : {Row{0644, 0600}, Row{0664, 0660}, Row{0666, 0666}, Row{0600, 0600}}) {
        SCOPED_TRACE(row.list);
        emptyFolder(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chmod(path.c_str(), row.list), 0);
        addHighscore("Anna", 1.0, 4);
        ASSERT_TRUE(load());
        ASSERT_TRUE(save()) << said();
        clearHighscores();
        struct stat lock = {};
        ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 0777, row.lock);
    }
    if (::geteuid() != 0) {
        return; // only root has another user to be, who may only read the list
    }
    // A reader of a 0644 list cannot open the lock at all, so cannot hold it.
    const std::string lock = folder + "/" + kLock;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    addHighscore("Anna", 1.0, 5);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    const auto readerMayNotOpen = [&](uid_t reader) {
        return asPlayer(
            [&] {
                const int opened = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                return opened < 0 && errno == EACCES ? 0 : 1;
            },
            reader);
    };
    EXPECT_EQ(readerMayNotOpen(65534), 0);
    // Nor can one whom the list's ACL lets only read, by name or by its group.
    for (const char* const acl :
         {"u::rw-,u:65534:r--,g::rw-,m::rw-,o::---", "u::rw-,g::r--,g:65533:rw-,m::rw-,o::---"}) {
        SCOPED_TRACE(acl);
        emptyFolder(folder);
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chown(path.c_str(), 0, 65534), 0);
        ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, acl));
        addHighscore("Anna", 1.0, 5);
        ASSERT_TRUE(load());
        ASSERT_TRUE(save()) << said();
        clearHighscores();
        EXPECT_EQ(readerMayNotOpen(65534), 0);
    }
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
                           saveHighscores("highscores.txt", errors.stream())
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
        const bool saved =
            loadHighscores(path.c_str(), childErrors) && saveHighscores(path.c_str(), childErrors);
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

TEST_F(HighscoresTest, noDescriptorIsLeftOpenByALoadAndASave)
{
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    const auto before = openDescriptors();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "the lock taken" : "the lock free");
        {
            FileDescriptor holder;
            if (busy) {
                holder = holdLock(folder);
            }
            addHighscore("Anna", 1.0, 4);
            ASSERT_TRUE(load());
            ASSERT_TRUE(save(std::chrono::milliseconds(50))) << said();
            clearHighscores();
        }
        EXPECT_EQ(openDescriptors(), before);
    }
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

} // namespace

namespace {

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

} // namespace

namespace {

TEST_F(HighscoresTest, aSetAsideEntryThatDoesNotRankIsDroppedWithoutRewritingTheList)
{
    std::vector<Highscore> full;
    full.reserve(kHighscoreListSize);
    for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
        full.push_back(entryFor("stored " + std::to_string(i), 1.0 + i, 1000));
    }
    writeFile(path, formatHighscoreText(full));
    const std::string aside = folder + "/.highscores.txt.pending.aB3dE5";
    writeFile(aside, formatHighscoreText(std::vector<Highscore>{entryFor("Slow", 1e6, 3)}));
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(load()); // a wrong answer: no entry of this game
    ASSERT_TRUE(save()) << said();

    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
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

    const int status = asPlayer([&] {
        addHighscore("Alice", 2.0, 5);
        const bool shown =
            load() && std::ranges::count(namesInList(), "Fake") == (row.entered ? 1 : 0);
        return shown && save() ? 0 : 1;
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
        // Where only the list's writers may make files, anyone's is theirs.
        Planted{"byAnyoneWhereOnlyItsWritersMayMakeFiles", 0775, 0664, nullptr, 65533, 65534, true},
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

// A lock whose rights no longer fit the list's (its rights changed after the
// lock was made, or an older game made it without them) is put aside by a
// writer's new one, never re-righted: no writer is kept out, no reader holds
// every save.
struct UnfitLock {
    const char* name;
    mode_t folder;
    uid_t folderOwner;
    std::optional<mode_t> list; // its mode, owned by root in group 65532; none: no list yet
    uid_t lockOwner;
    mode_t lock;
    bool heldByAReader; // another user who may only read the list holds it
    uid_t player;
    std::vector<gid_t> groups;
};

void PrintTo(const UnfitLock& row, std::ostream* out)
{
    *out << row.name;
}

class UnfitLockTest : public HighscoresTest, public ::testing::WithParamInterface<UnfitLock> {};

TEST_P(UnfitLockTest, isReplacedByAWriterWhoseEntryGoesIntoTheList)
{
    const UnfitLock& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a list and a lock that belong to other users";
    }
    ASSERT_EQ(::chown(folder.c_str(), row.folderOwner, 65532), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.folder), 0);
    if (row.list) {
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chown(path.c_str(), row.folderOwner, 65532), 0);
        ASSERT_EQ(::chmod(path.c_str(), *row.list), 0);
    }
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), row.lockOwner, 65532), 0);
    ASSERT_EQ(::chmod(lock.c_str(), row.lock), 0);
    const FileDescriptor old(::open(lock.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(old);
    // The reader takes the lock and keeps it until the test ends.
    int toReader[2] = {-1, -1};
    ASSERT_EQ(::pipe2(toReader, O_CLOEXEC), 0);
    FileDescriptor readEnd(toReader[0]);
    FileDescriptor writeEnd(toReader[1]);
    pid_t reader = -1;
    if (row.heldByAReader) {
        int ready[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        reader = ::fork();
        if (reader == 0) {
            writeEnd.reset(); // the read below ends when the test lets go of the other end
            char byte = 0;
            const int held =
                ::setgroups(0, nullptr) == 0 && ::setgid(65533) == 0 && ::setuid(65533) == 0
                    ? ::open(lock.c_str(), O_RDONLY | O_CLOEXEC)
                    : -1;
            const bool locked = held >= 0 && ::flock(held, LOCK_EX) == 0;
            static_cast<void>(::write(ready[1], locked ? "y" : "n", 1));
            static_cast<void>(::read(readEnd.fd, &byte, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        char said = 0;
        ASSERT_EQ(::read(ready[0], &said, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(said, 'y') << "the reader could not hold the lock";
    }

    const int status = asPlayer(
        [&] {
            ::umask(022);
            addHighscore("Anna", 1.0, 4);
            const bool saved = load() && save();
            return saved && said().find("warte") == std::string::npos ? 0 : 1;
        },
        row.player, row.groups);
    writeEnd.reset();
    if (reader > 0) {
        ::waitpid(reader, nullptr, 0);
    }

    EXPECT_EQ(status, 0) << "saved at once, without waiting for a reader";
    const std::vector<std::string> expected =
        row.list ? std::vector<std::string>{"Anna", "Bob"} : std::vector<std::string>{"Anna"};
    EXPECT_EQ(namesIn(path), expected);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
    struct stat was = {};
    struct stat now = {};
    ASSERT_EQ(::fstat(old.fd, &was), 0);
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(was.st_mode & 07777, row.lock) << "the lock found there was re-righted";
    EXPECT_NE(now.st_ino, was.st_ino) << "no new lock took its place";
    // The new one lets in the list's writers and nobody else: the player's
    // classes may open it, and a reader of the list may not.
    EXPECT_EQ(now.st_mode & S_IRWXO, row.list && (*row.list & S_IWOTH) != 0 ? 06U : 0U);
    EXPECT_TRUE((now.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UnfitLockTest,
    ::testing::Values(
        // The teacher's first game made a 0600 lock; then the list was opened to the group.
        UnfitLock{"aListWidenedToItsGroup", 02775, 0, 0664, 0, 0600, false, 65534, {65532}},
        // A first game under umask 000 made a 0666 lock; then the list was narrowed to its
        // owner, and a reader holds the lock.
        UnfitLock{"aListNarrowedWhileAReaderHoldsTheLock",
                  01777,
                  65534,
                  0644,
                  65534,
                  0666,
                  true,
                  65534,
                  {}},
        // A file system without unnamed files once left a lock of no rights at all.
        UnfitLock{
            "aLockWithoutRightsBesideNoList", 0777, 0, std::nullopt, 65534, 0, false, 65534, {}}),
    [](const ::testing::TestParamInfo<UnfitLock>& row) { return row.param.name; });

} // namespace

namespace {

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

} // namespace

namespace {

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

namespace {

// Whether an ACL beyond the permission bits is on the file at path.
bool hasExtendedAcl(const std::string& path)
{
    const acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    const bool extended = acl != nullptr && acl_equiv_mode(acl, nullptr) != 0;
    acl_free(acl);
    return extended;
}

struct PlantedLock {
    const char* what;
    bool hardLink; // or a symlink
    const char* said;
};

void PrintTo(const PlantedLock& row, std::ostream* out)
{
    *out << row.what;
}

class PlantedLockTest : public HighscoresTest, public ::testing::WithParamInterface<PlantedLock> {};

// A lock that is another name for someone's file would have the list's rights
// put on that file by the save that holds it.
TEST_P(PlantedLockTest, isRefusedAndTheFileBehindItLeftAsItWas)
{
    const PlantedLock& row = GetParam();
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)});
    writeFile(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, "u::rw-,u:65533:rw-,g::rw-,m::rw-,o::rw-"));
    const std::string victim = folder + "/notes";
    writeFile(victim, "private\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string lock = folder + "/" + kLock;
    ASSERT_EQ(
        row.hardLink ? ::link(victim.c_str(), lock.c_str()) : ::symlink("notes", lock.c_str()), 0);
    struct stat was = {};
    ASSERT_EQ(::stat(victim.c_str(), &was), 0);

    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    EXPECT_FALSE(save());

    EXPECT_NE(said().find(std::string(kLock) + ": " + row.said), std::string::npos) << said();
    struct stat now = {};
    ASSERT_EQ(::stat(victim.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    EXPECT_FALSE(hasExtendedAcl(victim));
    EXPECT_EQ(readFile(victim), "private\n");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedLockTest,
    ::testing::Values(PlantedLock{"aHardLink", true, "hat mehrere harte Links"},
                      PlantedLock{"aSymlink", false, "ist ein symbolischer Link"}),
    [](const ::testing::TestParamInfo<PlantedLock>& row) { return row.param.what; });

struct ReadersLock {
    const char* what;
    mode_t mode;
    bool held; // and touched, as a waiting game's movement once was
};

void PrintTo(const ReadersLock& row, std::ostream* out)
{
    *out << row.what;
}

class ReadersLockTest : public HighscoresTest, public ::testing::WithParamInterface<ReadersLock> {};

// In a sticky folder anyone may make the lock first: one whose maker may not
// write the list could be held for ever, so it is refused, not waited on.
TEST_P(ReadersLockTest, isRefusedAtOnceNamingItsMaker)
{
    const ReadersLock& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files that belong to other users";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)});
    writeFile(path, before);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(lock.c_str(), row.mode), 0);
    FileDescriptor holder;
    if (row.held) {
        holder = FileDescriptor(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);
    }
    std::atomic<bool> done{false};
    std::thread toucher([&] {
        // For three seconds at most, so that a save that waits on it still ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (row.held && !done && std::chrono::steady_clock::now() < until) {
            ::futimens(holder.fd, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const int status = asPlayer([&] {
        addHighscore("Anna", 1.0, 4);
        const bool refused = load() && !save(std::chrono::milliseconds(5000));
        return refused && errors.text().find("gehoert 65533") != std::string::npos &&
                       errors.text().find("dem hier nicht vertraut wird") != std::string::npos
                   ? 0
                   : 1;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    toucher.join();

    EXPECT_EQ(status, 0);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
    struct stat now = {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, row.mode) << "a lock found there is never re-righted";
}

INSTANTIATE_TEST_SUITE_P(Makers, ReadersLockTest,
                         ::testing::Values(ReadersLock{"heldAndTouched", 0666, true},
                                           ReadersLock{"withNoRights", 0, false}),
                         [](const ::testing::TestParamInfo<ReadersLock>& row) {
                             return row.param.what;
                         });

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
    // The list's owner, and a writer of the group, see it and enter it.
    const int shown = asPlayer(
        [&] { return load() && std::ranges::count(namesInList(), "Carl") == 1 && save() ? 0 : 1; });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Bob"}));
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
TEST_P(AsideRightsTest, letAnotherPlayerSeeAndEnterIt)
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
    const int status = asPlayer(
        [&] {
            const bool shown = load() && std::ranges::count(namesInList(), "Anna") == 1;
            return shown && (!row.list || save()) ? 0 : 1;
        },
        row.reader);
    EXPECT_EQ(status, 0);
    if (row.list) {
        EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rights, AsideRightsTest,
    ::testing::Values(AsideRights{"ofASharedList", true, 022, 65533, 0666, 65532},
                      AsideRights{"besideNoListAsTheUmaskGives", false, 022, 65534, 0644, 65533}),
    [](const ::testing::TestParamInfo<AsideRights>& row) { return row.param.what; });

// The CPU time the children that were waited for have used so far.
std::chrono::microseconds childrenCpu()
{
    struct rusage used = {};
    ::getrusage(RUSAGE_CHILDREN, &used);
    return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

// The exit status of child, which is to end far sooner than a waiter's own
// next look (a minute) however busy the machine; -1 (and killed) if it did not.
int exitStatusSoon(pid_t child)
{
    int status = 0;
    const auto ends = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const pid_t reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (reaped < 0 || std::chrono::steady_clock::now() >= ends) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits that never look again on their own within a test.
StoreWaits sleepingWaits()
{
    StoreWaits waits = kStoreWaits;
    waits.quiet = waits.longest = waits.recheck = waits.recheckUnwatched = std::chrono::minutes(1);
    return waits;
}

// A file set aside beside the list that a save passed over: which rights
// changes follow, and who then plays.
enum class PassedOverBy { aStranger, aMemberWhoLeft };

struct OncePassedOver {
    const char* name;
    PassedOverBy by;
};

void PrintTo(const OncePassedOver& row, std::ostream* out)
{
    *out << row.name;
}

class OncePassedOverTest : public HighscoresTest,
                           public ::testing::WithParamInterface<OncePassedOver> {};

// Users: 65534 (alice) and 65531 (bob) in group 65532, the class; 65533
// (mallory) outside it; root the teacher, who owns the folder and the list.
TEST_P(OncePassedOverTest, isNeverEnteredOnceTheRightsWouldLetItIn)
{
    const OncePassedOver& row = GetParam();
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
                          return 0;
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

    if (row.by == PassedOverBy::aStranger) {
        // The teacher closes the folder to all but the class.
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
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
            return load() && std::ranges::count(namesInList(), "Forged") == 0 && save() ? 0 : 1;
        },
        65531, {players});
    EXPECT_EQ(shown, 0);
    std::vector<std::string> names = namesIn(path);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Carl", "Dora"}));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OncePassedOverTest,
    ::testing::Values(OncePassedOver{"aStrangersBeforeTheFolderWasClosed", PassedOverBy::aStranger},
                      OncePassedOver{"aMembersWithTwoNamesAfterSheLeft",
                                     PassedOverBy::aMemberWhoLeft}),
    [](const ::testing::TestParamInfo<OncePassedOver>& row) { return row.param.name; });

TEST_F(HighscoresTest, aFirstLockLetsInTheWritersTheUmaskGivesAFirstList)
{
    const std::vector<std::pair<mode_t, mode_t>> rows = {{022, 0600}, {002, 0660}, {000, 0666}};
    for (const std::pair<mode_t, mode_t>& row : rows) {
        const mode_t umask = row.first;
        const mode_t lock = row.second;
        emptyFolder(folder);
        const int status = asPlayer(
            [&] {
                ::umask(umask);
                addHighscore("Anna", 1.0, 4);
                return load() && save() ? 0 : 1;
            },
            ::geteuid(), {::getegid()});
        EXPECT_EQ(status, 0) << "umask " << umask;
        struct stat made = {};
        ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, lock) << "umask " << umask;
    }
}

TEST_F(HighscoresTest, aGameWaitingWithNoEntryAsideWakesWhenTheHolderLetsGo)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a list that belongs to another user";
    }
    // The list's owner, where anyone may replace it: the others would not
    // trust an entry of theirs set aside, so the game waits for the lock itself.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    FileDescriptor holder = holdLock(folder);
    ASSERT_EQ(::fchown(holder.fd, 65534, 65534), 0);
    ASSERT_EQ(::fchmod(holder.fd, 0660), 0);
    int said[2] = {-1, -1};
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    FileDescriptor heard(said[0]);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        holder.reset();
        heard.reset();
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(125);
        }
        std::FILE* toTest = ::fdopen(said[1], "w");
        addHighscore("Anna", 1.0, 4);
        ::_exit(toTest != nullptr && load() && saveHighscores(path.c_str(), toTest, sleepingWaits())
                    ? 0
                    : 1);
    }
    ::close(said[1]);
    ASSERT_GT(waiter, 0);
    // Let go only once it waits.
    std::string text;
    std::array<char, 256> chunk{};
    for (ssize_t got = 0; text.find("warte") == std::string::npos &&
                          (got = ::read(heard.fd, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ASSERT_NE(text.find("warte"), std::string::npos) << text;
    // Other games try the lock meanwhile, each closing it again, which wakes
    // the waiter: it looks, and sleeps again.
    const auto cpuBefore = childrenCpu();
    for (int tried = 0; tried < 300; ++tried) {
        const FileDescriptor other(::open((folder + "/" + kLock).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    holder.reset();
    EXPECT_EQ(exitStatusSoon(waiter), 0) << "the waiter slept on after the lock was let go";
    EXPECT_LT(childrenCpu() - cpuBefore, std::chrono::milliseconds(150))
        << "it slept between looks";
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

TEST_F(HighscoresTest, aWaitingGameSleepsUntilTheHolderTakesItsEntryIn)
{
    // Each round a game waits for the lock, and another game's save merges its
    // entry: the waiter is woken by that, for it looks again on its own only
    // after a minute here, longer than the test gives it.
    const StoreWaits waits = sleepingWaits();
    std::vector<std::string> names = {"Bob"};
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    const auto cpuBefore = childrenCpu();
    for (std::uint32_t round = 0; round < 3; ++round) {
        const std::string waiting = "Waiting " + std::to_string(round);
        const std::string saving = "Saving " + std::to_string(round);
        FileDescriptor holder = holdLock(folder);
        const pid_t waiter = ::fork();
        if (waiter == 0) {
            holder.reset(); // the lock stays the parent's alone
            addHighscore(waiting.c_str(), 1.0, 10 + (2 * round));
            ::_exit(load() && saveHighscores(path.c_str(), errors.stream(), waits) ? 0 : 1);
        }
        ASSERT_GT(waiter, 0);
        const auto appeared = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pendingIn(folder).empty() && std::chrono::steady_clock::now() < appeared) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(pendingIn(folder).size(), 1U) << "the waiter sets its entry aside first";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.reset();
        clearHighscores();
        addHighscore(saving.c_str(), 1.0, 11 + (2 * round));
        ASSERT_TRUE(load());
        ASSERT_TRUE(save()) << said();
        EXPECT_EQ(exitStatusSoon(waiter), 0) << "the waiter slept on after its entry was taken in";
        names.insert(names.begin(), {saving, waiting});
    }

    EXPECT_LT(childrenCpu() - cpuBefore, std::chrono::milliseconds(150)) << "it slept";
    EXPECT_EQ(namesIn(path), names);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

TEST_F(HighscoresTest, ctrlZSuspendsAGameWhileItWaitsForTheLock)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    FileDescriptor holder = holdLock(folder);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        holder.reset();
        // A process group of its own, whose parent stays in the session: the
        // kernel discards a stop sent to a group without one (an orphaned group).
        ::setpgid(0, 0);
        ::signal(SIGTSTP, SIG_DFL);
        addHighscore("Anna", 1.0, 4);
        ::_exit(load() && save(std::chrono::seconds(5)) ? 0 : 1);
    }
    ASSERT_GT(waiter, 0);
    ::setpgid(waiter, waiter);
    const auto appeared = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pendingIn(folder).empty() && std::chrono::steady_clock::now() < appeared) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(waiter, SIGTSTP), 0);
    int status = 0;
    const auto stoppedBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    pid_t seen = 0;
    while (seen == 0 && std::chrono::steady_clock::now() < stoppedBy) {
        seen = ::waitpid(waiter, &status, WNOHANG | WUNTRACED);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, waiter);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    holder.reset();
    ASSERT_EQ(::kill(waiter, SIGCONT), 0);
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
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
                saved = loadHighscores(played.c_str(), errors.stream()) &&
                        saveHighscores(played.c_str(), errors.stream());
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

struct OwnersAside {
    const char* what;
    mode_t folder; // root's; the list is the player's, 0664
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
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    // Held by another game, and with the rights its writers' lock has.
    const FileDescriptor holder = holdLock(folder);
    ASSERT_EQ(::fchown(holder.fd, 65534, 65534), 0);
    ASSERT_EQ(::fchmod(holder.fd, 0660), 0);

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

TEST_F(HighscoresTest, anotherPlayersLockBesideNoListIsUsedOnceTheirFirstListIsThere)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as members of a group";
    }
    // A group's folder, where two of its players end their first games together.
    ASSERT_EQ(::chown(folder.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65533, 65534), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
    for (const bool listComes : {true, false}) {
        SCOPED_TRACE(listComes ? "the first list comes" : "no list comes");
        std::thread first([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (listComes) {
                writeFile(path + ".new",
                          formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
                ::chown((path + ".new").c_str(), 65533, 65534);
                ::chmod((path + ".new").c_str(), 0664);
                ::rename((path + ".new").c_str(), path.c_str());
            }
        });
        const int status = asPlayer(
            [&] {
                ::umask(002);
                addHighscore("Anna", 1.0, 4);
                const bool saved = load() && save();
                const bool refused = errors.text().find("gehoert 65533") != std::string::npos;
                return saved == listComes && refused != listComes ? 0 : 1;
            },
            65532, {65534});
        first.join();
        EXPECT_EQ(status, 0);
        if (listComes) {
            EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
            ::unlink(path.c_str());
        }
    }
}

} // namespace
