// The highscore store under failing system calls: every call of the load and
// the save fails in turn, first, second, ... occurrence, and the list on disk
// must stay either the old one or the whole new one, with a true result.
// The calls are swapped at link time (--wrap), in this executable only.
#include "beside_names.h"
#include "highscores.h"
#include "new_file.h"

#include "support/captured_stream.h"
#include "support/game_process.h"
#include "support/highscore_entries.h"
#include "support/quiet_waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Call {
    open,
    openat,
    fstat,
    flock,
    read,
    write,
    fchmod,
    fsync,
    close,
    renameat,
    renameat2,
    unlinkat,
    linkat
};
constexpr std::array kCalls = {Call::open,  Call::openat,   Call::fstat,     Call::flock,
                               Call::read,  Call::write,    Call::fchmod,    Call::fsync,
                               Call::close, Call::renameat, Call::renameat2, Call::unlinkat,
                               Call::linkat};

const char* nameOf(Call call)
{
    constexpr std::array names = {"open",      "openat",   "fstat", "flock", "read",
                                  "write",     "fchmod",   "fsync", "close", "renameat",
                                  "renameat2", "unlinkat", "linkat"};
    return names[static_cast<std::size_t>(call)];
}

struct Fault {
    Call call;
    int occurrence; // 1 for the first call of its kind
    int error;      // kDies: the process ends there, as a game killed outright
};

constexpr int kDies = -1;
constexpr int kDiedStatus = 99;

// What the wrapped calls see and do. Only armed calls count, so GoogleTest's
// own file work goes untouched.
struct Recorder {
    bool armed = false;
    bool noUnnamedFiles = false; // O_TMPFILE refused, as on a FUSE or network file system
    bool noRenameFlags = false;  // renameat2's flags refused, as there too
    std::optional<Fault> fault;
    bool injected = false;
    std::array<int, kCalls.size()> seen{};
    std::vector<std::string> log; // fsyncs and renames, in order
    std::function<void()> hook;   // run once, just before the first armed call of hookAt
    Call hookAt = Call::read;
    int hookOccurrence = 1; // before the first call of hookAt, or a later one
    std::size_t largestRead = 0;
    bool lockedForWriting =
        true; // every lock so far was taken through a descriptor open for writing
};

Recorder recorder; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the wrappers' only
                   // link to the tests

} // namespace

// Built with 64-bit offsets and times, glibc's headers send three of the calls
// to their 64-bit forms (fstat to the one with 64-bit times, on a 32-bit
// machine): those are the names the objects call, and the ones CMake wraps.
#define CALL_OPEN open64
#define CALL_OPENAT openat64
#if SIZE_MAX == UINT32_MAX
#define CALL_FSTAT __fstat64_time64
#else
#define CALL_FSTAT fstat64
#endif
#define JOIN_NAME(prefix, call) prefix##call
#define WRAPPER(prefix, call) JOIN_NAME(prefix, call)

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming):
// the names --wrap gives
int WRAPPER(__real_, CALL_OPEN)(const char* path, int flags, ...);
int WRAPPER(__real_, CALL_FSTAT)(int fd, struct stat* info);
int __real_flock(int fd, int operation);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* buffer, size_t size);
int __real_fchmod(int fd, mode_t mode);
int __real_fsync(int fd);
int __real_close(int fd);
int WRAPPER(__real_, CALL_OPENAT)(int folder, const char* path, int flags, ...);
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned int flags);
int __real_unlinkat(int folder, const char* path, int flags);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
}

namespace {

// Counts an armed call and tells whether to fail it, errno set.
bool failNow(Call call)
{
    if (!recorder.armed) {
        return false;
    }
    if (recorder.hook && recorder.hookAt == call &&
        recorder.seen[static_cast<std::size_t>(call)] + 1 == recorder.hookOccurrence) {
        std::exchange(recorder.hook, nullptr)();
    }
    const int occurrence = ++recorder.seen[static_cast<std::size_t>(call)];
    if (recorder.fault && recorder.fault->call == call &&
        recorder.fault->occurrence == occurrence) {
        if (recorder.fault->error == kDies) {
            ::_exit(kDiedStatus);
        }
        recorder.injected = true;
        errno = recorder.fault->error;
        return true;
    }
    return false;
}

} // namespace

extern "C" {
int WRAPPER(__wrap_, CALL_OPEN)(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { // the calls that take a mode
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    return failNow(Call::open) ? -1 : WRAPPER(__real_, CALL_OPEN)(path, flags, mode);
}
int WRAPPER(__wrap_, CALL_FSTAT)(int fd, struct stat* info)
{
    return failNow(Call::fstat) ? -1 : WRAPPER(__real_, CALL_FSTAT)(fd, info);
}
int WRAPPER(__wrap_, CALL_OPENAT)(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { // the calls that take a mode
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    if (recorder.noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return failNow(Call::openat) ? -1 : WRAPPER(__real_, CALL_OPENAT)(folder, path, flags, mode);
}
int __wrap_flock(int fd, int operation)
{
    if (recorder.armed && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        recorder.lockedForWriting = false;
    }
    return failNow(Call::flock) ? -1 : __real_flock(fd, operation);
}
ssize_t __wrap_read(int fd, void* buffer, size_t size)
{
    if (recorder.armed) {
        recorder.largestRead = std::max(recorder.largestRead, size);
    }
    return failNow(Call::read) ? -1 : __real_read(fd, buffer, size);
}
ssize_t __wrap_write(int fd, const void* buffer, size_t size)
{
    return failNow(Call::write) ? -1 : __real_write(fd, buffer, size);
}
int __wrap_fchmod(int fd, mode_t mode)
{
    return failNow(Call::fchmod) ? -1 : __real_fchmod(fd, mode);
}
int __wrap_fsync(int fd)
{
    if (recorder.armed) {
        struct stat info = {};
        WRAPPER(__real_, CALL_FSTAT)(fd, &info);
        recorder.log.emplace_back(S_ISDIR(info.st_mode) ? "fsync folder" : "fsync file");
    }
    return failNow(Call::fsync) ? -1 : __real_fsync(fd);
}
int __wrap_close(int fd)
{
    // A failed close has still closed the descriptor, on Linux as here.
    const int closed = __real_close(fd);
    return failNow(Call::close) ? -1 : closed;
}
int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (recorder.armed) {
        recorder.log.emplace_back("rename");
    }
    return failNow(Call::renameat) ? -1 : __real_renameat(fromFolder, from, toFolder, to);
}
int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned int flags)
{
    if (recorder.armed) {
        recorder.log.emplace_back("rename");
    }
    if (recorder.noRenameFlags && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return failNow(Call::renameat2) ? -1 : __real_renameat2(fromFolder, from, toFolder, to, flags);
}
int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    // The entries set aside are named so, and a new lock.
    if (recorder.armed && std::string_view(to).find(".pending.") != std::string_view::npos) {
        recorder.log.emplace_back("link");
    } else if (recorder.armed && std::string_view(to).ends_with(".lock")) {
        recorder.log.emplace_back("link lock");
    }
    return failNow(Call::linkat) ? -1 : __real_linkat(fromFolder, from, toFolder, to, flags);
}
int __wrap_unlinkat(int folder, const char* path, int flags)
{
    return failNow(Call::unlinkat) ? -1 : __real_unlinkat(folder, path, flags);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
}

namespace {

// What a folder holds besides the list and its lock: files a save left.
std::vector<std::string> leftoversIn(const std::string& folder)
{
    std::vector<std::string> names = folderListing(folder);
    std::erase_if(names, [](const std::string& name) {
        return name == "highscores.txt" || name == ".highscores.txt.lock";
    });
    return names;
}

// One game's load and save in a folder of its own, with or without an old list.
struct StoreGame {
    void start(bool withOldList)
    {
        if (withOldList) {
            std::vector<Highscore> stored;
            stored.reserve(kHighscoreListSize);
            for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
                stored.push_back(entryFor("stored " + std::to_string(i), 1.0 + i, 10));
            }
            old = formatHighscoreText(stored);
        }
    }
    static void stop()
    {
        recorder = Recorder{};
        clearHighscores();
    }

    struct Outcome {
        bool loaded = false;
        bool saved = false;
        std::string said;
        std::string expected; // the new list the save should write
    };

    // Plays the store's part of one game with fault armed, hook run just
    // before the save's first call of hookAt, and this game's entry unless
    // seconds is empty (a wrong answer).
    Outcome play(const std::optional<Fault>& fault, std::function<void()> hook = {},
                 Call hookAt = Call::renameat2, std::optional<double> seconds = 0.5)
    {
        emptyFolder(folder);
        if (old) {
            writeFile(path, *old);
        }
        return playHere(fault, std::move(hook), hookAt, seconds);
    }

    // As play, in the folder as the test left it.
    Outcome playHere(const std::optional<Fault>& fault, std::function<void()> hook = {},
                     Call hookAt = Call::renameat2, std::optional<double> seconds = 0.5,
                     int hookOccurrence = 1)
    {
        CapturedStream errors;
        Outcome outcome;
        if (seconds) {
            addHighscore("Anna", *seconds, 10); // 0.5 ranks among the stored ones
        }
        recorder = Recorder{};
        recorder.fault = fault;
        recorder.armed = true;
        outcome.loaded = loadHighscores(path.c_str(), errors.stream());
        outcome.expected = formatHighscoreText(highscoreList());
        recorder.hook = std::move(hook);
        recorder.hookAt = hookAt;
        recorder.hookOccurrence = hookOccurrence; // counted from the load's calls on
        outcome.saved = saveHighscores(path.c_str(), errors.stream(),
                                       quietWaits(std::chrono::milliseconds(100)));
        recorder.armed = false;
        clearHighscores();
        outcome.said = errors.text();
        return outcome;
    }

    // Anna's game in a child process, without unnamed files (and, with
    // noRenameFlags, without renameat2's flags), killed at fault as SIGKILL
    // would: its exit status, kDiedStatus where the kill came; -1 if it did
    // not exit.
    int killedGame(const Fault& fault, bool noRenameFlags) const
    {
        const pid_t game = ::fork();
        if (game == 0) {
            CapturedStream errors;
            addHighscore("Anna", 0.5, 10);
            recorder = Recorder{};
            recorder.noUnnamedFiles = true;
            recorder.noRenameFlags = noRenameFlags;
            recorder.armed = true;
            if (!loadHighscores(path.c_str(), errors.stream())) {
                ::_exit(2);
            }
            recorder.fault = fault;
            ::_exit(saveHighscores(path.c_str(), errors.stream(),
                                   quietWaits(std::chrono::milliseconds(20)))
                        ? 0
                        : 1);
        }
        int status = 0;
        if (game < 0 || ::waitpid(game, &status, 0) != game || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    // The one pending file's text, if the save set this game's entry aside.
    std::optional<std::string> setAside() const
    {
        const std::vector<std::string> left = leftoversIn(folder);
        if (left.size() != 1 || !left.front().starts_with(".highscores.txt.pending.")) {
            return std::nullopt;
        }
        return readFile(folder + "/" + left.front());
    }

    const TemporaryFolder temporary;
    const std::string folder = temporary.path;
    const std::string path = folder + "/highscores.txt";
    std::optional<std::string> old;
};

class HighscoreIoTest : public ::testing::TestWithParam<bool>, public StoreGame {
  protected:
    void SetUp() override
    {
        start(GetParam());
    }
    void TearDown() override
    {
        stop();
    }
};

TEST_P(HighscoreIoTest, aSaveIsDurableInTheRightOrder)
{
    const Outcome outcome = play(std::nullopt);
    ASSERT_TRUE(outcome.loaded && outcome.saved) << outcome.said;
    EXPECT_EQ(outcome.said, "");
    EXPECT_EQ(readFile(path), outcome.expected);
    // The new lock is on disk, rights and all, before it has its name; the
    // new list is on disk before it takes the old one's name, and the name is
    // on disk before the save says it is done.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"fsync file", "link lock", "fsync file",
                                                      "rename", "fsync folder"}));
    // A network file system grants an exclusive lock only on such a descriptor.
    EXPECT_TRUE(recorder.lockedForWriting);
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_P(HighscoreIoTest, entriesTakenInStayBesideAListThatMayNotLastThroughAPowerCut)
{
    // An entry set aside by a game still waiting, unsynced; the holder's
    // folder sync after its list's rename fails (the lock's, the list's
    // file and the folder: the third sync).
    emptyFolder(folder);
    if (old) {
        writeFile(path, *old);
    }
    const std::string aside = folder + "/.highscores.txt.pending.aB3dE5";
    writeFile(aside, formatHighscoreText(std::vector<Highscore>{entryFor("Zed", 0.1, 10)}));
    const Outcome outcome = playHere(Fault{Call::fsync, 3, EIO});
    EXPECT_FALSE(outcome.saved);
    EXPECT_NE(outcome.said.find("noch nicht sicher auf der Platte"), std::string::npos)
        << outcome.said;
    EXPECT_TRUE(std::filesystem::exists(aside)) << "removed while the list may still be lost";
    EXPECT_EQ(std::ranges::count(namesIn(path), "Zed"), 1);
}

TEST_P(HighscoreIoTest, anEntrySetAsideCountsAsSavedOnlyOnceItsNameIsOnDisk)
{
    // Another game takes the lock just before this save's first flock, and
    // keeps it; this game's entry waits beside the list, named at once and
    // synced, file and name, only once the wait ended without the holder
    // taking it in; the folder's sync fails.
    FileDescriptor other;
    const auto takeTheLock = [&] {
        other =
            FileDescriptor(::open((folder + "/.highscores.txt.lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other);
        ASSERT_EQ(::flock(other.fd, LOCK_EX), 0);
    };
    const Outcome outcome = play(Fault{Call::fsync, 4, EIO}, takeTheLock, Call::flock);
    ASSERT_TRUE(recorder.injected);
    // The lock's mark, then the entry and its name.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"fsync file", "link lock", "link",
                                                      "fsync file", "fsync file", "fsync folder"}));
    EXPECT_FALSE(outcome.saved) << "reported as saved: " << outcome.said;
    EXPECT_NE(outcome.said.find("noch nicht sicher auf der Platte"), std::string::npos)
        << outcome.said;
    // Whole and named, it stays for the next save to enter.
    const std::optional<std::string> aside = setAside();
    ASSERT_TRUE(aside.has_value()) << outcome.said;
    EXPECT_NE(aside->find("\nAnna\t"), std::string::npos);
}

TEST_P(HighscoreIoTest, namesPlantedByTheThousandAreReadOnlyBySavesNoFurtherThanTheBoundAndSaidSo)
{
    // Names of the set-aside form that someone who may create files here
    // planted, of empty files: each one read costs a game an open.
    emptyFolder(folder);
    if (old) {
        writeFile(path, *old);
    }
    // A load beside none of them, for the opens a load makes on its way.
    CapturedStream quiet;
    recorder = Recorder{};
    recorder.armed = true;
    ASSERT_TRUE(loadHighscores(path.c_str(), quiet.stream())) << quiet.text();
    recorder.armed = false;
    const int opensBesideNone = recorder.seen[static_cast<std::size_t>(Call::openat)];
    clearHighscores();
    constexpr std::string_view digits =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr int planted = 1500;
    for (int at = 0; at < planted; ++at) {
        std::string name = folder + "/.highscores.txt.pending.aa";
        for (int value = at, place = 0; place < 4; ++place, value /= 62) {
            name += digits[static_cast<std::size_t>(value % 62)];
        }
        writeFile(name, "");
    }
    CapturedStream errors;
    recorder = Recorder{};
    recorder.armed = true;
    addHighscore("Anna", 0.5, 10);
    const bool loaded = loadHighscores(path.c_str(), errors.stream());
    const int loadOpens = recorder.seen[static_cast<std::size_t>(Call::openat)];
    const bool saved =
        saveHighscores(path.c_str(), errors.stream(), quietWaits(std::chrono::milliseconds(100)));
    recorder.armed = false;
    const int bothOpens = recorder.seen[static_cast<std::size_t>(Call::openat)];
    EXPECT_TRUE(loaded && saved) << errors.text();
    EXPECT_EQ(loadOpens, opensBesideNone) << "the load opened more than the list";
    EXPECT_LE(bothOpens - loadOpens, 1030) << "the save opened every planted name";
    EXPECT_NE(errors.text().find("500 beiseitegelegte Eintraege mehr als die 1000"),
              std::string::npos)
        << errors.text();
    const std::optional<std::vector<Highscore>> entries = entriesIn(path);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(std::ranges::count(namesOf(*entries), "Anna"), 1);
}

TEST_P(HighscoreIoTest, leftoverNamesPlantedByTheThousandCostASaveNoMoreThanTheBound)
{
    // Names of the forms killed games leave, planted where anyone may make
    // files: a save clears a few of them at a time, never all at once.
    emptyFolder(folder);
    if (old) {
        writeFile(path, *old);
    }
    constexpr int kPlanted = 1000;
    for (int at = 0; at < kPlanted; ++at) {
        writeFile(folder + "/.highscores.txt.tmp.t" + std::to_string(10000 + at), "");
        writeFile(folder + "/.highscores.txt.new.n" + std::to_string(10000 + at), "");
    }
    CapturedStream errors;
    addHighscore("Anna", 0.5, 10);
    ASSERT_TRUE(loadHighscores(path.c_str(), errors.stream())) << errors.text();
    recorder = Recorder{};
    recorder.armed = true;
    const bool saved =
        saveHighscores(path.c_str(), errors.stream(), quietWaits(std::chrono::milliseconds(100)));
    recorder.armed = false;
    EXPECT_TRUE(saved) << errors.text();
    EXPECT_LE(recorder.seen[static_cast<std::size_t>(Call::openat)],
              static_cast<int>(2 * kMostLeftoverNames) + 20)
        << "the save opened every planted name";
    EXPECT_EQ(leftoversIn(folder).size(), 2 * (kPlanted - kMostLeftoverNames));
}

TEST_P(HighscoreIoTest, aGameKilledAsideWithoutUnnamedFilesLeavesNoHalfMadeEntry)
{
    int runs = 0;
    for (const Call call : kCalls) {
        for (int occurrence = 1;; ++occurrence) {
            SCOPED_TRACE(std::string(nameOf(call)) + " #" + std::to_string(occurrence));
            emptyFolder(folder);
            if (old) {
                writeFile(path, *old);
            }
            FileDescriptor holder = holdListLock(folder);
            const int status = killedGame(Fault{call, occurrence, kDies}, false);
            ASSERT_GE(status, 0);
            if (status != kDiedStatus) {
                break; // the save makes fewer calls of this kind
            }
            ++runs;
            // Whatever has a set-aside name holds a whole entry.
            for (const std::string& name : folderListing(folder)) {
                if (name.starts_with(".highscores.txt.pending.")) {
                    const std::optional<std::string> text = readFile(folder + "/" + name);
                    ASSERT_TRUE(text.has_value());
                    EXPECT_NE(text->find("\nAnna\t"), std::string::npos) << name << ": " << *text;
                    EXPECT_TRUE(text->ends_with("\n")) << name;
                }
            }
            // The next save takes in what was set aside and clears what was half made.
            holder.reset();
            CapturedStream errors;
            addHighscore("Bea", 0.6, 10);
            ASSERT_TRUE(loadHighscores(path.c_str(), errors.stream())) << errors.text();
            ASSERT_TRUE(saveHighscores(path.c_str(), errors.stream(),
                                       quietWaits(std::chrono::milliseconds(100))))
                << errors.text();
            clearHighscores();
            EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
        }
    }
    EXPECT_GT(runs, 5) << "the deaths hardly reached the store";
}

TEST_P(HighscoreIoTest, aGameKilledAtAnyCallWithoutUnnamedFilesOrRenameFlagsStopsNoLaterGame)
{
    // Where a new file is named by a link and the unlink of its temporary
    // name, a game killed between the two leaves the lock or its entry with
    // a second name: the next game mends it, saves, and enters the entry.
    int runs = 0;
    for (const bool held : {false, true}) {
        for (int occurrence = 1;; ++occurrence) {
            SCOPED_TRACE(std::string("unlinkat #") + std::to_string(occurrence) +
                         (held ? ", the lock held" : ""));
            emptyFolder(folder);
            if (old) {
                writeFile(path, *old);
            }
            FileDescriptor holder;
            if (held) {
                holder = holdListLock(folder);
            }
            const int status = killedGame(Fault{Call::unlinkat, occurrence, kDies}, true);
            ASSERT_GE(status, 0);
            holder.reset();
            if (status != kDiedStatus) {
                break; // the save unlinks no more
            }
            ++runs;
            CapturedStream errors;
            addHighscore("Bea", 0.6, 10);
            recorder = Recorder{};
            recorder.noUnnamedFiles = true;
            recorder.noRenameFlags = true;
            recorder.armed = true;
            ASSERT_TRUE(loadHighscores(path.c_str(), errors.stream())) << errors.text();
            EXPECT_TRUE(saveHighscores(path.c_str(), errors.stream(),
                                       quietWaits(std::chrono::milliseconds(100))))
                << errors.text();
            recorder.armed = false;
            clearHighscores();
            const std::vector<std::string> names = namesIn(path);
            EXPECT_EQ(std::ranges::count(names, "Bea"), 1) << testing::PrintToString(names);
            // Killed naming the lock, Anna's game saved nothing; killed naming
            // her entry set aside, the entry was whole, and goes in.
            EXPECT_EQ(std::ranges::count(names, "Anna"), held ? 1 : 0)
                << testing::PrintToString(names);
            EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
            struct stat lock = {};
            ASSERT_EQ(::stat((folder + "/.highscores.txt.lock").c_str(), &lock), 0);
            EXPECT_EQ(lock.st_nlink, 1U);
        }
    }
    EXPECT_GE(runs, 2) << "the kills missed the lock's naming or the entry's";
}

TEST_P(HighscoreIoTest, aNewListOnItsWayIntoPlaceIsNotClearedAwayByAnotherSave)
{
    // Another save, under a lock a writer has just put in place of this
    // one's, clears the new files of killed games just before this save's
    // rename: this save's new list, written and closed, is still its own.
    const auto anotherSaveClears = [this] {
        const FileDescriptor at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        removeAbandoned(at.fd, namesBeside(at.fd, "highscores.txt").temporary, Unopened::remove);
    };
    const Outcome outcome = play(std::nullopt, anotherSaveClears, Call::renameat2);
    EXPECT_TRUE(outcome.saved) << outcome.said;
    EXPECT_EQ(readFile(path), outcome.expected);
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_P(HighscoreIoTest, anEntrySetAsideWhileTheListIsReplacedGoesInOnceAndThisGamesStaysOnce)
{
    // Another game sets its entry aside once this save has looked beside the
    // list: this save merges it in a round of its own, without its own again.
    const auto setAsideLate = [this] {
        writeFile(folder + "/.highscores.txt.pending.LATE01",
                  formatHighscoreText(std::vector<Highscore>{entryFor("Late", 0.4, 10)}));
    };
    const Outcome outcome = play(std::nullopt, setAsideLate, Call::renameat2);
    ASSERT_TRUE(outcome.saved) << outcome.said;
    const std::vector<std::string> names = namesIn(path);
    EXPECT_EQ(std::ranges::count(names, "Anna"), 1) << testing::PrintToString(names);
    EXPECT_EQ(std::ranges::count(names, "Late"), 1) << testing::PrintToString(names);
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_P(HighscoreIoTest, aLockPutInPlaceMeanwhileWithoutUnnamedFilesIsUsedAsItIs)
{
    // Another game of the player's puts its lock there just before this one
    // names its own: this one's goes, the other's is used and keeps its rights.
    FileDescriptor theirs;
    const auto putTheirsInPlace = [&] {
        // An execute bit, which says nothing of who may lock it, marks it.
        theirs = holdListLock(folder, S_IXUSR);
        ::flock(theirs.fd, LOCK_UN);
    };
    emptyFolder(folder);
    if (old) {
        writeFile(path, *old);
    }
    CapturedStream errors;
    recorder = Recorder{};
    recorder.noUnnamedFiles = true;
    recorder.armed = true;
    addHighscore("Anna", 0.5, 10);
    ASSERT_TRUE(loadHighscores(path.c_str(), errors.stream())) << errors.text();
    recorder.hook = putTheirsInPlace;
    recorder.hookAt = Call::renameat2;
    const bool saved =
        saveHighscores(path.c_str(), errors.stream(), quietWaits(std::chrono::milliseconds(100)));
    recorder.armed = false;
    EXPECT_TRUE(saved) << errors.text();
    struct stat was = {};
    struct stat now = {};
    ASSERT_EQ(::fstat(theirs.fd, &was), 0);
    ASSERT_EQ(::stat((folder + "/.highscores.txt.lock").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << "their lock was replaced";
    EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777) << "their lock was re-righted";
    EXPECT_NE(now.st_mode & S_IXUSR, 0U) << "their lock was re-righted";
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_P(HighscoreIoTest, aWaiterWhoseEntryWasTakenInJustBeforeItGotTheLockEntersNothing)
{
    // This game waits with its entry aside; just before it tries the lock
    // again, the holder lets go and another game takes the lock, enters the
    // entry and lets go too.
    emptyFolder(folder);
    if (old) {
        writeFile(path, *old);
    }
    FileDescriptor holder = holdListLock(folder);
    const auto anotherGameSaves = [&] {
        holder.reset();
        const pid_t other = ::fork();
        if (other == 0) {
            recorder = Recorder{};
            clearHighscores();
            CapturedStream said;
            addHighscore("Other", 0.7, 10);
            ::_exit(loadHighscores(path.c_str(), said.stream()) &&
                            saveHighscores(path.c_str(), said.stream(),
                                           quietWaits(std::chrono::milliseconds(100)))
                        ? 0
                        : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    };
    CapturedStream errors;
    recorder = Recorder{};
    recorder.armed = true;
    addHighscore("Anna", 0.5, 10);
    ASSERT_TRUE(loadHighscores(path.c_str(), errors.stream())) << errors.text();
    // Its first flock finds the lock taken; its second is the wait's.
    recorder.hook = anotherGameSaves;
    recorder.hookAt = Call::flock;
    recorder.hookOccurrence = 2;
    const bool saved =
        saveHighscores(path.c_str(), errors.stream(), quietWaits(std::chrono::seconds(5)));
    recorder.armed = false;
    EXPECT_TRUE(saved) << errors.text();
    EXPECT_EQ(recorder.hook, nullptr) << "the other game never saved";
    const std::vector<std::string> names = namesIn(path);
    EXPECT_EQ(std::ranges::count(names, "Anna"), 1) << testing::PrintToString(names);
    EXPECT_EQ(std::ranges::count(names, "Other"), 1) << testing::PrintToString(names);
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_P(HighscoreIoTest, aListThatWouldNotChangeIsNotWrittenAgain)
{
    for (const std::optional<double> seconds : {std::optional<double>(), std::optional(1e6)}) {
        SCOPED_TRACE(seconds ? "an entry that does not rank" : "a wrong answer");
        const Outcome outcome = play(std::nullopt, {}, Call::renameat2, seconds);
        ASSERT_TRUE(outcome.loaded && outcome.saved) << outcome.said;
        if (old) {
            EXPECT_EQ(recorder.log, std::vector<std::string>{}) << "rewritten or synced";
            EXPECT_EQ(readFile(path), old);
        } else {
            // An entry starts the list; a wrong answer leaves no file.
            EXPECT_EQ(readFile(path).has_value(), seconds.has_value());
        }
    }
}

TEST_P(HighscoreIoTest, everyFailingCallLeavesTheOldListOrTheWholeNewOne)
{
    int runs = 0;
    std::vector<std::string> neverFailed;
    for (const Call call : kCalls) {
        const int runsBefore = runs;
        for (const int error : {EIO, ENOSPC, EINTR}) {
            // Only reads and writes are retried on EINTR; elsewhere it is a failure like any.
            const bool retried = error == EINTR && (call == Call::read || call == Call::write);
            for (int occurrence = 1;; ++occurrence) {
                SCOPED_TRACE(std::string(nameOf(call)) + " #" + std::to_string(occurrence) +
                             " fails with " + std::to_string(error));
                const Outcome outcome = play(Fault{call, occurrence, error});
                if (!recorder.injected) {
                    break; // the save makes fewer calls of this kind
                }
                ++runs;
                const std::optional<std::string> now = readFile(path);
                const bool unchanged = now == old;
                EXPECT_TRUE(unchanged || now == outcome.expected) << "a torn or stray list";
                // Nothing but this game's entry, set aside whole, may stay,
                // or the old list where its removal failed, which the next
                // save removes.
                const std::optional<std::string> aside = setAside();
                std::vector<std::string> left = leftoversIn(folder);
                if (call == Call::unlinkat) {
                    std::erase_if(left, [](const std::string& name) {
                        return name.starts_with(".highscores.txt.tmp.");
                    });
                }
                EXPECT_TRUE(left.empty() || (aside && aside->find("\nAnna\t") != std::string::npos))
                    << "a temporary file was left";
                if (outcome.loaded && outcome.saved) {
                    EXPECT_TRUE(now == outcome.expected || (unchanged && aside))
                        << "reported as saved but not on disk";
                } else {
                    EXPECT_NE(outcome.said, "") << "a failure must be said";
                }
                if (unchanged && !aside) {
                    EXPECT_FALSE(outcome.loaded && outcome.saved) << outcome.said;
                }
                if (retried) {
                    EXPECT_TRUE(outcome.loaded && outcome.saved) << outcome.said;
                }
            }
        }
        const bool renamedByHeaders =
            call == Call::open || call == Call::openat || call == Call::fstat;
        if (renamedByHeaders && runs == runsBefore) {
            neverFailed.emplace_back(nameOf(call));
        }
    }
    // Where the C library's headers give a call another name than the one
    // wrapped, every row of it would pass untried.
    EXPECT_EQ(neverFailed, std::vector<std::string>{}) << "calls the store makes under other names";
    EXPECT_GT(runs, 20) << "the faults hardly reached the store";
    RecordProperty("runs", runs);
}

TEST_P(HighscoreIoTest, aStopSignalDuringTheSaveTakesEffectAfterIt)
{
    // While it locks, and just before the rename.
    for (const Call at : {Call::flock, Call::renameat2}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + " at " + nameOf(at));
            // The kernel discards a stop signal for a process whose group is
            // orphaned, as this test's own group is when the suite runs in a
            // session of its own (setsid, su -c, a batch system). In a group
            // of its own, with its parent in another group of the same
            // session, the child can be stopped however the tests started.
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setpgid(0, 0) != 0) {
                    ::_exit(125);
                }
                const auto raiseIt = [signal] { std::raise(signal); };
                play(std::nullopt, raiseIt, at);
                ::_exit(0);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
            if (signal == SIGTSTP) {
                // Stopped only once the save is whole, so it holds no lock while stopped.
                EXPECT_TRUE(WIFSTOPPED(status)) << "status " << status;
                const FileDescriptor lock(
                    ::open((folder + "/.highscores.txt.lock").c_str(), O_RDWR | O_CLOEXEC));
                EXPECT_EQ(::flock(lock.fd, LOCK_EX | LOCK_NB), 0) << "stopped holding the lock";
                ::kill(child, SIGCONT);
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                    << "the signal was lost, status " << status;
            }
            EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
            const std::optional<std::string> now = readFile(path);
            ASSERT_TRUE(now.has_value());
            EXPECT_NE(now, old) << "the save was cut short";
            EXPECT_NE(now->find("\nAnna\t"), std::string::npos) << *now;
        }
    }
}

TEST_P(HighscoreIoTest, aHugeFileIsReadNoFurtherThanAnyListReaches)
{
    // Sparse: two gigabytes that cost no disk, and must cost no memory either.
    writeFile(path, old.value_or(""));
    ASSERT_EQ(::truncate(path.c_str(), std::int64_t{2} << 30), 0);
    recorder = Recorder{};
    recorder.armed = true;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* errors = open_memstream(&text, &size);
    EXPECT_FALSE(loadHighscores(path.c_str(), errors));
    std::fclose(errors);
    std::free(text);
    recorder.armed = false;
    EXPECT_GT(recorder.largestRead, 0U);
    EXPECT_LE(recorder.largestRead, kMaxHighscoreTextBytes);
}

// A list as a game that ignores the lock (an older version) would put in place.
void renameInAList(const std::string& path, const std::string& name)
{
    const std::string theirs = path + ".theirs";
    writeFile(theirs, formatHighscoreText(std::vector<Highscore>{entryFor(name, 0.1, 10)}));
    ASSERT_EQ(::rename(theirs.c_str(), path.c_str()), 0);
}

struct Race {
    const char* when;
    Call hookAt;         // the list comes just before the save's first call of this kind
    bool mergedWithIt;   // or this game's entry is set aside, the other list kept
    bool oldList = true; // the save replaces a list, or puts the first one in place
};

void PrintTo(const Race& row, std::ostream* out)
{
    *out << row.when;
}

// A lock beside a list that no longer fits its rights.
class UnfitLockIoTest : public ::testing::Test, public StoreGame {
  protected:
    void SetUp() override
    {
        start(true);
    }
    void TearDown() override
    {
        stop();
    }
};

TEST_F(UnfitLockIoTest, aNewLockOnItsWayOverItIsNotClearedAwayByAnotherSave)
{
    // A lock without rights lets none of the list's writers in (everyone may
    // write it), so this save puts a new one in its place: named first, then
    // renamed over it. Another save clears the new files of killed games just
    // before that rename.
    emptyFolder(folder);
    writeFile(path, *old);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::string lock = folder + "/.highscores.txt.lock";
    writeFile(lock, "");
    ASSERT_EQ(::chmod(lock.c_str(), 0), 0);
    const auto anotherSaveClears = [this] {
        const FileDescriptor at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        removeAbandoned(at.fd, namesBeside(at.fd, "highscores.txt").unplaced, Unopened::keep);
    };
    const Outcome outcome = playHere(std::nullopt, anotherSaveClears, Call::renameat);
    EXPECT_TRUE(outcome.loaded && outcome.saved) << outcome.said;
    EXPECT_EQ(recorder.seen[static_cast<std::size_t>(Call::renameat)], 1) << "no lock was renamed";
    struct stat now = {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_NE(now.st_mode & 07777, 0U) << "the lock without rights stayed";
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_P(HighscoreIoTest, aSaveCrossedByANewLockTakesItAndGoesOn)
{
    // Just before this save's rename, a writer whose rights changed puts a
    // new lock in place and saves under it: this save's list would take the
    // place of theirs. It takes the new lock, and merges into their list.
    const auto anotherWritersSave = [this] {
        const std::string made = folder + "/their-lock";
        writeFile(made, "");
        ASSERT_EQ(::chmod(made.c_str(), 0600), 0);
        ASSERT_EQ(::rename(made.c_str(), (folder + "/.highscores.txt.lock").c_str()), 0);
        renameInAList(path, "Zoe");
    };
    const Outcome outcome = play(std::nullopt, anotherWritersSave, Call::renameat2);
    EXPECT_TRUE(outcome.saved) << outcome.said;
    const std::vector<std::string> names = namesIn(path);
    EXPECT_EQ(std::ranges::count(names, "Zoe"), 1) << testing::PrintToString(names);
    EXPECT_EQ(std::ranges::count(names, "Anna"), 1) << testing::PrintToString(names);
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

class HighscoreRaceTest : public ::testing::TestWithParam<Race>, public StoreGame {
  protected:
    void SetUp() override
    {
        start(GetParam().oldList);
    }
    void TearDown() override
    {
        stop();
    }
};

TEST_P(HighscoreRaceTest, aListPutInPlaceMeanwhileIsNeverLost)
{
    const Race& race = GetParam();
    const auto putInPlace = [this] { renameInAList(path, "Zoe"); };
    const Outcome outcome = play(std::nullopt, putInPlace, race.hookAt);
    const std::optional<std::string> now = readFile(path);
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->find("\nZoe\t"), std::string::npos) << "the other list was lost: " << *now;
    if (race.mergedWithIt) {
        EXPECT_TRUE(outcome.saved) << outcome.said;
        EXPECT_NE(now->find("\nAnna\t"), std::string::npos) << *now;
        EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
    } else {
        EXPECT_FALSE(outcome.saved);
        EXPECT_NE(outcome.said.find("ohne Sperre ersetzt"), std::string::npos) << outcome.said;
        const std::optional<std::string> aside = setAside();
        ASSERT_TRUE(aside.has_value()) << outcome.said;
        EXPECT_NE(aside->find("\nAnna\t"), std::string::npos);
        // Whole on disk before it has a name that a save would read.
        ASSERT_GE(recorder.log.size(), 3U);
        EXPECT_EQ(std::vector<std::string>(recorder.log.end() - 3, recorder.log.end()),
                  (std::vector<std::string>{"fsync file", "link", "fsync folder"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, HighscoreRaceTest,
                         ::testing::Values(
                             // Before the lock: the save reads what it finds under the lock.
                             Race{"beforeTheLock", Call::flock, true},
                             // After the list was read under the lock, and just before the
                             // rename: the save reads it again, and merges into it.
                             Race{"afterTheRead", Call::write, true},
                             Race{"beforeTheRename", Call::renameat2, true},
                             // A first list never takes the place of one made meanwhile.
                             Race{"beforeTheFirstListsRename", Call::renameat2, true, false}),
                         [](const ::testing::TestParamInfo<Race>& row) { return row.param.when; });
// Where a list shared through a link lives, and what its folder is swapped
// for while a save waits for the lock.
std::string
    swapRoot; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the hook's only input

void swapTheListsFolderForALink()
{
    ASSERT_EQ(::rename((swapRoot + "/shared").c_str(), (swapRoot + "/shared.real").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (swapRoot + "/shared").c_str()), 0);
}

struct Swap {
    const char* when;
    Call hookAt;            // the swap comes just before the save's first call of this kind
    bool elsewhereHasAList; // the folder swapped in holds a file of the list's name
};

void PrintTo(const Swap& row, std::ostream* out)
{
    *out << row.when;
}

class HighscoreFolderSwap : public ::testing::TestWithParam<Swap> {};

TEST_P(HighscoreFolderSwap, redirectsNoWriteOutOfTheFolderTheListWasFoundIn)
{
    const Swap& row = GetParam();
    const TemporaryFolder root;
    swapRoot = root.path;
    ASSERT_EQ(::mkdir((swapRoot + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((swapRoot + "/elsewhere").c_str(), 0755), 0);
    const std::string old = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)});
    writeFile(swapRoot + "/shared/list.txt", old);
    // Someone else's folder, and maybe a file there that carries the list's name.
    writeFile(swapRoot + "/elsewhere/keep.txt", "theirs");
    if (row.elsewhereHasAList) {
        writeFile(swapRoot + "/elsewhere/list.txt", "not a list, and not the game's");
    }
    const std::vector<std::string> elsewhere = folderListing(swapRoot + "/elsewhere");
    const std::string path = swapRoot + "/highscores.txt";
    ASSERT_EQ(::symlink("shared/list.txt", path.c_str()), 0);

    CapturedStream errors;
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(loadHighscores(path.c_str(), errors.stream()));
    recorder = Recorder{};
    recorder.hook = swapTheListsFolderForALink;
    recorder.hookAt = row.hookAt;
    recorder.armed = true;
    const bool saved =
        saveHighscores(path.c_str(), errors.stream(), quietWaits(std::chrono::milliseconds(100)));
    recorder = Recorder{};
    const std::string expected = formatHighscoreText(highscoreList());
    clearHighscores();
    const std::string said = errors.text();

    EXPECT_EQ(folderListing(swapRoot + "/elsewhere"), elsewhere) << said;
    if (row.elsewhereHasAList) {
        EXPECT_EQ(readFile(swapRoot + "/elsewhere/list.txt"), "not a list, and not the game's");
    }
    const std::optional<std::string> kept = readFile(swapRoot + "/shared.real/list.txt");
    EXPECT_TRUE(kept == old || kept == expected);
    EXPECT_EQ(saved, kept == expected) << said;
    EXPECT_TRUE(saved || !said.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HighscoreFolderSwap,
    ::testing::Values(
        // Before the save opens the folder it resolved: the open must not follow the link.
        Swap{"beforeTheFolderIsOpened", Call::open, false},
        // After the list is locked and checked: the write must not follow the link.
        Swap{"afterTheListIsChecked", Call::read, true}),
    [](const ::testing::TestParamInfo<Swap>& row) { return row.param.when; });

INSTANTIATE_TEST_SUITE_P(Lists, HighscoreIoTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? "withAnOldList" : "withoutAFile";
                         });

} // namespace
