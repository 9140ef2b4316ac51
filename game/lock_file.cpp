#include "lock_file.h"

#include "file_rights.h"
#include "store_messages.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kLockFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// How long a game waits for another's new lock to get its rights, where it
// was made under its name (a file system without unnamed files).
constexpr int kRightsRetries = 50;
constexpr std::chrono::milliseconds kRightsRetryPause{2};

std::string userName(uid_t uid)
{
    struct passwd entry = {};
    struct passwd* found = nullptr;
    std::string buffer(4096, '\0');
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
    }
    return std::to_string(uid);
}

// The rights the list gives its writers, on the new lock fd: the list's owner,
// ACL and bits, then read and write only for the classes that may write it.
bool giveLockRights(int fd, int listFd, const struct stat* list)
{
    struct stat made = {};
    if (list != nullptr) {
        if (copyRights(fd, listFd, *list) != nullptr) {
            return false;
        }
        made = *list;
    } else if (::fstat(fd, &made) != 0) {
        return false;
    }
    return ::fchmod(fd, lockModeFor(made.st_mode)) == 0 && keepOnlyWriters(fd);
}

enum class Made { yes, exists, failed };

// A new lock, with its rights before its name, so that nobody holds it with
// other rights: an unnamed file linked in, or, where the file system has no
// unnamed files, one made with no rights at all until it has them.
Made makeLock(int folder, const std::string& lock, int listFd, const struct stat* list,
              FileDescriptor& opened)
{
    // Beside no list, what the umask gives a new file, as a first list gets.
    const mode_t mode = list != nullptr ? S_IRUSR | S_IWUSR : 0666;
    FileDescriptor made(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (made) {
        if (!giveLockRights(made.fd, listFd, list)) {
            return Made::failed;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(made.fd);
        if (::linkat(AT_FDCWD, self.c_str(), folder, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            opened = std::move(made);
            return Made::yes;
        }
        if (errno == EEXIST) {
            return Made::exists;
        }
        if (errno != ENOENT) { // no /proc: made under its name below
            return Made::failed;
        }
    }
    made = FileDescriptor(::openat(folder, lock.c_str(), kLockFlags | O_CREAT | O_EXCL, 0));
    if (!made) {
        return errno == EEXIST ? Made::exists : Made::failed;
    }
    if (!giveLockRights(made.fd, listFd, list)) {
        ::unlinkat(folder, lock.c_str(), 0);
        return Made::failed;
    }
    opened = std::move(made);
    return Made::yes;
}

// The lock judged on judged (O_PATH, of status info), opened for writing through
// that descriptor, or by its name where there is no /proc, then only if the
// name still holds that file; false with errno set if not.
bool reopenForWriting(int folder, const std::string& lock, int judged, const struct stat& info,
                      FileDescriptor& opened)
{
    opened = FileDescriptor(
        ::open(("/proc/self/fd/" + std::to_string(judged)).c_str(), kLockFlags & ~O_NOFOLLOW));
    if (opened || errno != ENOENT) {
        return static_cast<bool>(opened);
    }
    opened = FileDescriptor(::openat(folder, lock.c_str(), kLockFlags));
    struct stat now = {};
    if (opened &&
        (::fstat(opened.fd, &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino)) {
        opened.reset();
        errno = EAGAIN;
    }
    return static_cast<bool>(opened);
}

} // namespace

void sayUntrustedLock(const std::string& path, const std::string& lock, uid_t owner,
                      std::FILE* errors)
{
    say(errors, path + ": " + lock,
        ("gehoert " + userName(owner) +
         ", dem hier nicht vertraut wird; die Sperre wird nicht "
         "benutzt")
            .c_str());
}

LockOpened openLock(int folder, const std::string& lock, int listFd, const struct stat* list,
                    const WriteTrust& trust, const std::string& path, FileDescriptor& opened,
                    uid_t& owner, std::FILE* errors)
{
    const std::string named = path + ": " + lock;
    for (int attempt = 0; attempt < kRightsRetries; ++attempt) {
        // Judged on a descriptor of the lock itself, which is then reopened
        // for writing: no name is looked up between the two.
        const FileDescriptor found(::openat(folder, lock.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found && errno == ENOENT) {
            switch (makeLock(folder, lock, listFd, list, opened)) {
            case Made::yes:
                return LockOpened::yes;
            case Made::exists:
                continue;
            case Made::failed:
                say(errors, named, "kann nicht angelegt werden", errno);
                return LockOpened::refused;
            }
        }
        struct stat info = {};
        if (!found || ::fstat(found.fd, &info) != 0) {
            say(errors, named, "kann nicht gesperrt werden", errno);
            return LockOpened::refused;
        }
        if (S_ISLNK(info.st_mode)) {
            say(errors, named, "ist ein symbolischer Link; die Sperre wird nicht benutzt");
            return LockOpened::refused;
        }
        if (!S_ISREG(info.st_mode)) {
            say(errors, named, "ist keine gewoehnliche Datei");
            return LockOpened::refused;
        }
        // Another name for it may be anybody's file: a lock is never that.
        if (info.st_nlink != 1) {
            say(errors, named, "hat mehrere harte Links; die Sperre wird nicht benutzt");
            return LockOpened::refused;
        }
        if (!trusts(trust, info.st_uid)) {
            owner = info.st_uid;
            return LockOpened::untrusted;
        }
        if (reopenForWriting(folder, lock, found.fd, info, opened)) {
            return LockOpened::yes;
        }
        const int error = errno;
        if (error != EACCES && error != EPERM) {
            say(errors, named, "kann nicht gesperrt werden", error);
            return LockOpened::refused;
        }
        // A trusted game that made it under its name has yet to give it its rights.
        if ((info.st_mode & 07777) != 0) {
            say(errors, named, "kann nicht gesperrt werden", error);
            return LockOpened::denied;
        }
        std::this_thread::sleep_for(kRightsRetryPause);
    }
    say(errors, named, "kann nicht gesperrt werden", EACCES);
    return LockOpened::denied;
}
