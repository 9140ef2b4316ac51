#include "pending_entries.h"

#include "beside_names.h"
#include "descriptor_io.h"
#include "file_rights.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Every open of a file that someone else may have put there: O_NONBLOCK
// keeps a FIFO from stalling the game, O_NOFOLLOW a link from redirecting it,
// and a terminal is never made the game's own.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// Gives the unnamed file fd a new random name in folder; false if it cannot.
bool nameUnnamed(int folder, int fd, const std::string& prefix, std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = randomName(prefix);
        if (name.empty()) {
            return false;
        }
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace

std::vector<PendingFile> readPending(int folder, const std::vector<std::string>& names,
                                     const WriteTrust& trust, std::size_t limit)
{
    std::vector<PendingFile> pending;
    for (const std::string& name : names) {
        const FileDescriptor file(::openat(folder, name.c_str(), kReadFlags));
        struct stat info = {};
        PendingFile one{name, {}};
        // One name only: a hard link's owner says nothing of who put it here.
        if (file && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
            static_cast<std::size_t>(info.st_size) <= limit && trusts(trust, info.st_uid) &&
            readAll(file.fd, info.st_size, limit, one.text)) {
            pending.push_back(std::move(one));
        }
    }
    return pending;
}

const char* setAside(int folder, const std::string& list, int listFd, const struct stat& listInfo,
                     std::string_view text, SetAside& made)
{
    const bool hasList = listFd >= 0;
    // Beside no list, the rights the umask gives a new file, as a first list gets.
    const mode_t mode = hasList ? S_IRUSR | S_IWUSR : 0666;
    const std::string prefix = pendingPrefix(list);
    // Unnamed until whole and synced, so that no save ever reads half of it.
    made.file = FileDescriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    const bool unnamed = static_cast<bool>(made.file);
    if (!unnamed) {
        // A file system without unnamed files: a merge takes only whole ones.
        made.name = randomName(prefix);
        made.file = FileDescriptor(::openat(
            folder, made.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    }
    const char* step = nullptr;
    bool named = !unnamed && made.file;
    if (!made.file) {
        step = "neue Datei anlegen";
    } else if (hasList && (step = copyRights(made.file.fd, listFd, listInfo)) != nullptr) {
    } else if (!writeAll(made.file.fd, text)) {
        step = "schreiben";
    } else if (::fsync(made.file.fd) != 0) {
        step = "auf die Platte bringen";
    } else if (unnamed && !(named = nameUnnamed(folder, made.file.fd, prefix, made.name))) {
        step = "benennen";
    } else if (!syncFolder(folder)) {
        // Whole and named, only perhaps not through a power cut: it stays.
        return kFolderNotSynced;
    }
    if (step != nullptr) {
        const int error = errno;
        if (named) {
            ::unlinkat(folder, made.name.c_str(), 0);
        }
        made = SetAside{};
        errno = error;
    }
    return step;
}
