#include "new_file.h"

#include "beside_names.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRandomNameAttempts = 100;

bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EISDIR;
}

std::string throughProc(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary name moved to name, never over another file: where renameat2
// cannot refuse to replace, a second name, and the first removed. On a
// random name the second name's moment cannot matter: nobody else makes it.
Placement renameInto(NewFile& made, const std::string& name)
{
    const char* from = made.temporary.c_str();
    if (::renameat2(made.folder, from, made.folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        return Placement::placed;
    }
    if (errno == EEXIST) {
        return Placement::taken;
    }
    if (!unsupported(errno)) {
        return Placement::failed;
    }
    if (::linkat(made.folder, from, made.folder, name.c_str(), 0) != 0) {
        return errno == EEXIST ? Placement::taken : Placement::failed;
    }
    ::unlinkat(made.folder, from, 0);
    return Placement::placed;
}

} // namespace

NewFile::~NewFile()
{
    if (!temporary.empty() && !placed) {
        ::unlinkat(folder, temporary.c_str(), 0);
    }
}

bool makeNewFile(int folder, const std::string& temporaryPrefix, mode_t mode, NewFile& made)
{
    made.folder = folder;
    // Unnamed only where it can be named later: through /proc.
    if (::access("/proc/self/fd", X_OK) == 0) {
        made.file = FileDescriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (made.file) {
            return true;
        }
        if (!unsupported(errno) && errno != ENOENT) {
            return false;
        }
    }
    for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
        std::string name = randomName(temporaryPrefix);
        if (name.empty()) {
            return false;
        }
        made.file = FileDescriptor(::openat(
            folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (made.file) {
            made.temporary = std::move(name);
            // Held while it is made, so that no save takes it for a dead game's.
            ::flock(made.file.fd, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

Placement placeNewFile(NewFile& made, const std::string& name)
{
    Placement placement = Placement::failed;
    if (made.temporary.empty()) {
        placement = ::linkat(AT_FDCWD, throughProc(made.file.fd).c_str(), made.folder, name.c_str(),
                             AT_SYMLINK_FOLLOW) == 0
                        ? Placement::placed
                        : (errno == EEXIST ? Placement::taken : Placement::failed);
    } else {
        placement = renameInto(made, name);
    }
    made.placed = placement == Placement::placed;
    if (made.placed && !made.temporary.empty()) {
        ::flock(made.file.fd, LOCK_UN); // made: no longer anyone's to clear away
    }
    return placement;
}

Placement placeUnderRandomName(NewFile& made, const std::string& prefix, std::string& name)
{
    for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
        name = randomName(prefix);
        if (name.empty()) {
            return Placement::failed;
        }
        const Placement placement = placeNewFile(made, name);
        if (placement != Placement::taken) {
            return placement;
        }
    }
    errno = EEXIST;
    return Placement::failed;
}

void removeAbandoned(int folder, const std::vector<std::string>& names)
{
    for (const std::string& stale : names) {
        const FileDescriptor file(::openat(
            folder, stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened = {};
        struct stat named = {};
        // One its maker still holds is being made; one that cannot be opened
        // is left to its maker.
        if (file && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(file.fd, &opened) == 0 &&
            ::fstatat(folder, stale.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(opened, named)) {
            ::unlinkat(folder, stale.c_str(), 0);
        }
    }
}
