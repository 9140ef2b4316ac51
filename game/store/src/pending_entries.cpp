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

PendingRead readPending(int folder, const std::vector<std::string>& names, const WriteTrust& trust,
                        std::size_t limit, const std::vector<PassedOver>& passed)
{
    PendingRead pending;
    for (const std::string& name : names) {
        const FileDescriptor file(::openat(folder, name.c_str(), kReadFlags));
        FileSnapshot snapshot;
        if (!file || !snapshotOf(file.fd, false, snapshot)) {
            continue; // gone meanwhile, or nothing to know it by
        }
        PendingFile one{{name, snapshot.device, snapshot.inode}, {}};
        if (isPassedOver(passed, one.file)) {
            continue;
        }
        if (judgeAside(snapshot, trust, limit) == AsideVerdict::enter &&
            readAll(file.fd, snapshot.size, limit, one.text)) {
            pending.read.push_back(std::move(one));
        } else {
            pending.passedOver.push_back(std::move(one.file));
        }
    }
    return pending;
}

const char* asideStepWords(AsideStep step)
{
    switch (step) {
    case AsideStep::make:
        return "neue Datei anlegen";
    case AsideStep::rights:
        return "Rechte setzen";
    case AsideStep::write:
        return "schreiben";
    case AsideStep::sync:
        return "auf die Platte bringen";
    case AsideStep::name:
        return "benennen";
    case AsideStep::folderSync:
        return "den Ordner auf die Platte bringen";
    case AsideStep::done:
        break;
    }
    return "";
}

AsideStep setAside(int folder, const std::string& list, int listFd, const struct stat& listInfo,
                   std::string_view text, SetAside& made)
{
    const bool hasList = listFd >= 0;
    // Beside no list, the rights the umask gives a new file, as a first list gets.
    const mode_t mode = hasList ? S_IRUSR | S_IWUSR : 0666;
    // Without a name until whole and synced, so that no save ever reads half of it.
    NewFile file;
    AsideStep failed = AsideStep::done;
    if (!makeNewFile(folder, newFilePrefix(list), mode, file)) {
        failed = AsideStep::make;
    } else if (hasList && copyRights(file.file.fd, listFd, listInfo) != nullptr) {
        failed = AsideStep::rights;
    } else if (!writeAll(file.file.fd, text)) {
        failed = AsideStep::write;
    } else if (::fsync(file.file.fd) != 0) {
        failed = AsideStep::sync;
    } else if (placeUnderRandomName(file, pendingPrefix(list), made.name) != Placement::placed) {
        failed = AsideStep::name;
    }
    if (failed != AsideStep::done) {
        made = SetAside{};
        return failed;
    }
    made.file = std::move(file.file);
    // Whole and named, only perhaps not through a power cut: it stays.
    return syncFolder(folder) ? AsideStep::done : AsideStep::folderSync;
}
