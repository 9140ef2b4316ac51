#include "pending_entries.h"

#include "beside_names.h"
#include "descriptor_io.h"
#include "file_rights.h"
#include "file_snapshot.h"
#include "new_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Every open of a file that someone else may have put there: O_NONBLOCK
// keeps a FIFO from stalling the game, O_NOFOLLOW a link from redirecting it,
// and a terminal is never made the game's own.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

} // namespace

std::vector<PendingFile> readPending(int folder, const std::vector<std::string>& names,
                                     const WriteTrust& trust, std::size_t limit)
{
    std::vector<PendingFile> pending;
    for (const std::string& name : names) {
        const FileDescriptor file(::openat(folder, name.c_str(), kReadFlags));
        FileSnapshot snapshot;
        PendingFile one{name, {}};
        if (file && snapshotOf(file.fd, false, snapshot) &&
            judgeAside(snapshot, trust, limit) == AsideVerdict::enter &&
            readAll(file.fd, snapshot.size, limit, one.text)) {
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
    // Without a name until whole and synced, so that no save ever reads half of it.
    NewFile file;
    const char* step = nullptr;
    if (!makeNewFile(folder, newFilePrefix(list), mode, file)) {
        step = "neue Datei anlegen";
    } else if (hasList && (step = copyRights(file.file.fd, listFd, listInfo)) != nullptr) {
    } else if (!writeAll(file.file.fd, text)) {
        step = "schreiben";
    } else if (::fsync(file.file.fd) != 0) {
        step = "auf die Platte bringen";
    } else if (placeUnderRandomName(file, pendingPrefix(list), made.name) != Placement::placed) {
        step = "benennen";
    }
    if (step != nullptr) {
        made = SetAside{};
        return step;
    }
    made.file = std::move(file.file);
    // Whole and named, only perhaps not through a power cut: it stays.
    return syncFolder(folder) ? nullptr : kFolderNotSynced;
}
