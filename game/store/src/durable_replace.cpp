#include "durable_replace.h"

#include "beside_names.h"
#include "descriptor_io.h"
#include "file_descriptor.h"
#include "file_rights.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A new file that goes again unless renamed into place.
struct TemporaryFile {
    int folder = -1;
    std::string name;
    FileDescriptor file;
    bool renamed = false;

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile()
    {
        if (!name.empty() && !renamed) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
};

// Creates a new file of a random name in folder, as mkostemp does in a path;
// a first file gets the rights the player's umask gives a new file.
bool createTemporary(int folder, const std::string& prefix, bool first, TemporaryFile& temporary)
{
    const mode_t mode = first ? 0666 : S_IRUSR | S_IWUSR;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = randomName(prefix);
        if (name.empty()) {
            return false;
        }
        temporary.file = FileDescriptor(::openat(
            folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (temporary.file) {
            temporary.folder = folder;
            temporary.name = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool renameUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

enum class Placed { yes, replacedMeanwhile, failed };

// Renames the new file over old, never over another: only a game that
// ignores the lock (an older version) puts one there meanwhile, and its file
// stays. An exchange checks what it took the place of; a file system without
// exchanges is checked just before the rename.
Placed putInPlace(TemporaryFile& temporary, const std::string& name, const struct stat* old)
{
    const int folder = temporary.folder;
    const char* from = temporary.name.c_str();
    const char* to = name.c_str();
    if (::renameat2(folder, from, folder, to,
                    old != nullptr ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
        if (old == nullptr) {
            temporary.renamed = true;
            return Placed::yes;
        }
        struct stat took = {};
        if (::fstatat(folder, from, &took, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(took, *old)) {
            // The old file has the temporary name now.
            ::unlinkat(folder, from, 0);
            temporary.renamed = true;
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
    temporary.renamed = true;
    return Placed::yes;
}

} // namespace

Replacement replaceDurably(int folder, const std::string& name, const std::string& temporaryPrefix,
                           int oldFd, const struct stat* old, std::string_view text)
{
    Replacement result;
    TemporaryFile temporary;
    if (!createTemporary(folder, temporaryPrefix, old == nullptr, temporary)) {
        result.step = "neue Datei anlegen";
    } else if (old != nullptr &&
               (result.step = copyRights(temporary.file.fd, oldFd, *old)) != nullptr) {
    } else if (!writeAll(temporary.file.fd, text)) {
        result.step = "schreiben";
    } else if (::fsync(temporary.file.fd) != 0) {
        result.step = "auf die Platte bringen";
    } else if (::close(std::exchange(temporary.file.fd, -1)) != 0) {
        result.step = "schliessen";
    } else if (const Placed placed = putInPlace(temporary, name, old); placed != Placed::yes) {
        result.step = placed == Placed::replacedMeanwhile
                          ? "die Liste wurde waehrenddessen ohne Sperre ersetzt"
                          : "umbenennen";
        if (placed == Placed::replacedMeanwhile) {
            errno = EBUSY;
        }
    }
    if (result.step != nullptr) {
        result.error = errno;
        return result;
    }
    // The rename itself lasts through a power cut only once the folder is synced.
    if (!syncFolder(folder)) {
        result.error = errno;
        result.durable = false;
    }
    return result;
}

void removeStale(int folder, const std::vector<std::string>& names)
{
    for (const std::string& stale : names) {
        ::unlinkat(folder, stale.c_str(), 0);
    }
}
