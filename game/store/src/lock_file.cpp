#include "lock_file.h"

#include "beside_names.h"
#include "file_rights.h"
#include "file_snapshot.h"
#include "new_file.h"
#include "store_messages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kLockFlags = kForeignWriteFlags;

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

// The rights of a lock (rule 4) on the new file fd: the list's owner and group
// as far as the player may give them, then exactly the list's writers let in.
// Beside no list, the writers a first list would have: the classes that the
// umask (or the folder's default ACL) lets write a new file.
bool giveLockRights(int fd, const FileSnapshot* list)
{
    if (list != nullptr) {
        carryOverOwner(fd, list->rights.owner, list->rights.group);
    }
    FileSnapshot made;
    if (!snapshotOf(fd, true, made)) {
        return false;
    }
    const Rights& model = list != nullptr ? list->rights : made.rights;
    return giveRights(fd, lockRightsFor(model, made.rights.owner, made.rights.group));
}

// A new lock with its rights, synced, before it has its name, so that nobody
// holds it with other rights or finds it without them after a power cut. With
// replacing (the lock there did not fit), it takes that one's place. done, or
// the step that failed (name, with EEXIST, where another lock got there first).
Step makeLock(int folder, const std::string& listName, const FileSnapshot* list, bool replacing,
              FileDescriptor& opened)
{
    const std::string lock = lockName(listName);
    const std::string prefix = newFilePrefix(listName);
    NewFile made;
    if (makeNewFile(folder, prefix, 0666, WhileMade::unnamedWhereItCan, made) != Step::done) {
        return Step::make;
    }
    if (!giveLockRights(made.file.fd, list)) {
        return Step::rights;
    }
    if (::fsync(made.file.fd) != 0) {
        return Step::sync;
    }
    const Step step = replacing ? placeOver(made, prefix, lock) : placeNewFile(made, lock);
    if (step == Step::done) {
        opened = std::move(made.file);
    }
    return step;
}

// The lock judged on judged (an O_PATH descriptor), opened for writing through
// that descriptor, or by its name where there is no /proc, then only if the
// name still holds that file; false with errno set if not.
bool reopenForWriting(int folder, const std::string& lock, int judged, FileDescriptor& opened)
{
    opened = FileDescriptor(::open(throughProc(judged).c_str(), kLockFlags & ~O_NOFOLLOW));
    if (opened || errno != ENOENT) {
        return static_cast<bool>(opened);
    }
    opened = FileDescriptor(::openat(folder, lock.c_str(), kLockFlags));
    struct stat was = {};
    struct stat now = {};
    if (opened &&
        (::fstat(judged, &was) != 0 || ::fstat(opened.fd, &now) != 0 || !sameFile(now, was))) {
        opened.reset();
        errno = EAGAIN;
    }
    return static_cast<bool>(opened);
}

// The lock judged on judged, fitting the list or not, opened for writing, or
// put aside by a new one that fits: once held where the player may open it,
// so that no save under it is crossed by one under the new. An unfit lock
// the player cannot put aside (a sticky folder keeps another's) is used as
// it is, unless its maker is not trusted: nobody need wait for a stranger who
// may hold it for ever.
LockOpened useOrReplace(int folder, const std::string& listName, const FileSnapshot* list,
                        int judged, LockVerdict verdict, const std::string& named,
                        FileDescriptor& opened, std::FILE* errors)
{
    const std::string lock = lockName(listName);
    const bool fits = verdict == LockVerdict::use;
    if (fits && reopenForWriting(folder, lock, judged, opened)) {
        return LockOpened::yes;
    }
    if (verdict == LockVerdict::narrow && reopenForWriting(folder, lock, judged, opened)) {
        return LockOpened::toReplace;
    }
    const int error = errno;
    if (fits && error != EACCES && error != EPERM) {
        say(errors, named, Step::lock, error);
        return LockOpened::refused;
    }
    // Rights changed since it was made: a writer of the list (the player,
    // who opened it for writing or is making it) puts a lock in its place
    // that lets in exactly the list's writers.
    if (makeLock(folder, listName, list, true, opened) == Step::done) {
        return LockOpened::yes;
    }
    if (verdict == LockVerdict::untrusted) {
        return LockOpened::untrusted;
    }
    if (!fits && reopenForWriting(folder, lock, judged, opened)) {
        return LockOpened::yes;
    }
    say(errors, named, Step::lock, fits ? error : errno);
    return LockOpened::denied;
}

// A lock whose second name is a new file's (of the form .NAME.new.XXXXXX):
// its maker was killed between giving it its name and taking the temporary
// one away, where the file system cannot rename without replacing. Where
// nobody holds it, that name goes; true if one did.
bool mendSecondName(int folder, const std::string& listName, int judged)
{
    struct stat lock = {};
    if (::fstat(judged, &lock) != 0) {
        return false;
    }
    bool mended = false;
    const NamesBeside names = namesBeside(folder, listName);
    for (const std::string& name : names.unplaced) {
        struct stat named = {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(named, lock)) {
            continue;
        }
        // Its maker holds it until both names are as they should be.
        FileDescriptor held;
        if (reopenForWriting(folder, lockName(listName), judged, held) &&
            ::flock(held.fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(named, lock) && ::unlinkat(folder, name.c_str(), 0) == 0) {
            mended = true;
        }
    }
    return mended;
}

} // namespace

Taken takeLock(int folder, const std::string& listName, int lock, bool wait)
{
    if (::flock(lock, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK || errno == EINTR ? Taken::busy : Taken::failed;
    }
    // A writer may have put another lock in this one's place meanwhile.
    if (!lockStillNamed(folder, listName, lock)) {
        ::flock(lock, LOCK_UN);
        return Taken::moved;
    }
    return Taken::yes;
}

Step replaceLock(int folder, const std::string& listName, const FileSnapshot* list,
                 FileDescriptor& made)
{
    return makeLock(folder, listName, list, true, made);
}

bool markEntriesWaiting(int lock)
{
    return ::pwrite(lock, "w", 1, 0) == 1;
}

bool clearEntriesWaiting(int lock)
{
    return ::ftruncate(lock, 0) == 0;
}

bool entriesMayWait(int folder, const std::string& listName)
{
    struct stat lock = {};
    return ::fstatat(folder, lockName(listName).c_str(), &lock, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(lock.st_mode) && lock.st_size > 0;
}

bool lockStillNamed(int folder, const std::string& listName, int lock)
{
    struct stat held = {};
    struct stat named = {};
    return ::fstat(lock, &held) == 0 &&
           ::fstatat(folder, lockName(listName).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(held, named);
}

void sayUntrustedLock(const std::string& path, const std::string& lock, uid_t owner,
                      std::FILE* errors)
{
    say(errors, path + ": " + lock,
        ("gehoert " + userName(owner) +
         ", dem hier nicht vertraut wird; die Sperre wird nicht "
         "benutzt")
            .c_str());
}

LockOpened openLock(int folder, const std::string& listName, const FileSnapshot* list,
                    const WriteTrust& trust, GroupBook& book, const StoreWaits& waits,
                    const std::string& path, FileDescriptor& opened, uid_t& owner,
                    std::FILE* errors)
{
    const std::string lock = lockName(listName);
    const std::string named = path + ": " + lock;
    for (int look = 0; look < waits.lockLooks; ++look) {
        // Judged on a descriptor of the lock itself, which is then reopened
        // for writing: no name is looked up between the two.
        const FileDescriptor found(::openat(folder, lock.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found && errno == ENOENT) {
            const Step step = makeLock(folder, listName, list, false, opened);
            if (step == Step::done) {
                return LockOpened::yes;
            }
            if (step == Step::name && errno == EEXIST) {
                continue; // another game's lock got there first
            }
            sayFailed(errors, named, "kann nicht angelegt werden", step, errno);
            return LockOpened::refused;
        }
        FileSnapshot ofLock;
        if (!found || !snapshotOf(found.fd, true, ofLock)) {
            say(errors, named, Step::lock, errno);
            return LockOpened::refused;
        }
        // Only those whose groups change the answer are looked up.
        std::vector<uid_t> users;
        if (list != nullptr) {
            users = usersWhoseGroupsMatter(ofLock.rights, list->rights);
        }
        if (trustNeedsGroups(trust, ofLock.rights.owner) &&
            std::ranges::find(users, ofLock.rights.owner) == users.end()) {
            users.push_back(ofLock.rights.owner);
        }
        const LockVerdict verdict = judgeLock(ofLock, trust, groupsOfAll(book, users));
        switch (verdict) {
        case LockVerdict::link:
            say(errors, named, "ist ein symbolischer Link; die Sperre wird nicht benutzt");
            return LockOpened::refused;
        case LockVerdict::notRegular:
            say(errors, named, Step::notRegular, 0);
            return LockOpened::refused;
        case LockVerdict::severalNames:
            // Where the file system cannot rename without replacing, a new
            // lock has two names for a moment, and a killed maker leaves
            // both; a network or FUSE file system may show the count late.
            if (mendSecondName(folder, listName, found.fd)) {
                continue;
            }
            if (look + 1 < waits.lockLooks) {
                std::this_thread::sleep_for(waits.lockLookPause);
                continue;
            }
            say(errors, named, "hat mehrere harte Links; die Sperre wird nicht benutzt");
            return LockOpened::refused;
        case LockVerdict::untrusted:
            owner = ofLock.rights.owner;
            // Beside no list, its maker may be just putting the first list
            // in place; beside one, its maker may no longer write it.
            if (list == nullptr) {
                return LockOpened::untrusted;
            }
            break;
        case LockVerdict::unfit:
        case LockVerdict::narrow:
        case LockVerdict::use:
            break;
        }
        owner = ofLock.rights.owner;
        return useOrReplace(folder, listName, list, found.fd, verdict, named, opened, errors);
    }
    say(errors, named, Step::lock, EAGAIN);
    return LockOpened::refused;
}
