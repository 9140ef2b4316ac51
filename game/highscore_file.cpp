#include "highscore_file.h"

#include "highscore_format.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Every open of a file that someone else may have put there: O_NONBLOCK
// keeps a FIFO from stalling the game, O_NOFOLLOW a link from redirecting it,
// and a terminal is never made the game's own.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// What stops a game from a terminal or at a session's end; a save holds them
// back, and the first four end a wait for the lock.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How often a waiter looks at the lock without a wake-up from the kernel: a
// game on another machine of a network folder releases it unseen.
constexpr std::chrono::milliseconds kLockRecheck{100};
constexpr std::chrono::milliseconds kLockRecheckUnwatched{20};

constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A pending file holds one entry and the header, so a long name at most.
constexpr std::size_t kMaxPendingFile = 2 * (kMaxHighscoreLineBytes + 2);

void say(std::FILE* errors, const std::string& path, const char* what, int error = 0)
{
    if (error != 0) {
        std::fprintf(errors, "%s: %s: %s\n", path.c_str(), what, std::strerror(error));
    } else {
        std::fprintf(errors, "%s: %s\n", path.c_str(), what);
    }
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameTimes(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Names beside the list: a leading dot keeps them out of plain listings, and
// the infix out of reach of any name a player would give a file of theirs.
std::string temporaryPrefix(const std::string& name)
{
    return "." + name + ".tmp.";
}
std::string pendingPrefix(const std::string& name)
{
    return "." + name + ".pending.";
}
std::string lockName(const std::string& name)
{
    return "." + name + ".lock";
}

bool hasRandomSuffix(std::string_view name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    return name.find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

// prefix and kRandomLength random characters, or empty if there is no entropy.
std::string randomName(const std::string& prefix)
{
    std::array<unsigned char, kRandomLength> random{};
    if (::getentropy(random.data(), random.size()) != 0) {
        return {};
    }
    std::string name = prefix;
    for (const unsigned char byte : random) {
        name += kRandomAlphabet[byte % kRandomAlphabet.size()];
    }
    return name;
}

// Up to limit bytes of fd, a file of size bytes when it was looked at: one
// byte more than that is room enough to see its end without growing.
bool readAll(int fd, off_t size, std::size_t limit, std::string& text)
{
    text.assign(std::min(limit, static_cast<std::size_t>(std::max<off_t>(size, 0)) + 1), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() >= limit) {
                break;
            }
            // A file that grew meanwhile: double the buffer each time.
            text.resize(std::min(limit, std::max<std::size_t>(2 * text.size(), 4096)));
        }
        ssize_t got = 0;
        do {
            got = ::read(fd, text.data() + filled, text.size() - filled);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            text.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return true;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Where a path leads: the folder of the file itself, every symlink resolved,
// and the file's name in it.
struct Location {
    FileDescriptor folder;
    std::string name;
    bool throughLink = false;
};

// The kernel's rule for links in shared folders, in every folder: a link is
// followed only if the player, root or the folder's owner made it, so nobody
// else can point a player's save at a file of the player's.
bool mayFollow(const struct stat& link, int folder)
{
    struct stat in {};
    return link.st_uid == ::geteuid() || link.st_uid == 0 ||
           (::fstat(folder, &in) == 0 && link.st_uid == in.st_uid);
}

std::deque<std::string> partsOf(std::string_view path)
{
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = std::min(path.find('/'), path.size());
        if (slash > 0) {
            parts.emplace_back(path.substr(0, slash));
        }
        path.remove_prefix(std::min(slash + 1, path.size()));
    }
    return parts;
}

std::string readLink(int folder, const std::string& name)
{
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (got < 0) {
            return {};
        }
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Puts the parts of the link name in where.folder before parts, where the
// kernel's rule for shared folders lets it be followed; false (said) if not.
bool followLink(const std::string& path, const std::string& name, const struct stat& info,
                Location& where, std::deque<std::string>& parts, int& links, std::FILE* errors)
{
    if (!mayFollow(info, where.folder.fd)) {
        say(errors, path,
            "fuehrt ueber einen symbolischen Link, den ein anderer Benutzer angelegt hat; "
            "ihm wird nicht gefolgt");
        return false;
    }
    const std::string target = readLink(where.folder.fd, name);
    if (target.empty() || ++links > kMostLinks) {
        say(errors, path, "kann nicht aufgeloest werden", target.empty() ? errno : ELOOP);
        return false;
    }
    where.throughLink = true;
    std::deque<std::string> more = partsOf(target);
    parts.insert(parts.begin(), more.begin(), more.end());
    if (target.front() == '/') {
        where.folder = FileDescriptor(::open("/", kFolderFlags));
    }
    if (parts.empty()) { // a link to "/"
        say(errors, path, "ist keine gewoehnliche Datei");
        return false;
    }
    return true;
}

// Walks path one name at a time from the working folder (or /), so no folder
// above it needs to be searchable and no length limit applies but the file
// system's; false (said) for a link it may not follow or one that leads
// nowhere.
bool locate(const std::string& path, Location& where, std::FILE* errors)
{
    std::deque<std::string> parts = partsOf(path);
    if (parts.empty() || path.back() == '/') {
        say(errors, path, "ist kein Dateiname");
        return false;
    }
    where.folder = FileDescriptor(::open(path.front() == '/' ? "/" : ".", kFolderFlags));
    int links = 0;
    while (where.folder) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "." && !parts.empty()) {
            continue;
        }
        struct stat info {};
        if (::fstatat(where.folder.fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && parts.empty()) {
                where.name = std::move(part);
                if (where.throughLink) {
                    say(errors, path,
                        "ist ein symbolischer Link auf eine Datei, die es nicht gibt");
                    return false;
                }
                return true;
            }
            say(errors, path, "kann nicht aufgeloest werden", errno);
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            if (!followLink(path, part, info, where, parts, links, errors)) {
                return false;
            }
        } else if (parts.empty()) {
            where.name = std::move(part);
            return true;
        } else if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW: a folder swapped for a link since it was looked at is refused.
            where.folder =
                FileDescriptor(::openat(where.folder.fd, part.c_str(), kFolderFlags | O_NOFOLLOW));
        } else {
            say(errors, path, "kann nicht aufgeloest werden", ENOTDIR);
            return false;
        }
    }
    say(errors, path, "der Ordner kann nicht geoeffnet werden", errno);
    return false;
}

// The list's file at where, opened for reading; missing if there is none.
FileText readList(const std::string& path, int folder, const std::string& name,
                  FileDescriptor& file, std::FILE* errors)
{
    FileText result;
    file = FileDescriptor(::openat(folder, name.c_str(), kReadFlags));
    struct stat info {};
    if (!file) {
        if (errno == ENOENT) {
            result.state = FileState::missing;
        } else if (errno == ELOOP) {
            say(errors, path, "wurde gerade durch einen symbolischen Link ersetzt");
        } else {
            say(errors, path, "kann nicht geoeffnet werden", errno);
        }
        return result;
    }
    if (::fstat(file.fd, &info) != 0) {
        say(errors, path, "kann nicht gelesen werden", errno);
    } else if (!S_ISREG(info.st_mode)) {
        say(errors, path, "ist keine gewoehnliche Datei");
    } else if (!readAll(file.fd, info.st_size, kMaxHighscoreTextBytes, result.text)) {
        say(errors, path, "Lesefehler", errno);
    } else {
        result.state = FileState::read;
        result.info = info;
    }
    return result;
}

// The names a save gives files beside the list, of exactly their form, by
// kind; none where the player may not list the folder.
struct NamesBeside {
    std::vector<std::string> temporary;
    std::vector<std::string> pending; // sorted
};

NamesBeside namesBeside(int at, const std::string& name)
{
    NamesBeside names;
    struct CloseFolder {
        void operator()(DIR* folder) const
        {
            ::closedir(folder);
        }
    };
    const int listing = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::unique_ptr<DIR, CloseFolder> folder(listing >= 0 ? ::fdopendir(listing) : nullptr);
    if (!folder) {
        if (listing >= 0) {
            ::close(listing);
        }
        return names;
    }
    const std::string temporary = temporaryPrefix(name);
    const std::string pending = pendingPrefix(name);
    while (const dirent* entry = ::readdir(folder.get())) {
        if (hasRandomSuffix(entry->d_name, temporary)) {
            names.temporary.emplace_back(entry->d_name);
        } else if (hasRandomSuffix(entry->d_name, pending)) {
            names.pending.emplace_back(entry->d_name);
        }
    }
    std::sort(names.pending.begin(), names.pending.end());
    return names;
}

// What an ACL says of one user's writing, entry class by class (-1: no such
// entry applies to them).
struct AclWrites {
    int owner = -1;
    int user = -1;
    int group = -1;
    int others = 0;
    bool mask = true;
};

// The entry's say in w for uid, known to belong to gid, of a file of info.
void noteEntry(acl_entry_t entry, uid_t uid, gid_t gid, const struct stat& info, AclWrites& w)
{
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    acl_permset_t permissions = nullptr;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) {
        return;
    }
    const int writes = acl_get_perm(permissions, ACL_WRITE) == 1 ? 1 : 0;
    id_t qualified = static_cast<id_t>(-1);
    if (tag == ACL_USER || tag == ACL_GROUP) {
        auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
        if (qualifier != nullptr) {
            qualified = *qualifier;
            acl_free(qualifier);
        }
    }
    if (tag == ACL_USER_OBJ && uid == info.st_uid) {
        w.owner = writes;
    } else if (tag == ACL_USER && qualified == uid) {
        w.user = writes;
    } else if ((tag == ACL_GROUP_OBJ && gid == info.st_gid) ||
               (tag == ACL_GROUP && qualified == gid)) {
        w.group = std::max(w.group, writes);
    } else if (tag == ACL_OTHER) {
        w.others = writes;
    } else if (tag == ACL_MASK) {
        w.mask = writes == 1;
    }
}

// Whether the user uid, known to belong to group gid, may write the list of
// info (open as fd): its ACL where it has one, else its permission bits.
bool mayWrite(uid_t uid, gid_t gid, const struct stat& info, int fd)
{
    if (uid == 0) {
        return true;
    }
    const acl_t acl = acl_get_fd(fd);
    if (acl == nullptr || acl_equiv_mode(acl, nullptr) == 0) {
        if (acl != nullptr) {
            acl_free(acl);
        }
        const mode_t bit = uid == info.st_uid ? S_IWUSR : gid == info.st_gid ? S_IWGRP : S_IWOTH;
        return (info.st_mode & bit) != 0;
    }
    AclWrites w;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        noteEntry(entry, uid, gid, info, w);
    }
    acl_free(acl);
    // The order the kernel checks an ACL in: owner, named user, groups, others.
    if (w.owner >= 0) {
        return w.owner == 1;
    }
    if (w.user >= 0) {
        return w.user == 1 && w.mask;
    }
    if (w.group >= 0) {
        return w.group == 1 && w.mask;
    }
    return w.others == 1;
}

// The pending files of those names that hold no more than an entry and that
// someone who may write the list made (its group on them shows the maker
// belongs to it); the others stay, and are neither read nor entered, so no
// one can put into a list what they may not write into it.
std::vector<PendingFile> readPending(int at, const std::vector<std::string>& names,
                                     const FileText& list, int listFd)
{
    std::vector<PendingFile> pending;
    for (const std::string& name : names) {
        const FileDescriptor file(::openat(at, name.c_str(), kReadFlags));
        struct stat info {};
        PendingFile one{name, {}};
        if (file && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::size_t>(info.st_size) <= kMaxPendingFile &&
            (list.state != FileState::read ||
             mayWrite(info.st_uid, info.st_gid, list.info, listFd)) &&
            readAll(file.fd, info.st_size, kMaxPendingFile, one.text)) {
            pending.push_back(std::move(one));
        }
    }
    return pending;
}

// The list's bits for the lock: read and write for whoever may write the
// list, nothing for whoever may only read it, so no reader can hold it.
mode_t lockModeFor(mode_t list)
{
    mode_t mode = 0;
    for (const mode_t write : std::array<mode_t, 3>{S_IWUSR, S_IWGRP, S_IWOTH}) {
        if ((list & write) != 0) {
            mode |= write | (write << 1); // the read bit sits just above
        }
    }
    return mode;
}

// The owner and group of old on the new file fd, as far as the player may give
// them away; the permissions after, since a change of owner may clear some.
void carryOverOwner(int fd, const struct stat& old)
{
    struct stat made {};
    if (::fstat(fd, &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid) {
        return;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
        return;
    }
    // Then the group alone, if the player belongs to it; failing that, the
    // new file is the player's, with the old permissions.
    const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(groupKept);
}

// A list shared by ACL that a player who could not give it back to its owner
// replaced is the player's now, and the ACL's owner entry theirs: the old
// owner keeps their rights as a named entry, under the ACL's mask as the
// players it was shared with are. False if the ACL cannot be changed.
bool keepOldOwnersRights(int fd, const struct stat& old)
{
    struct stat made {};
    if (::fstat(fd, &made) != 0 || made.st_uid == old.st_uid) {
        return true;
    }
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr || acl_equiv_mode(acl, nullptr) == 0) {
        if (acl != nullptr) {
            acl_free(acl);
        }
        return true; // no ACL: the bits said the rights, and say them still
    }
    acl_entry_t owner = nullptr;
    acl_entry_t named = nullptr;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type(entry, &tag);
        if (tag == ACL_USER_OBJ) {
            owner = entry;
        } else if (tag == ACL_USER) {
            auto* qualifier = static_cast<uid_t*>(acl_get_qualifier(entry));
            if (qualifier != nullptr && *qualifier == old.st_uid) {
                named = entry;
            }
            acl_free(qualifier);
        }
    }
    acl_permset_t rights = nullptr;
    bool kept = owner != nullptr && acl_get_permset(owner, &rights) == 0 &&
                (named != nullptr ||
                 (acl_create_entry(&acl, &named) == 0 && acl_set_tag_type(named, ACL_USER) == 0 &&
                  acl_set_qualifier(named, &old.st_uid) == 0)) &&
                acl_set_permset(named, rights) == 0 && acl_set_fd(fd, acl) == 0;
    acl_free(acl);
    return kept;
}

// The lock file's rights follow the list's, where the player owns the lock.
void matchLockToList(const HighscoreUpdate& update, int list, const struct stat& listInfo)
{
    struct stat lock {};
    if (::fstat(update.lock.fd, &lock) != 0 || lock.st_uid != ::geteuid()) {
        return;
    }
    carryOverOwner(update.lock.fd, listInfo);
    if (list >= 0 && perm_copy_fd(nullptr, list, nullptr, update.lock.fd, nullptr) == 0) {
        static_cast<void>(keepOldOwnersRights(update.lock.fd, listInfo));
    }
    static_cast<void>(::fchmod(update.lock.fd, lockModeFor(listInfo.st_mode)));
}

// The lock's rights follow the list's (open as list) where they differ.
void keepLockWithList(const HighscoreUpdate& update, int list, const struct stat& listInfo)
{
    struct stat lock {};
    if (::fstat(update.lock.fd, &lock) == 0 &&
        (lock.st_mode & 0777) != lockModeFor(listInfo.st_mode)) {
        matchLockToList(update, list, listInfo);
    }
}

// A regular file with one name that the player may write and replace, or
// false (said).
bool checkReplaceable(const HighscoreUpdate& update, const struct stat& list, std::FILE* errors)
{
    if (!S_ISREG(list.st_mode)) {
        say(errors, update.path, "ist keine gewoehnliche Datei");
        return false;
    }
    if (list.st_nlink > 1) {
        say(errors, update.path,
            "hat mehrere harte Links; eine neue Liste wuerde sie voneinander trennen");
        return false;
    }
    if (::faccessat(update.folder.fd, update.name.c_str(), W_OK, AT_EACCESS) != 0) {
        say(errors, update.path, "darf nicht geschrieben werden", errno);
        return false;
    }
    // In a sticky folder only the list's owner, the folder's and root may
    // rename over it; said now, before anything is written.
    struct stat folder {};
    const uid_t player = ::geteuid();
    if (::fstat(update.folder.fd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && player != 0 &&
        list.st_uid != player && folder.st_uid != player) {
        say(errors, update.path,
            "liegt in einem Ordner mit Sticky-Bit und gehoert einem anderen Benutzer; nur er "
            "darf die Liste dort ersetzen");
        return false;
    }
    return true;
}

// Opens the lock file, creating it if there is none, for writing: a network
// file system's lock manager grants an exclusive lock only on such a one.
enum class LockOpened { yes, denied, failed };

LockOpened openLock(HighscoreUpdate& update, std::FILE* errors)
{
    const std::string name = lockName(update.name);
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    for (int attempt = 0; attempt < 3 && !update.lock; ++attempt) {
        update.lock = FileDescriptor(::openat(update.folder.fd, name.c_str(), flags));
        if (!update.lock && errno == ENOENT) {
            // Without the lock's rights yet: nobody may hold it before it has them.
            update.lock = FileDescriptor(::openat(update.folder.fd, name.c_str(),
                                                  flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
            if (update.lock && update.list.st_nlink > 0) {
                const FileDescriptor list(
                    ::openat(update.folder.fd, update.name.c_str(), kReadFlags));
                matchLockToList(update, list.fd, update.list);
            }
        }
        if (!update.lock && errno != ENOENT && errno != EEXIST) {
            break;
        }
    }
    struct stat info {};
    if (!update.lock) {
        const int error = errno;
        say(errors, update.path + ": " + name, "kann nicht gesperrt werden", error);
        // Rights the lock kept from before the list's were changed: the
        // entry can still wait beside the list for its owner's next save.
        return error == EACCES || error == EPERM ? LockOpened::denied : LockOpened::failed;
    }
    if (::fstat(update.lock.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        say(errors, update.path + ": " + name, "ist keine gewoehnliche Datei");
        return LockOpened::failed;
    }
    return LockOpened::yes;
}

bool stopSignalPending()
{
    sigset_t pending{};
    if (sigpending(&pending) != 0) {
        return false;
    }
    return std::ranges::any_of(kEndingSignals,
                               [&](int signal) { return sigismember(&pending, signal) == 1; });
}

// What shows that the queue moves: the lock's times, which every holder
// touches, and the list itself.
struct Movement {
    struct timespec lockChanged {};
    struct stat list {};
};

Movement movementOf(const HighscoreUpdate& update)
{
    Movement now;
    struct stat lock {};
    if (::fstat(update.lock.fd, &lock) == 0) {
        now.lockChanged = lock.st_ctim;
    }
    if (::fstatat(update.folder.fd, update.name.c_str(), &now.list, AT_SYMLINK_NOFOLLOW) != 0) {
        now.list = {};
    }
    return now;
}

bool moved(const Movement& before, const Movement& now)
{
    return !sameTimes(before.lockChanged, now.lockChanged) || !sameFile(before.list, now.list) ||
           !sameTimes(before.list.st_ctim, now.list.st_ctim);
}

enum class Waited { locked, busy, failed };

// Waits in the kernel for the lock: woken when a holder closes the lock file
// or a stop signal is pending, and every kLockRecheck for what it cannot see.
Waited waitForLock(HighscoreUpdate& update, std::chrono::milliseconds quietWait, std::FILE* errors)
{
    // Mostly free: nothing to wait with then.
    if (::flock(update.lock.fd, LOCK_EX | LOCK_NB) == 0) {
        return Waited::locked;
    }
    using Clock = std::chrono::steady_clock;
    sigset_t ending{};
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) {
        sigaddset(&ending, signal);
    }
    const FileDescriptor stops(::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
    const FileDescriptor changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const bool watched =
        changes &&
        ::inotify_add_watch(changes.fd, ("/proc/self/fd/" + std::to_string(update.lock.fd)).c_str(),
                            IN_CLOSE_WRITE | IN_ATTRIB) >= 0;
    // Ctrl-Z suspends a waiting game: it holds nothing yet.
    sigset_t waitMask{};
    sigprocmask(SIG_BLOCK, nullptr, &waitMask);
    if (sigismember(&update.held.previous, SIGTSTP) == 0) {
        sigdelset(&waitMask, SIGTSTP);
    }
    Movement seen = movementOf(update);
    auto deadline = Clock::now() + quietWait;
    bool saidBusy = false;
    for (;;) {
        if (::flock(update.lock.fd, LOCK_EX | LOCK_NB) == 0) {
            return Waited::locked;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            say(errors, update.path, "kann nicht gesperrt werden", errno);
            return Waited::failed;
        }
        if (!saidBusy) {
            say(errors, update.path, "wird gerade von einem anderen Spiel benutzt; warte");
            std::fflush(errors);
            saidBusy = true;
        }
        if (stopSignalPending()) {
            say(errors, update.path, "Warten abgebrochen");
            return Waited::busy;
        }
        const auto now = Clock::now();
        if (const Movement current = movementOf(update); moved(seen, current)) {
            seen = current;
            deadline = now + quietWait;
        }
        if (now >= deadline) {
            std::fprintf(errors,
                         "%s: seit %g Sekunden keine Bewegung, immer noch belegt; gebe auf\n",
                         update.path.c_str(), std::chrono::duration<double>(quietWait).count());
            return Waited::busy;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        const auto nap = std::min<std::chrono::nanoseconds>(left, watched ? kLockRecheck
                                                                          : kLockRecheckUnwatched);
        const struct timespec timeout = {static_cast<time_t>(nap.count() / 1000000000),
                                         static_cast<long>(nap.count() % 1000000000)};
        std::array<pollfd, 2> wake{{{changes.fd, POLLIN, 0}, {stops.fd, POLLIN, 0}}};
        if (::ppoll(wake.data(), wake.size(), &timeout, &waitMask) > 0 && wake[0].revents != 0) {
            std::array<char, 4096> events{};
            while (::read(changes.fd, events.data(), events.size()) > 0) {
            }
        }
    }
}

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
// a first list gets the rights the player's umask gives a new file.
bool createTemporary(int folder, const std::string& prefix, bool firstList,
                     TemporaryFile& temporary)
{
    const mode_t mode = firstList ? 0666 : S_IRUSR | S_IWUSR;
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

// The old list's rights on the new file: owner and group as far as the
// player may, then permission bits and ACL, then the other extended
// attributes; the step that failed, or null.
const char* carryOverRights(int fd, int old, const struct stat& oldInfo)
{
    carryOverOwner(fd, oldInfo);
    if (perm_copy_fd(nullptr, old, nullptr, fd, nullptr) != 0 ||
        !keepOldOwnersRights(fd, oldInfo)) {
        return "Rechte setzen";
    }
    if (attr_copy_fd(nullptr, old, nullptr, fd, nullptr, nullptr) != 0) {
        return "erweiterte Attribute uebernehmen";
    }
    return nullptr;
}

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

bool renameUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

enum class Placed { yes, replacedMeanwhile, failed };

// Renames the new file over the list the update read, never over another:
// only a game that ignores the lock (an older version) puts one there
// meanwhile, and its list stays. An exchange checks what it took the place
// of; a file system without exchanges is checked just before the rename.
Placed putInPlace(const HighscoreUpdate& update, TemporaryFile& temporary, bool hadList)
{
    const int folder = update.folder.fd;
    const char* from = temporary.name.c_str();
    const char* to = update.name.c_str();
    if (::renameat2(folder, from, folder, to, hadList ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
        if (!hadList) {
            temporary.renamed = true;
            return Placed::yes;
        }
        struct stat old {};
        if (::fstatat(folder, from, &old, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(old, update.list)) {
            // The old list has the temporary name now.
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
    struct stat now {};
    const bool present = ::fstatat(folder, to, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (present != hadList || (hadList && !sameFile(now, update.list))) {
        return Placed::replacedMeanwhile;
    }
    if (::renameat(folder, from, folder, to) != 0) {
        return Placed::failed;
    }
    temporary.renamed = true;
    return Placed::yes;
}

bool syncFolder(int folder)
{
    const FileDescriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened && ::fsync(opened.fd) == 0;
}

} // namespace

HeldStopSignals::HeldStopSignals()
{
    sigset_t held{};
    sigemptyset(&held);
    for (const int signal : kEndingSignals) {
        sigaddset(&held, signal);
    }
    sigaddset(&held, SIGTSTP);
    sigprocmask(SIG_BLOCK, &held, &previous);
}

HeldStopSignals::~HeldStopSignals()
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

HighscoreFiles readHighscoreFiles(const char* path, std::FILE* errors)
{
    HighscoreFiles files;
    Location where;
    if (!locate(path, where, errors)) {
        return files;
    }
    FileDescriptor list;
    files.list = readList(path, where.folder.fd, where.name, list, errors);
    files.list.throughLink = where.throughLink;
    if (files.list.state != FileState::failed) {
        files.pending = readPending(
            where.folder.fd, namesBeside(where.folder.fd, where.name).pending, files.list, list.fd);
    }
    return files;
}

std::unique_ptr<HighscoreUpdate>
beginHighscoreUpdate(const char* path, std::chrono::milliseconds quietWait, std::FILE* errors)
{
    auto update = std::make_unique<HighscoreUpdate>();
    update->path = path;
    Location where;
    if (!locate(update->path, where, errors)) {
        return update;
    }
    update->folder = std::move(where.folder);
    update->name = std::move(where.name);
    update->throughLink = where.throughLink;
    // Checked before the wait for a plain message, and again under the lock.
    if (::fstatat(update->folder.fd, update->name.c_str(), &update->list, AT_SYMLINK_NOFOLLOW) !=
        0) {
        if (errno != ENOENT) {
            say(errors, update->path, "kann nicht gelesen werden", errno);
            return update;
        }
        update->list = {};
    } else if (!checkReplaceable(*update, update->list, errors)) {
        return update;
    }
    switch (openLock(*update, errors)) {
    case LockOpened::yes:
        break;
    case LockOpened::denied:
        update->state = UpdateState::busy;
        return update;
    case LockOpened::failed:
        return update;
    }
    switch (waitForLock(*update, quietWait, errors)) {
    case Waited::locked:
        break;
    case Waited::busy:
        update->state = UpdateState::busy;
        return update;
    case Waited::failed:
        return update;
    }
    // Waiters see the lock change hands by its times.
    static_cast<void>(::futimens(update->lock.fd, nullptr));
    // New files that games killed while saving left: every maker held the lock.
    const NamesBeside beside = namesBeside(update->folder.fd, update->name);
    for (const std::string& stale : beside.temporary) {
        ::unlinkat(update->folder.fd, stale.c_str(), 0);
    }
    // Read again under the lock: the list as others saved it while this game waited.
    update->read.list =
        readList(update->path, update->folder.fd, update->name, update->listFile, errors);
    update->read.list.throughLink = update->throughLink;
    switch (update->read.list.state) {
    case FileState::failed:
        return update;
    case FileState::missing:
        update->list = {};
        update->listFile = FileDescriptor();
        break;
    case FileState::read:
        if (::fstat(update->listFile.fd, &update->list) != 0) {
            say(errors, update->path, "kann nicht gelesen werden", errno);
            return update;
        }
        if (!checkReplaceable(*update, update->list, errors)) {
            return update;
        }
        keepLockWithList(*update, update->listFile.fd, update->list);
        break;
    }
    update->read.pending =
        readPending(update->folder.fd, beside.pending, update->read.list, update->listFile.fd);
    update->state = UpdateState::locked;
    return update;
}

Replaced commitHighscoreUpdate(HighscoreUpdate& update, std::string_view text,
                               const std::vector<std::string>& merged, std::FILE* errors)
{
    const bool hadList = update.read.list.state == FileState::read;
    Replaced result = Replaced::yes;
    // An unchanged list is left as it is: no new file, no sync.
    if (!hadList || text != update.read.list.text) {
        const char* step = nullptr;
        int error = 0;
        TemporaryFile temporary;
        if (!createTemporary(update.folder.fd, temporaryPrefix(update.name), !hadList, temporary)) {
            step = "neue Datei anlegen";
        } else if (hadList && (step = carryOverRights(temporary.file.fd, update.listFile.fd,
                                                      update.list)) != nullptr) {
        } else if (!writeAll(temporary.file.fd, text)) {
            step = "schreiben";
        } else if (::fsync(temporary.file.fd) != 0) {
            step = "auf die Platte bringen";
        } else if (::close(std::exchange(temporary.file.fd, -1)) != 0) {
            step = "schliessen";
        } else if (const Placed placed = putInPlace(update, temporary, hadList);
                   placed != Placed::yes) {
            step = placed == Placed::replacedMeanwhile
                       ? "die Liste wurde waehrenddessen ohne Sperre ersetzt"
                       : "umbenennen";
            if (placed == Placed::replacedMeanwhile) {
                errno = EBUSY;
            }
        }
        error = errno;
        if (step != nullptr) {
            std::fprintf(errors, "%s: Speichern fehlgeschlagen (%s: %s); %s\n", update.path.c_str(),
                         step, std::strerror(error),
                         hadList ? "die bisherige Datei bleibt unveraendert"
                                 : "es bleibt bei keiner Datei");
            return Replaced::no;
        }
        // The rename itself lasts through a power cut only once the folder is synced.
        if (!syncFolder(update.folder.fd)) {
            std::fprintf(errors,
                         "%s: gespeichert, aber noch nicht sicher auf der Platte: der Ordner "
                         "laesst sich nicht sichern: %s\n",
                         update.path.c_str(), std::strerror(errno));
            result = Replaced::notDurable;
        }
        // A first list's rights came from the umask; an old one's the lock has already.
        if (!hadList) {
            const FileDescriptor list(::openat(update.folder.fd, update.name.c_str(), kReadFlags));
            struct stat listInfo {};
            if (list && ::fstat(list.fd, &listInfo) == 0) {
                keepLockWithList(update, list.fd, listInfo);
            }
        }
    }
    // Only now that their entries are in the list, or could not rank there.
    for (const std::string& name : merged) {
        ::unlinkat(update.folder.fd, name.c_str(), 0);
    }
    return result;
}

std::string setEntryAside(HighscoreUpdate& update, std::string_view text, std::FILE* errors)
{
    const char* step = nullptr;
    std::string name;
    const FileDescriptor list(::openat(update.folder.fd, update.name.c_str(), kReadFlags));
    struct stat listInfo {};
    const bool hasList = list && ::fstat(list.fd, &listInfo) == 0 && S_ISREG(listInfo.st_mode);
    // Unnamed until whole and synced, so that no save ever reads half of it.
    FileDescriptor file(::openat(update.folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                 hasList ? S_IRUSR | S_IWUSR : 0666));
    const bool unnamed = static_cast<bool>(file);
    if (!unnamed) {
        // A file system without unnamed files: a merge takes only whole ones.
        name = randomName(pendingPrefix(update.name));
        file = FileDescriptor(::openat(update.folder.fd, name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       hasList ? S_IRUSR | S_IWUSR : 0666));
    }
    if (!file) {
        step = "neue Datei anlegen";
    } else if (hasList && (step = carryOverRights(file.fd, list.fd, listInfo)) != nullptr) {
    } else if (!writeAll(file.fd, text)) {
        step = "schreiben";
    } else if (::fsync(file.fd) != 0) {
        step = "auf die Platte bringen";
    } else if (unnamed &&
               !nameUnnamed(update.folder.fd, file.fd, pendingPrefix(update.name), name)) {
        step = "benennen";
    }
    const int error = errno;
    if (step != nullptr) {
        if (!unnamed && !name.empty() && file) {
            ::unlinkat(update.folder.fd, name.c_str(), 0);
        }
        std::fprintf(errors, "%s: Eintrag kann nicht beiseitegelegt werden (%s: %s)\n",
                     update.path.c_str(), step, std::strerror(error));
        return {};
    }
    if (!syncFolder(update.folder.fd)) {
        std::fprintf(errors, "%s: %s: noch nicht sicher auf der Platte: %s\n", update.path.c_str(),
                     name.c_str(), std::strerror(errno));
    }
    return name;
}
