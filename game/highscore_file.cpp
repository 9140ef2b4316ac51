#include "highscore_file.h"

#include "highscore_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Every open here: O_NONBLOCK keeps a FIFO planted at the path from stalling
// the game, and a terminal is never made the game's own.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A save that finds the file replaced after it locked it locks the new one;
// only another game's save replaces it, so this bounds a run of bad luck.
constexpr int kMostLockAttempts = 100;

// What stops a game from a terminal or at a session's end; a save holds them back.
constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr std::size_t kTemporaryRandomLength = 6;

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

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameIn(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A leading dot keeps it out of plain listings, and the infix out of reach of
// any name a player would give a file of theirs.
std::string temporaryPrefix(const std::string& name)
{
    return "." + name + std::string(kTemporaryInfix);
}

constexpr std::string_view kTemporaryAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isTemporaryName(std::string_view name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kTemporaryRandomLength || !name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    return name.find_first_not_of(kTemporaryAlphabet) == std::string_view::npos;
}

bool readAll(int fd, std::string& text)
{
    text.clear();
    while (text.size() < kMaxHighscoreTextBytes) {
        const std::size_t had = text.size();
        text.resize(std::min(kMaxHighscoreTextBytes, had + 65536));
        ssize_t got = 0;
        do {
            got = ::read(fd, text.data() + had, text.size() - had);
        } while (got < 0 && errno == EINTR);
        text.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
    }
    return true;
}

FileText readOpened(const std::string& path, int fd, std::FILE* errors)
{
    FileText result;
    if (!readAll(fd, result.text)) {
        say(errors, path, "Lesefehler", errno);
        result.text.clear();
        return result;
    }
    result.state = FileState::read;
    return result;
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

// Where the file that path names lives: the folder as a path without any
// symlink, and the file's name in it.
struct Target {
    std::string folder;
    std::string name;
};

std::string realPathOf(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The file itself that path names, a symlink resolved, so that a list shared
// through a link is replaced where it lives; false (said) for a dangling one.
bool resolveTarget(const std::string& path, Target& target, std::FILE* errors)
{
    if (const std::string real = realPathOf(path); !real.empty()) {
        target = {folderOf(real), nameIn(real)};
        return true;
    }
    if (errno != ENOENT) {
        say(errors, path, "kann nicht aufgeloest werden", errno);
        return false;
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        say(errors, path, "ist ein symbolischer Link auf eine Datei, die es nicht gibt");
        return false;
    }
    const std::string folder = realPathOf(folderOf(path));
    if (folder.empty()) {
        say(errors, path, "der Ordner kann nicht aufgeloest werden", errno);
        return false;
    }
    target = {folder, nameIn(path)};
    return true;
}

// Opens a folder given as a path without symlinks, refusing any symlink on
// the way (ENOTDIR): one there now was put in since the path was resolved,
// and following it would lead the save somewhere it never checked.
FileDescriptor openFolderWithoutLinks(const std::string& folder)
{
    FileDescriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t start = 1; at && start < folder.size();) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        if (end > start) {
            const std::string part = folder.substr(start, end - start);
            at = FileDescriptor(
                ::openat(at.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        start = end + 1;
    }
    return at;
}

// A regular file with one name that the player may write, or false (said).
bool mayReplace(const LockedFile& locked, std::FILE* errors)
{
    if (!S_ISREG(locked.info.st_mode)) {
        say(errors, locked.path, "ist keine gewoehnliche Datei");
        return false;
    }
    if (locked.info.st_nlink > 1) {
        say(errors, locked.path,
            "hat mehrere harte Links; eine neue Liste wuerde sie voneinander trennen");
        return false;
    }
    if (::faccessat(locked.folder.fd, locked.name.c_str(), W_OK, AT_EACCESS) != 0) {
        say(errors, locked.path, "darf nicht geschrieben werden", errno);
        return false;
    }
    return true;
}

// A player who stops the game while it waits for the lock is not kept
// waiting: the signal is held only so that a save under way can finish.
bool stopSignalPending()
{
    sigset_t pending{};
    if (sigpending(&pending) != 0) {
        return false;
    }
    return std::ranges::any_of(kStopSignals,
                               [&](int signal) { return sigismember(&pending, signal) == 1; });
}

enum class LockResult { locked, busy, failed };

LockResult lockWithin(const LockedFile& locked, std::chrono::steady_clock::time_point deadline,
                      bool& saidBusy, std::FILE* errors)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(locked.file.fd, LOCK_EX | LOCK_NB) == 0) {
            return LockResult::locked;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            say(errors, locked.path, "kann nicht gesperrt werden", errno);
            return LockResult::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LockResult::busy;
        }
        if (stopSignalPending()) {
            say(errors, locked.path, "Warten abgebrochen");
            return LockResult::failed;
        }
        if (!saidBusy) {
            say(errors, locked.path, "wird gerade von einem anderen Spiel benutzt; warte");
            std::fflush(errors);
            saidBusy = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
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

// Creates a new file of a temporary name in folder, as mkostemp does in a
// path; a folder descriptor keeps it where the checked list is.
bool createTemporary(const LockedFile& locked, TemporaryFile& temporary)
{
    const std::string prefix = temporaryPrefix(locked.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTemporaryRandomLength];
        if (::getentropy(random, sizeof random) != 0) {
            return false;
        }
        std::string name = prefix;
        for (const unsigned char byte : random) {
            name += kTemporaryAlphabet[byte % kTemporaryAlphabet.size()];
        }
        temporary.file = FileDescriptor(::openat(locked.folder.fd, name.c_str(),
                                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                                 S_IRUSR | S_IWUSR));
        if (temporary.file) {
            temporary.folder = locked.folder.fd;
            temporary.name = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// The owner and group of the old file on the new one, as far as the player
// may give them away; the permissions after, since a change of owner may
// clear some.
void carryOverOwner(int fd, const struct stat& old)
{
    if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) {
        return;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
        return;
    }
    // Then the group alone, if the player belongs to it; failing that, the
    // new file is the player's, with the old permission bits.
    const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(groupKept);
}

} // namespace

HeldStopSignals::HeldStopSignals()
{
    sigset_t held{};
    sigemptyset(&held);
    for (const int signal : kStopSignals) {
        sigaddset(&held, signal);
    }
    sigprocmask(SIG_BLOCK, &held, &previous);
}

HeldStopSignals::~HeldStopSignals()
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

LockedFile::~LockedFile()
{
    // Only while locked: the placeholder may hold nothing of anyone's yet.
    struct stat named {};
    if (placeholder && file &&
        ::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(named, info)) {
        ::unlinkat(folder.fd, name.c_str(), 0);
    }
}

FileText readHighscoreFile(const char* path, std::FILE* errors)
{
    FileDescriptor file(::open(path, kOpenFlags));
    if (!file) {
        if (errno == ENOENT) {
            return {FileState::missing, {}};
        }
        say(errors, path, "kann nicht geoeffnet werden", errno);
        return {};
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) {
        say(errors, path, "kann nicht gelesen werden", errno);
        return {};
    }
    if (!S_ISREG(opened.st_mode)) {
        say(errors, path, "ist keine gewoehnliche Datei");
        return {};
    }
    return readOpened(path, file.fd, errors);
}

std::unique_ptr<LockedFile> lockHighscoreFile(const char* path, std::chrono::milliseconds lockWait,
                                              std::FILE* errors)
{
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    bool saidBusy = false;
    for (int attempt = 0; attempt < kMostLockAttempts; ++attempt) {
        auto locked = std::make_unique<LockedFile>();
        locked->path = path;
        Target target;
        if (!resolveTarget(locked->path, target, errors)) {
            return nullptr;
        }
        // O_PATH: the folder needs no read permission to be worked in.
        locked->folder = openFolderWithoutLinks(target.folder);
        if (!locked->folder) {
            if (errno == ENOTDIR || errno == ELOOP) {
                continue; // a folder on the way was swapped for a link: resolve again
            }
            say(errors, path, "der Ordner kann nicht geoeffnet werden", errno);
            return nullptr;
        }
        locked->name = std::move(target.name);
        const char* name = locked->name.c_str();
        // O_NOFOLLOW: a symlink put in place since it was resolved is resolved again.
        locked->file = FileDescriptor(::openat(locked->folder.fd, name, kOpenFlags | O_NOFOLLOW));
        bool created = false;
        if (!locked->file && errno == ENOENT) {
            locked->file = FileDescriptor(
                ::openat(locked->folder.fd, name, kOpenFlags | O_NOFOLLOW | O_CREAT | O_EXCL,
                         S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
            created = static_cast<bool>(locked->file);
        }
        if (!locked->file) {
            if (errno == EEXIST || errno == ELOOP) {
                continue;
            }
            say(errors, path, "kann nicht geoeffnet werden", errno);
            return nullptr;
        }
        if (::fstat(locked->file.fd, &locked->info) != 0) {
            say(errors, path, "kann nicht gelesen werden", errno);
            return nullptr;
        }
        switch (lockWithin(*locked, deadline, saidBusy, errors)) {
        case LockResult::locked:
            break;
        case LockResult::busy:
            std::fprintf(errors, "%s: nach %g Sekunden immer noch belegt; gebe auf\n", path,
                         std::chrono::duration<double>(lockWait).count());
            return nullptr;
        case LockResult::failed:
            return nullptr;
        }
        // Locked, a placeholder this attempt made may go again if it is not the one.
        locked->placeholder = created;
        // Another game's save may have renamed a new file over this one while
        // this game waited: then that one is the list to lock. And the path
        // must still lead to it, through the folder it was found in.
        struct stat named {};
        struct stat inFolder {};
        if (::stat(path, &named) != 0 || !sameFile(named, locked->info) ||
            ::fstatat(locked->folder.fd, name, &inFolder, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(inFolder, locked->info)) {
            continue;
        }
        if (!mayReplace(*locked, errors)) {
            return nullptr;
        }
        return locked;
    }
    say(errors, path, "wird von anderen Spielen immer wieder ersetzt; gebe auf");
    return nullptr;
}

FileText readLockedFile(LockedFile& locked, std::FILE* errors)
{
    return readOpened(locked.path, locked.file.fd, errors);
}

void removeStaleTemporaries(const LockedFile& locked)
{
    const std::string prefix = temporaryPrefix(locked.name);
    struct CloseFolder {
        void operator()(DIR* folder) const
        {
            ::closedir(folder);
        }
    };
    const int listing = ::openat(locked.folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::unique_ptr<DIR, CloseFolder> folder(listing >= 0 ? ::fdopendir(listing) : nullptr);
    if (!folder) {
        if (listing >= 0) {
            ::close(listing);
        }
        return; // a folder the player may not list keeps them; they do no harm
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        if (isTemporaryName(entry->d_name, prefix)) {
            ::unlinkat(locked.folder.fd, entry->d_name, 0);
        }
    }
}

Replaced replaceLockedFile(LockedFile& locked, std::string_view text, std::FILE* errors)
{
    const char* step = nullptr;
    int error = 0;
    {
        TemporaryFile temporary;
        if (createTemporary(locked, temporary)) {
            carryOverOwner(temporary.file.fd, locked.info);
        }
        if (!temporary.file) {
            step = "neue Datei anlegen";
        } else if (::fchmod(temporary.file.fd, locked.info.st_mode & 0777) != 0) {
            step = "Rechte setzen";
        } else if (!writeAll(temporary.file.fd, text)) {
            step = "schreiben";
        } else if (::fsync(temporary.file.fd) != 0) {
            step = "auf die Platte bringen";
        } else if (::close(std::exchange(temporary.file.fd, -1)) != 0) {
            step = "schliessen";
        } else if (::renameat(locked.folder.fd, temporary.name.c_str(), locked.folder.fd,
                              locked.name.c_str()) != 0) {
            step = "umbenennen";
        } else {
            temporary.renamed = true;
            locked.placeholder = false;
        }
        error = errno;
    }
    if (step != nullptr) {
        std::fprintf(errors, "%s: Speichern fehlgeschlagen (%s: %s); %s\n", locked.path.c_str(),
                     step, std::strerror(error),
                     locked.placeholder ? "es bleibt bei keiner Datei"
                                        : "die bisherige Datei bleibt unveraendert");
        return Replaced::no;
    }
    // The rename itself lasts through a power cut only once the folder is synced.
    const FileDescriptor folder(
        ::openat(locked.folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.fd) != 0) {
        std::fprintf(errors,
                     "%s: gespeichert, aber noch nicht sicher auf der Platte: der Ordner laesst "
                     "sich nicht sichern: %s\n",
                     locked.path.c_str(), std::strerror(errno));
        return Replaced::notDurable;
    }
    return Replaced::yes;
}
