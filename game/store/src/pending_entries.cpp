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

// A file beside the list, opened and judged (rule 7).
struct Judged {
    FileDescriptor file;
    PassedOver which;
    off_t size = 0;
    bool passedBefore = false; // in the lock's record
    bool enters = false;       // a save enters it
};

// The file of that name in folder as a save judges it; false where it is
// gone meanwhile, or there is nothing to know it by. One the player may not
// read is known by a descriptor that only names it, and never entered.
bool judge(int folder, const std::string& name, const WriteTrust& trust, std::size_t limit,
           const std::vector<PassedOver>& passed, Judged& judged)
{
    judged.file = FileDescriptor(::openat(folder, name.c_str(), kForeignReadFlags));
    FileDescriptor named;
    if (!judged.file && errno != ENOENT) {
        named = FileDescriptor(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    FileSnapshot snapshot;
    if ((!judged.file && !named) ||
        !snapshotOf(judged.file ? judged.file.fd : named.fd, false, snapshot)) {
        return false;
    }
    judged.which = {name, snapshot.device, snapshot.inode};
    judged.size = snapshot.size;
    judged.passedBefore = isPassedOver(passed, judged.which);
    judged.enters = judged.file && !judged.passedBefore &&
                    judgeAside(snapshot, trust, limit) == AsideVerdict::enter;
    return true;
}

} // namespace

PendingRead readPending(int folder, const std::vector<std::string>& names, const WriteTrust& trust,
                        std::size_t limit, const std::vector<PassedOver>& passed)
{
    PendingRead pending;
    for (const std::string& name : names) {
        Judged judged;
        if (!judge(folder, name, trust, limit, passed, judged)) {
            continue;
        }
        if (judged.passedBefore) {
            pending.stillPassedOver.push_back(std::move(judged.which));
            continue;
        }
        PendingFile one{std::move(judged.which), {}};
        if (judged.enters && readAll(judged.file.fd, judged.size, limit, one.text)) {
            pending.read.push_back(std::move(one));
        } else {
            pending.passedOver.push_back(std::move(one.file));
        }
    }
    return pending;
}

bool wouldEnter(int folder, const std::string& name, const WriteTrust& trust, std::size_t limit,
                const std::vector<PassedOver>& passed)
{
    Judged judged;
    return judge(folder, name, trust, limit, passed, judged) && judged.enters;
}

Step setAside(int folder, const std::string& list, int listFd, const struct stat& listInfo,
              std::string_view text, SetAside& made)
{
    const bool hasList = listFd >= 0;
    // Beside no list, the rights the umask gives a new file, as a first list gets.
    const mode_t mode = hasList ? S_IRUSR | S_IWUSR : 0666;
    // Without a name until whole and synced, so that no save ever reads half of it.
    NewFile file;
    Step step = makeNewFile(folder, newFilePrefix(list), mode, WhileMade::unnamedWhereItCan, file);
    if (step == Step::done && hasList) {
        step = copyRights(file.file.fd, listFd, listInfo);
    }
    if (step == Step::done && !writeAll(file.file.fd, text)) {
        step = Step::write;
    }
    if (step == Step::done && ::fsync(file.file.fd) != 0) {
        step = Step::sync;
    }
    if (step == Step::done) {
        step = placeUnderRandomName(file, pendingPrefix(list), made.name);
    }
    if (step != Step::done) {
        made = SetAside{};
        return step;
    }
    made.file = std::move(file.file);
    // Whole and named, only perhaps not through a power cut: it stays.
    return syncFolder(folder) ? Step::done : Step::folderSync;
}
