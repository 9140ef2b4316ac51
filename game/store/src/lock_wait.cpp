#include "lock_wait.h"

#include "file_descriptor.h"
#include "lock_file.h"
#include "stop_signals.h"
#include "store_messages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

bool stopSignalPending()
{
    sigset_t pending{};
    if (sigpending(&pending) != 0) {
        return false;
    }
    const sigset_t ending = endingSignals();
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&ending, signal) == 1 && sigismember(&pending, signal) == 1) {
            return true;
        }
    }
    return false;
}

// The list as it stands: which file, and when it last changed.
struct ListSeen {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {};
};

ListSeen listNow(const LockWait& wait)
{
    struct stat info = {};
    if (::fstatat(wait.folder, wait.list.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, info.st_ctim};
}

bool operator==(const ListSeen& a, const ListSeen& b)
{
    return a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
}

bool merged(int entry)
{
    struct stat info = {};
    return entry >= 0 && ::fstat(entry, &info) == 0 && info.st_nlink == 0;
}

// The kernel's wake-up for the wait: the entry's last name gone where there is
// one, else a holder closing the lock.
FileDescriptor watchFor(const LockWait& wait)
{
    FileDescriptor changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const int watched = wait.entry >= 0 ? wait.entry : wait.lock;
    const std::uint32_t events = wait.entry >= 0 ? IN_ATTRIB | IN_DELETE_SELF : IN_CLOSE_WRITE;
    if (changes && ::inotify_add_watch(changes.fd, throughProc(watched).c_str(), events) < 0) {
        changes.reset();
    }
    return changes;
}

struct timespec asTimespec(std::chrono::nanoseconds span)
{
    return {static_cast<time_t>(span.count() / 1000000000),
            static_cast<long>(span.count() % 1000000000)};
}

void sayGaveUp(const std::string& path, const char* why, std::chrono::milliseconds span,
               std::FILE* errors)
{
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%g",
                  std::chrono::duration<double>(span).count());
    say(errors, path,
        ("seit " + std::string(seconds.data()) + " Sekunden " + why + "; gebe auf").c_str());
}

// The lock tried once: how the wait ends if it came free, none (errno set)
// while it stays taken.
std::optional<Waited> tryTaking(const LockWait& wait)
{
    switch (takeLock(wait.folder, wait.list, wait.lock, false)) {
    case Taken::busy:
        errno = EWOULDBLOCK;
        return std::nullopt;
    case Taken::failed:
        return std::nullopt;
    case Taken::moved:
        return Waited::moved;
    case Taken::yes:
        break;
    }
    // A holder removes what it took in before it lets go.
    if (merged(wait.entry)) {
        ::flock(wait.lock, LOCK_UN);
        return Waited::merged;
    }
    return Waited::locked;
}

} // namespace

Waited waitForLock(const LockWait& wait, const std::string& path, std::FILE* errors)
{
    const sigset_t ending = endingSignals();
    const FileDescriptor stops(::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
    const FileDescriptor changes = watchFor(wait);
    // Ctrl-Z suspends a waiting game: it holds nothing yet.
    sigset_t waitMask{};
    sigprocmask(SIG_BLOCK, nullptr, &waitMask);
    if (sigismember(&wait.previousMask, SIGTSTP) == 0) {
        sigdelset(&waitMask, SIGTSTP);
    }
    const auto start = Clock::now();
    const auto longest = wait.longestEnds;
    auto quiet = std::min(start + wait.waits.quiet, longest);
    ListSeen seen = listNow(wait);
    if (!wait.saidWaiting) {
        say(errors, path, "wird gerade von einem anderen Spiel benutzt; warte");
        std::fflush(errors);
    }
    // A waiter looks again now and then: a game on another machine of a
    // network folder releases the lock unseen, and one that saved just before
    // this game's entry had a name never saw it.
    for (;;) {
        if (merged(wait.entry)) {
            return Waited::merged;
        }
        if (const std::optional<Waited> took = tryTaking(wait)) {
            return *took;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            say(errors, path, Step::lock, errno);
            return Waited::failed;
        }
        if (stopSignalPending()) {
            say(errors, path, "Warten abgebrochen");
            return Waited::stopped;
        }
        const auto now = Clock::now();
        if (const ListSeen current = listNow(wait); !(current == seen)) {
            seen = current;
            quiet = now + wait.waits.quiet;
        }
        if (now >= longest) {
            sayGaveUp(path, "belegt", wait.waits.longest, errors);
            return Waited::gaveUp;
        }
        if (now >= quiet) {
            sayGaveUp(path, "keine Bewegung, immer noch belegt", wait.waits.quiet, errors);
            return Waited::gaveUp;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(quiet, longest) - now);
        const struct timespec timeout = asTimespec(std::min<std::chrono::nanoseconds>(
            left, changes ? wait.waits.recheck : wait.waits.recheckUnwatched));
        std::array<pollfd, 2> wake{{{changes.fd, POLLIN, 0}, {stops.fd, POLLIN, 0}}};
        if (::ppoll(wake.data(), wake.size(), &timeout, &waitMask) > 0 && wake[0].revents != 0) {
            std::array<char, 4096> events{};
            while (::read(changes.fd, events.data(), events.size()) > 0) {
            }
        }
    }
}
