#include "durable_replace.h"

#include "descriptor_io.h"
#include "file_rights.h"
#include "new_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool renameUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

enum class Placed { yes, replacedMeanwhile, failed };

// Renames the new file over old, never over another: only a game that
// ignores the lock (an older version) puts one there meanwhile, and its file
// stays. An exchange checks what it took the place of; a file system without
// exchanges is checked just before the rename.
Placed putInPlace(NewFile& temporary, const std::string& name, const struct stat* old)
{
    const int folder = temporary.folder;
    const char* from = temporary.temporary.c_str();
    const char* to = name.c_str();
    // Looked at just before too: an exchange that takes another's list into
    // this save's temporary name leaves it there, for a moment, where another
    // save clearing killed games' files could take it for one.
    struct stat before = {};
    if (old != nullptr &&
        (::fstatat(folder, to, &before, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(before, *old))) {
        return Placed::replacedMeanwhile;
    }
    if (::renameat2(folder, from, folder, to,
                    old != nullptr ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
        if (old == nullptr) {
            temporary.placed = true;
            return Placed::yes;
        }
        struct stat took = {};
        if (::fstatat(folder, from, &took, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(took, *old)) {
            // The old file has the temporary name now.
            ::unlinkat(folder, from, 0);
            temporary.placed = true;
            return Placed::yes;
        }
        // Theirs back in place; the new file goes with the temporary name.
        return ::renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0
                   ? Placed::replacedMeanwhile
                   : Placed::failed;
    }
    if (errno == EEXIST) {
        return Placed::replacedMeanwhile;
    }
    if (!renameUnsupported(errno)) {
        return Placed::failed;
    }
    struct stat now = {};
    const bool present = ::fstatat(folder, to, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (present != (old != nullptr) || (old != nullptr && !sameFile(now, *old))) {
        return Placed::replacedMeanwhile;
    }
    if (::renameat(folder, from, folder, to) != 0) {
        return Placed::failed;
    }
    temporary.placed = true;
    return Placed::yes;
}

} // namespace

Step replaceDurably(int folder, const std::string& name, const std::string& temporaryPrefix,
                    int oldFd, const struct stat* old, std::string_view text)
{
    // A first list gets the rights the player's umask gives a new file.
    const mode_t mode = old == nullptr ? 0666 : S_IRUSR | S_IWUSR;
    NewFile made;
    Step step = makeNewFile(folder, temporaryPrefix, mode, WhileMade::temporaryName, made);
    if (step != Step::done) {
        return step;
    }
    if (old != nullptr && (step = copyRights(made.file.fd, oldFd, *old)) != Step::done) {
        return step;
    }
    if (!writeAll(made.file.fd, text)) {
        return Step::write;
    }
    if (::fsync(made.file.fd) != 0) {
        return Step::sync;
    }
    // Closed before the rename, where a network file system reports late
    // write errors; a second descriptor keeps it held until it is in place.
    const FileDescriptor held(::fcntl(made.file.fd, F_DUPFD_CLOEXEC, 0));
    if (::close(std::exchange(made.file.fd, -1)) != 0) {
        return Step::close;
    }
    switch (putInPlace(made, name, old)) {
    case Placed::yes:
        break;
    case Placed::replacedMeanwhile:
        errno = EBUSY;
        return Step::replacedMeanwhile;
    case Placed::failed:
        return Step::rename;
    }
    // The rename itself lasts through a power cut only once the folder is synced.
    return syncFolder(folder) ? Step::done : Step::folderSync;
}
