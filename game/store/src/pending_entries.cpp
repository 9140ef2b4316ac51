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

// The verdict on a file of status info (rule 7).
AsideVerdict verdictOn(const struct stat& info, const WriteTrust& trust, GroupBook& book,
                       std::size_t limit)
{
    FileSnapshot snapshot;
    snapshot.mode = info.st_mode;
    snapshot.links = info.st_nlink;
    snapshot.size = info.st_size;
    snapshot.rights.owner = info.st_uid;
    const std::span<const gid_t> groups = trustNeedsGroups(trust, info.st_uid)
                                              ? groupsOf(book, info.st_uid)
                                              : std::span<const gid_t>{};
    return judgeAside(snapshot, trust, groups, limit);
}

// Whether the file of that name in folder looks as if a save would enter
// it, by a status that opens nothing: a stranger's names cost a save no more.
bool looksEntered(int folder, const std::string& name, const WriteTrust& trust, GroupBook& book,
                  std::size_t limit)
{
    struct stat named = {};
    return statusOf(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, named) &&
           verdictOn(named, trust, book, limit) == AsideVerdict::enter;
}

// The file of that name in folder opened into file, and judged on that
// descriptor: the status of a name looked up again may be of another file.
bool openEntered(int folder, const std::string& name, const WriteTrust& trust, GroupBook& book,
                 std::size_t limit, FileDescriptor& file, struct stat& opened)
{
    file = FileDescriptor(::openat(folder, name.c_str(), kForeignReadFlags));
    return file && statusOf(file.fd, "", AT_EMPTY_PATH, opened) &&
           verdictOn(opened, trust, book, limit) == AsideVerdict::enter;
}

} // namespace

PendingRead readPending(int folder, const std::vector<std::string>& names, const WriteTrust& trust,
                        GroupBook& book, std::size_t limit)
{
    PendingRead pending;
    for (const std::string& name : names) {
        if (!looksEntered(folder, name, trust, book, limit)) {
            continue;
        }
        ++pending.trusted;
        if (pending.read.size() == kMostPendingNames) {
            ++pending.leftOut;
            continue;
        }
        FileDescriptor file;
        struct stat opened = {};
        PendingFile one{name, {}};
        if (openEntered(folder, name, trust, book, limit, file, opened) &&
            readAll(file.fd, opened.st_size, limit, one.text)) {
            pending.read.push_back(std::move(one));
        }
    }
    return pending;
}

bool wouldEnter(int folder, const std::string& name, const WriteTrust& trust, GroupBook& book,
                std::size_t limit)
{
    FileDescriptor file;
    struct stat opened = {};
    return looksEntered(folder, name, trust, book, limit) &&
           openEntered(folder, name, trust, book, limit, file, opened);
}

Step setAside(int folder, const std::string& list, int listFd, const struct stat& listInfo,
              std::string_view text, Durable durable, SetAside& made)
{
    const bool hasList = listFd >= 0;
    // Beside no list, the rights the umask gives a new file, as a first list gets.
    const mode_t mode = hasList ? S_IRUSR | S_IWUSR : 0666;
    // Without a name until whole, so that no save ever reads half of it.
    NewFile file;
    Step step = makeNewFile(folder, newFilePrefix(list), mode, WhileMade::unnamedWhereItCan, file);
    if (step == Step::done && hasList) {
        step = copyRights(file.file.fd, listFd, listInfo);
    }
    if (step == Step::done && !writeAll(file.file.fd, text)) {
        step = Step::write;
    }
    if (step == Step::done && durable == Durable::now && ::fsync(file.file.fd) != 0) {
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
    if (durable == Durable::later) {
        return Step::done;
    }
    // Whole and named, only perhaps not through a power cut: it stays.
    return syncFolder(folder) ? Step::done : Step::folderSync;
}

Step makeDurable(int folder, const SetAside& made)
{
    if (::fsync(made.file.fd) != 0) {
        return Step::sync;
    }
    return syncFolder(folder) ? Step::done : Step::folderSync;
}
