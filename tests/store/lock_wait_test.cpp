// A save that finds the lock held waits: it ends when the lock comes free or
// nothing has moved for the quiet wait, at once on a stop signal, suspended
// by ctrl-Z, and asleep between looks until the kernel wakes it.
#include "store/store_fixture.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ostream>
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
        const bool saved =
            load() && saveHighscores(path.c_str(), toTest, quietWaits(std::chrono::seconds(20)));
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
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    FileDescriptor holder = holdLock(folder);
    ASSERT_EQ(::fchown(holder.fd, 65534, 65534), 0);
    ASSERT_EQ(::fchmod(holder.fd, 0600), 0);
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

TEST_F(HighscoresTest, anEntryRemovedWhileItsGameWaitsIsNotTakenForEntered)
{
    // Someone who may remove files in the folder removes the entry a waiting
    // game set aside: gone, it looks as if a save had taken it in. The game
    // must still get it into the list, not end as if it had.
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    FileDescriptor holder = holdLock(folder);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        holder.reset(); // the lock stays the parent's alone
        addHighscore("Waiting", 1.0, 10);
        ::_exit(load() && save() ? 0 : 1);
    }
    ASSERT_GT(waiter, 0);
    const auto appeared = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pendingIn(folder).empty() && std::chrono::steady_clock::now() < appeared) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<std::string> aside = pendingIn(folder);
    ASSERT_EQ(aside.size(), 1U) << "the waiter sets its entry aside first";
    ASSERT_EQ(::unlink((folder + "/" + aside.front()).c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.reset();
    EXPECT_EQ(exitStatusSoon(waiter), 0);
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Waiting", "Bob"}));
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

} // namespace

namespace {

// A writer who holds the lock and, every tenth of a second, puts a new lock
// in its place, takes it and lets the old one go: a game waiting for it is
// relayed from lock to lock. Its whole wait still ends at the longest, told
// as a lock held that long, not as one replaced too often.
TEST_F(HighscoresTest, aWaitRelayedFromLockToLockEndsWithinTheLongest)
{
    // Under any umask, the player's alone: each new lock fits it.
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const pid_t relay = ::fork();
    if (relay == 0) {
        FileDescriptor held = holdLock(folder);
        for (int step = 0; step < 200; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string made = folder + "/next-lock";
            FileDescriptor next(::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!next || ::fchmod(next.fd, 0600) != 0 || ::flock(next.fd, LOCK_EX) != 0 ||
                ::rename(made.c_str(), (folder + "/" + kLock).c_str()) != 0) {
                ::_exit(1);
            }
            held = std::move(next);
        }
        ::_exit(0);
    }
    ASSERT_GT(relay, 0);
    while (::access((folder + "/" + kLock).c_str(), F_OK) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StoreWaits waits = kStoreWaits;
    waits.quiet = std::chrono::milliseconds(20000);
    waits.longest = std::chrono::milliseconds(500);
    const int status = asPlayer(
        [&] {
            addHighscore("Anna", 1.0, 4);
            const bool saved = load() && saveHighscores(path.c_str(), errors.stream(), waits);
            const std::string text = said();
            const bool byTheClock = text.find("Sekunden belegt; gebe auf") != std::string::npos;
            const bool byTheTakes = text.find("immer wieder ersetzt") != std::string::npos;
            std::size_t saidWaiting = 0;
            for (std::size_t at = 0; (at = text.find("benutzt; warte", at)) != std::string::npos;
                 ++at) {
                ++saidWaiting;
            }
            return saved && byTheClock && !byTheTakes && saidWaiting == 1 ? 0 : 1;
        },
        ::geteuid(), {});
    ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
    EXPECT_EQ(status, 0)
        << "the wait began its clock, or said that it waits, again on each new lock";
    EXPECT_EQ(pendingIn(folder).size(), 1U) << "the entry waits for the next save";
}

} // namespace
