#include "highscore_file.h"

#include "highscore_format.h"

#include <algorithm>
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

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        FileDescriptor old(std::exchange(fd, std::exchange(other.fd, -1)));
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

namespace {

// Every open here: O_NONBLOCK keeps a FIFO planted at the path from stalling
// the game, and a terminal is never made the game's own.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A save that finds the file replaced after it locked it locks the new one;
// only another game's save replaces it, so this bounds a run of bad luck.
constexpr int kMostLockAttempts = 100;

constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr std::size_t kTemporaryRandomLength = 6; // mkostemp's XXXXXX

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

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A leading dot keeps it out of plain listings, and the infix out of reach of
// any name a player would give a file of theirs.
std::string temporaryPrefix(const std::string& target)
{
    return "." + baseNameOf(target) + std::string(kTemporaryInfix);
}

bool readAll(int fd, std::string& text)
{
    text.clear();
    while (text.size() < kMaxHighscoreFile) {
        const std::size_t had = text.size();
        text.resize(std::min(kMaxHighscoreFile, had + 65536));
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

// The file itself that path names, a symlink resolved, so that a list shared
// through a link is replaced where it lives; false (said) for a dangling one.
bool resolveTarget(const std::string& path, std::string& target, std::FILE* errors)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (real) {
        target = real.get();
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
    target = path;
    return true;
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
    if (::faccessat(AT_FDCWD, locked.target.c_str(), W_OK, AT_EACCESS) != 0) {
        say(errors, locked.path, "darf nicht geschrieben werden", errno);
        return false;
    }
    return true;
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
        if (!saidBusy) {
            say(errors, locked.path, "wird gerade von einem anderen Spiel benutzt; warte");
            std::fflush(errors);
            saidBusy = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Holds back the signals that stop a game from a terminal or a session's end,
// so that one arriving mid-save takes effect once the save is whole.
struct HeldSignals {
    sigset_t previous{};

    HeldSignals()
    {
        sigset_t held{};
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    HeldSignals(HeldSignals&&) = delete;
    HeldSignals& operator=(HeldSignals&&) = delete;
    ~HeldSignals()
    {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
};

// A new file that goes again unless renamed into place.
struct TemporaryFile {
    std::string path;
    FileDescriptor file;
    bool renamed = false;

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile()
    {
        if (!path.empty() && !renamed) {
            ::unlink(path.c_str());
        }
    }
};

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

LockedFile::~LockedFile()
{
    // Only while locked: the placeholder may hold nothing of anyone's yet.
    struct stat named {};
    if (placeholder && file && ::lstat(target.c_str(), &named) == 0 && sameFile(named, info)) {
        ::unlink(target.c_str());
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
        if (!resolveTarget(locked->path, locked->target, errors)) {
            return nullptr;
        }
        const char* target = locked->target.c_str();
        // O_NOFOLLOW: a symlink put in place since it was resolved is resolved again.
        locked->file = FileDescriptor(::open(target, kOpenFlags | O_NOFOLLOW));
        bool created = false;
        if (!locked->file && errno == ENOENT) {
            locked->file =
                FileDescriptor(::open(target, kOpenFlags | O_NOFOLLOW | O_CREAT | O_EXCL,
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
        // Another game's save may have renamed a new file over this one
        // while this game waited: then that one is the list to lock.
        struct stat named {};
        if (::stat(path, &named) != 0 || !sameFile(named, locked->info)) {
            continue;
        }
        // Only now, locked, may the placeholder be removed again: before, it
        // may already be another game's to replace.
        locked->placeholder = created;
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
    const std::string prefix = temporaryPrefix(locked.target);
    struct CloseFolder {
        void operator()(DIR* folder) const
        {
            ::closedir(folder);
        }
    };
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(folderOf(locked.target).c_str()));
    if (!folder) {
        return; // a folder the player may not list keeps them; they do no harm
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        const std::string_view random = name.substr(std::min(name.size(), prefix.size()));
        if (name.size() == prefix.size() + kTemporaryRandomLength && name.starts_with(prefix) &&
            std::all_of(random.begin(), random.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            })) {
            ::unlinkat(::dirfd(folder.get()), entry->d_name, 0);
        }
    }
}

Replaced replaceLockedFile(LockedFile& locked, std::string_view text, std::FILE* errors)
{
    const char* step = nullptr;
    int error = 0;
    {
        const HeldSignals held;
        TemporaryFile temporary;
        std::string pattern = folderOf(locked.target) + "/" + temporaryPrefix(locked.target) +
                              std::string(kTemporaryRandomLength, 'X');
        temporary.file = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC));
        if (temporary.file) {
            temporary.path = std::move(pattern);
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
        } else if (::rename(temporary.path.c_str(), locked.target.c_str()) != 0) {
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
        ::open(folderOf(locked.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.fd) != 0) {
        std::fprintf(errors,
                     "%s: gespeichert, aber noch nicht sicher auf der Platte: der Ordner laesst "
                     "sich nicht sichern: %s\n",
                     locked.path.c_str(), std::strerror(errno));
        return Replaced::notDurable;
    }
    return Replaced::yes;
}
