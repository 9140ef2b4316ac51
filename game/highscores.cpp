#include "highscores.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns one file descriptor and closes it on every path.
struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int owned) : fd(owned) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~FileDescriptor()
    {
        reset();
    }

    explicit operator bool() const
    {
        return fd >= 0;
    }
    void reset()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

struct ListState {
    std::vector<Highscore> entries;
    FileDescriptor lock;      // the locked highscore file, from load until save
    bool loaded = false;      // the last load read the whole file: saving may replace it
    mode_t fileMode = 0644;   // the permissions the replaced file had
    std::string lockedPath;   // where the locked file is
    bool createdFile = false; // the locked file is an empty one this load made
    std::optional<std::uint32_t> thisGamePoints;
};

// The list lives here between the calls of one game, as the interface above
// promises its callers.
ListState list; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool ranksBefore(const Highscore& a, const Highscore& b)
{
    if (a.points != b.points) {
        return a.points > b.points;
    }
    if (a.seconds != b.seconds) {
        return a.seconds < b.seconds;
    }
    if (a.playedAt != b.playedAt) {
        return a.playedAt < b.playedAt;
    }
    // Of two games alike to the second, the one already stored is older.
    return !a.fromThisGame && b.fromThisGame;
}

void rankAndTrim()
{
    std::stable_sort(list.entries.begin(), list.entries.end(), ranksBefore);
    if (list.entries.size() > kHighscoreListSize) {
        list.entries.resize(kHighscoreListSize);
    }
}

// Opens the file at path (making an empty one if there is none, so that there
// is always something to lock) and takes its exclusive lock. The lock is good
// only if path still names the locked file afterwards: a game that saved
// meanwhile has renamed a new file over it, and that one must be locked.
FileDescriptor openLocked(const char* path, mode_t& mode, bool& created)
{
    for (;;) {
        created = false;
        // O_NONBLOCK keeps a FIFO planted at path from stalling the open.
        FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file && errno == ENOENT) {
            file = FileDescriptor(
                ::open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
            if (!file && errno == EEXIST) {
                continue;
            }
            created = static_cast<bool>(file);
        }
        if (!file) {
            std::fprintf(stderr, "%s: kann nicht geoeffnet werden: %s\n", path,
                         std::strerror(errno));
            return {};
        }
        struct stat opened {};
        if (::fstat(file.fd, &opened) != 0) {
            std::fprintf(stderr, "%s: kann nicht gelesen werden: %s\n", path, std::strerror(errno));
            return {};
        }
        if (!S_ISREG(opened.st_mode)) {
            std::fprintf(stderr, "%s: ist keine gewoehnliche Datei\n", path);
            return {};
        }
        int locked = 0;
        do {
            locked = ::flock(file.fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            std::fprintf(stderr, "%s: kann nicht gesperrt werden: %s\n", path,
                         std::strerror(errno));
            return {};
        }
        struct stat named {};
        if (::stat(path, &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            mode = opened.st_mode & 0777;
            return file;
        }
    }
}

// Splits a file into lines without ever holding more than one line, and
// refuses a line longer than kMaxHighscoreLine, so junk of any size costs
// neither memory nor much time.
struct LineReader {
    int fd = -1;
    std::array<char, 65536> buffer{};
    std::size_t next = 0;
    std::size_t filled = 0;
};

enum class LineResult { line, end, tooLong, failed };

LineResult readLine(LineReader& reader, std::string& line)
{
    line.clear();
    bool readAny = false;
    for (;;) {
        if (reader.next == reader.filled) {
            ssize_t got = 0;
            do {
                got = ::read(reader.fd, reader.buffer.data(), reader.buffer.size());
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                return LineResult::failed;
            }
            if (got == 0) {
                return readAny ? LineResult::line : LineResult::end;
            }
            reader.next = 0;
            reader.filled = static_cast<std::size_t>(got);
        }
        readAny = true;
        const char* start = reader.buffer.data() + reader.next;
        const std::size_t available = reader.filled - reader.next;
        const auto* lineEnd = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t taken =
            lineEnd == nullptr ? available : static_cast<std::size_t>(lineEnd - start);
        if (line.size() + taken > kMaxHighscoreLine + 1) { // + 1: a CR before the LF
            return LineResult::tooLong;
        }
        line.append(start, taken);
        reader.next += lineEnd == nullptr ? taken : taken + 1;
        if (lineEnd != nullptr) {
            return LineResult::line;
        }
    }
}

// Reads every entry of the locked file; on a problem, reports it with the
// file and line and gives nothing.
std::optional<std::vector<Highscore>> readEntries(const char* path, int fd)
{
    LineReader reader{fd};
    std::vector<Highscore> entries;
    std::string line;
    for (std::size_t number = 1;; ++number) {
        const LineResult result = readLine(reader, line);
        if (result == LineResult::end) {
            return entries;
        }
        if (result == LineResult::failed) {
            std::fprintf(stderr, "%s:%zu: Lesefehler: %s\n", path, number, std::strerror(errno));
            return std::nullopt;
        }
        if (result == LineResult::tooLong) {
            std::fprintf(stderr, "%s:%zu: Zeile ist laenger als %zu Bytes\n", path, number,
                         kMaxHighscoreLine);
            return std::nullopt;
        }
        if (number == 1) {
            std::string_view header = line;
            if (!header.empty() && header.back() == '\r') {
                header.remove_suffix(1);
            }
            if (header != kHighscoreHeader) {
                std::fprintf(stderr,
                             "%s:1: unbekanntes Format, die erste Zeile muss \"%s\" lauten\n", path,
                             std::string(kHighscoreHeader).c_str());
                return std::nullopt;
            }
            continue;
        }
        if (entries.size() == kHighscoreListSize) {
            std::fprintf(stderr, "%s:%zu: mehr als %zu Eintraege\n", path, number,
                         kHighscoreListSize);
            return std::nullopt;
        }
        Highscore entry;
        if (const char* problem = parseHighscoreLine(line, entry)) {
            std::fprintf(stderr, "%s:%zu: ungueltiger Eintrag: %s\n", path, number, problem);
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
    }
}

std::string fileText()
{
    std::string text(kHighscoreHeader);
    text += '\n';
    for (const Highscore& entry : list.entries) {
        text += formatHighscoreLine(entry);
        text += '\n';
    }
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(fd, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the list to a new file beside path and renames it over path, so that
// a crash at any moment leaves either the old file or the new one. Reports a
// failure itself; the new file never outlives one.
bool replaceFile(const std::string& path)
{
    std::string temporary = path + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) {
        std::fprintf(stderr, "%s: kann keine neue Datei anlegen: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const char* step = nullptr;
    if (::fchmod(file.fd, list.fileMode) != 0) {
        step = "Rechte setzen";
    } else if (!writeAll(file.fd, fileText())) {
        step = "schreiben";
    } else if (::fsync(file.fd) != 0) {
        step = "auf die Platte bringen";
    } else if (::close(std::exchange(file.fd, -1)) != 0) {
        step = "schliessen";
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        step = "umbenennen";
    }
    if (step != nullptr) {
        const int error = errno;
        ::unlink(temporary.c_str());
        std::fprintf(stderr,
                     "%s: Speichern fehlgeschlagen (%s: %s); die bisherige Datei bleibt "
                     "unveraendert\n",
                     path.c_str(), step, std::strerror(error));
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    FileDescriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.fd) != 0) {
        std::fprintf(stderr, "%s: gespeichert, aber der Ordner laesst sich nicht sichern: %s\n",
                     path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Gives up the lock; an empty file that the load made only to have something
// to lock goes too, so that a game that saves nothing leaves no trace.
void releaseLock(bool keepFile)
{
    if (list.lock && list.createdFile && !keepFile) {
        ::unlink(list.lockedPath.c_str());
    }
    list.lock.reset();
    list.loaded = false;
    list.createdFile = false;
}

} // namespace

std::uint32_t highscorePoints(double seconds, std::uint32_t count)
{
    if (std::isnan(seconds) || seconds < 0) {
        seconds = 0;
    }
    const double raw = std::floor(static_cast<double>(count) * 100.0 / (1.0 + seconds));
    constexpr auto most = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (!(raw >= 1.0)) {
        return 1;
    }
    return raw >= most ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint32_t>(raw);
}

std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count)
{
    // Only values that the file can hold and read back enter the list.
    if (std::isnan(seconds) || seconds < 0) {
        seconds = 0;
    } else if (std::isinf(seconds)) {
        seconds = std::numeric_limits<double>::max();
    }
    Highscore entry;
    entry.name = name == nullptr ? "" : name;
    entry.points = highscorePoints(seconds, count);
    entry.seconds = seconds;
    entry.count = count == 0 ? 1 : count;
    entry.playedAt = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    entry.playedAt = std::clamp<std::int64_t>(entry.playedAt, 0, kLatestPlayedAt);
    entry.fromThisGame = true;
    list.thisGamePoints = entry.points;
    list.entries.push_back(std::move(entry));
    rankAndTrim();
    return *list.thisGamePoints;
}

bool loadHighscores(const char* path)
{
    releaseLock(false);
    FileDescriptor file = openLocked(path, list.fileMode, list.createdFile);
    std::optional<std::vector<Highscore>> stored;
    if (file) {
        stored = readEntries(path, file.fd);
    }
    if (!stored) {
        std::fprintf(stderr,
                     "%s bleibt unveraendert; die Liste dieser Runde wird nicht "
                     "gespeichert.\n",
                     path);
        return false;
    }
    list.entries.insert(list.entries.end(), stored->begin(), stored->end());
    rankAndTrim();
    list.lock = std::move(file);
    list.lockedPath = path;
    list.loaded = true;
    return true;
}

void showHighscores(std::FILE* out)
{
    constexpr std::size_t nameWidth = 24;
    if (list.entries.empty()) {
        std::fputs("No highscores yet.\n", out);
        std::fflush(out);
        return;
    }
    std::fprintf(out, "Highscores\n    %2s  %-*s  %10s  %12s  %7s  %s\n", "#",
                 static_cast<int>(nameWidth), "Name", "Points", "Seconds", "Numbers",
                 "Played (UTC)");
    bool thisGameShown = false;
    for (std::size_t rank = 0; rank < list.entries.size(); ++rank) {
        const Highscore& entry = list.entries[rank];
        const std::string name = displayName(entry.name, nameWidth);
        const std::string padding(nameWidth - characterCount(name), ' ');
        const std::string playedAt = formatPlayedAt(entry.playedAt); // YYYY-MM-DDTHH:MM:SSZ
        const std::string played = playedAt.substr(0, 10) + " " + playedAt.substr(11, 5);
        std::fprintf(out, "%s  %2zu  %s%s  %10u  %12.3f  %7u  %s\n",
                     entry.fromThisGame ? "->" : "  ", rank + 1, name.c_str(), padding.c_str(),
                     entry.points, entry.seconds, entry.count, played.c_str());
        thisGameShown = thisGameShown || entry.fromThisGame;
    }
    if (list.thisGamePoints && !thisGameShown) {
        std::fprintf(out, "This game's %u points are not among the %zu best.\n",
                     *list.thisGamePoints, kHighscoreListSize);
    }
    std::fflush(out);
}

bool saveHighscores(const char* path)
{
    // Only the file that the load locked may be replaced.
    const bool saved = list.loaded && list.lock && list.lockedPath == path && replaceFile(path);
    releaseLock(saved);
    return saved;
}

void clearHighscores()
{
    list.entries.clear();
    list.entries.shrink_to_fit();
    releaseLock(false);
    list.thisGamePoints.reset();
}

const std::vector<Highscore>& highscoreList()
{
    return list.entries;
}
