#include "new_file.h"

#include "beside_names.h"

#include <cerrno>
#include <utility>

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

// Tries a random name of prefix, as mkostemp does, until tryName(name)
// succeeds (and may move the name away, since a copy could fail to allocate
// with the file already made) or fails for a reason other than the name
// being taken (EEXIST).
template <typename TryName> bool underRandomName(const std::string& prefix, TryName tryName)
{
    for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
        std::string name = randomName(prefix);
        if (name.empty()) {
            return false;
        }
        if (tryName(name)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

// A temporary name moved to name, never over another file: where renameat2
// cannot refuse to replace, a second name, and the first removed. On a
// random name the second name's moment cannot matter: nobody else makes it.
bool renameInto(NewFile& made, const std::string& name)
{
    const char* from = made.temporary.c_str();
    if (::renameat2(made.folder, from, made.folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (!unsupported(errno)) {
        return false;
    }
    if (::linkat(made.folder, from, made.folder, name.c_str(), 0) != 0) {
        return false;
    }
    ::unlinkat(made.folder, from, 0);
    return true;
}

} // namespace

NewFile::~NewFile()
{
    if (!temporary.empty() && !placed) {
        ::unlinkat(folder, temporary.c_str(), 0);
    }
}

Step makeNewFile(int folder, const std::string& temporaryPrefix, mode_t mode, WhileMade how,
                 NewFile& made)
{
    made.folder = folder;
    // Unnamed only where it can be named later: through /proc.
    if (how == WhileMade::unnamedWhereItCan && ::access("/proc/self/fd", X_OK) == 0) {
        made.file = FileDescriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (made.file) {
            return Step::done;
        }
        if (!unsupported(errno) && errno != ENOENT) {
            return Step::make;
        }
    }
    const bool created = underRandomName(temporaryPrefix, [&](std::string& name) {
        made.file = FileDescriptor(::openat(
            folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (made.file) {
            made.temporary = std::move(name);
        }
        return static_cast<bool>(made.file);
    });
    if (!created) {
        return Step::make;
    }
    // Held while it is made, so that no save takes it for a dead game's.
    ::flock(made.file.fd, LOCK_EX | LOCK_NB);
    return Step::done;
}

Step placeNewFile(NewFile& made, const std::string& name)
{
    if (made.temporary.empty()) {
        made.placed = ::linkat(AT_FDCWD, throughProc(made.file.fd).c_str(), made.folder,
                               name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else {
        made.placed = renameInto(made, name);
        if (made.placed) {
            ::flock(made.file.fd, LOCK_UN); // made: no longer anyone's to clear away
        }
    }
    return made.placed ? Step::done : Step::name;
}

Step placeUnderRandomName(NewFile& made, const std::string& prefix, std::string& name)
{
    const bool placed = underRandomName(prefix, [&](std::string& tried) {
        if (placeNewFile(made, tried) != Step::done) {
            return false;
        }
        name = std::move(tried);
        return true;
    });
    return placed ? Step::done : Step::name;
}

Step placeOver(NewFile& made, const std::string& prefix, const std::string& name)
{
    if (made.temporary.empty()) {
        ::flock(made.file.fd, LOCK_EX | LOCK_NB);
        std::string own;
        if (const Step step = placeUnderRandomName(made, prefix, own); step != Step::done) {
            return step;
        }
        made.placed = false; // its own name now, to rename or to remove
        made.temporary = std::move(own);
    }
    made.placed = ::renameat(made.folder, made.temporary.c_str(), made.folder, name.c_str()) == 0;
    if (!made.placed) {
        return Step::rename;
    }
    ::flock(made.file.fd, LOCK_UN); // made: no longer anyone's to clear away
    return Step::done;
}

void removeAbandoned(int folder, const std::vector<std::string>& names, Unopened unopened)
{
    for (const std::string& stale : names) {
        const FileDescriptor file(::openat(folder, stale.c_str(), kForeignReadFlags));
        if (!file && errno == EACCES && unopened == Unopened::remove) {
            ::unlinkat(folder, stale.c_str(), 0);
            continue;
        }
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
