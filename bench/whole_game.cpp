// Whole games of the built duplicate_game, each timed from its start to its
// exit beside game_floor, a bare C program that does the same console and
// file work, on disk and on tmpfs; prints the medians and their ratio. Only
// the program is run, so whatever the game does inside is what it costs.
//
// It measures: a slow game is reported, never failed. Status 1 means a game
// could not be played through (no numbers, not the right answer's message,
// an exit status other than 0), so that there is nothing to measure.
//
// usage: whole_game [rounds]   (51 unless given)
#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::string_view kNumbersLine = "Numbers:";
constexpr std::string_view kGuessPrompt = "Welche Zahl kommt doppelt vor: ";
constexpr std::string_view kRightAnswer = "Sie haben die korrekte Zahl";
constexpr std::string_view kTimedCount = "1000";
// Entries of three numbers score about 300 points, a timed game of 1000 about
// 100000: each timed game ranks first and pushes the last entry out.
constexpr std::string_view kListCount = "3";
constexpr int kListEntries = 10;
constexpr int kWarmUpRounds = 2;
constexpr double kTarget = 1.5;
constexpr int kTimeoutMilliseconds = 10000;

// A folder of its own, removed with all in it when it goes.
struct Folder {
    std::string path;

    explicit Folder(const std::string& base)
    {
        std::string pattern = base + "/whole_game.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&&) = delete;
    Folder& operator=(Folder&&) = delete;
    ~Folder()
    {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

struct Played {
    bool ok = false;
    double milliseconds = 0.0;
    std::string output; // standard output and error together
};

// Appends what fd has to out until out holds text, or to the end when text is
// empty; false at the end before text, on an error or after the timeout.
bool readUntil(int fd, std::string& out, std::string_view text)
{
    char chunk[65536];
    while (text.empty() || out.find(text) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kTimeoutMilliseconds) != 1) {
            return false;
        }
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text.empty() && got == 0;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

// The value that occurs twice on the numbers line of out, if there is one.
std::optional<long> duplicateShown(const std::string& out)
{
    const std::size_t start = out.find(kNumbersLine);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t end = out.find('\n', start);
    std::vector<long> values;
    const char* at = out.data() + start + kNumbersLine.size();
    const char* const last = out.data() + (end == std::string::npos ? out.size() : end);
    while (at < last) {
        while (at < last && *at == ' ') {
            ++at;
        }
        long value = 0;
        const auto [next, error] = std::from_chars(at, last, value);
        if (error != std::errc{}) {
            break;
        }
        values.push_back(value);
        at = next;
    }
    std::sort(values.begin(), values.end());
    const auto repeat = std::adjacent_find(values.begin(), values.end());
    return repeat == values.end() ? std::nullopt : std::optional<long>(*repeat);
}

bool sendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t sent = ::write(fd, text.data(), text.size());
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Plays one game of program in folder as player, answering count and then
// the repeat it shows, and times it from the start to the exit.
Played play(const char* program, const std::string& folder, const char* player,
            std::string_view count)
{
    Played played;
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) {
        return played;
    }
    const FileDescriptor toProgram(input[1]);
    FileDescriptor programIn(input[0]);
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return played;
    }
    const FileDescriptor fromProgram(output[0]);
    FileDescriptor programOut(output[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, programIn.fd, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, programOut.fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, programOut.fd, STDERR_FILENO);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string programName = program;
    std::string playerName = player;
    char* argv[] = {programName.data(), playerName.data(), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    programIn.reset();
    programOut.reset();
    if (spawned != 0) {
        played.output = std::string("cannot start: ") + std::strerror(spawned);
        return played;
    }
    bool ended = sendAll(toProgram.fd, std::string(count) + "\n") &&
                 readUntil(fromProgram.fd, played.output, kGuessPrompt);
    const std::optional<long> repeat = ended ? duplicateShown(played.output) : std::nullopt;
    ended = repeat && sendAll(toProgram.fd, std::to_string(*repeat) + "\n") &&
            readUntil(fromProgram.fd, played.output, "");
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto stop = std::chrono::steady_clock::now();
    played.milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
    played.ok = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                played.output.find(kRightAnswer) != std::string::npos;
    return played;
}

std::optional<std::string> readFile(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file || !readUntil(file.fd, text, "")) {
        return std::nullopt;
    }
    return text;
}

// Puts text back as the list in folder, all of it on disk before the clock
// runs, so that no game pays for writing back what the one before left.
bool restoreList(const std::string& folder, const std::string& text)
{
    const FileDescriptor file(::open((folder + "/highscores.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const FileDescriptor folderItself(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return file && folderItself && sendAll(file.fd, text) && ::fsync(file.fd) == 0 &&
           ::fsync(folderItself.fd) == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first of candidates that is (or is not) on tmpfs.
std::optional<std::string> firstFolder(std::initializer_list<const char*> candidates, bool tmpfs)
{
    for (const char* candidate : candidates) {
        struct statfs about {};
        if (::statfs(candidate, &about) == 0 && (about.f_type == TMPFS_MAGIC) == tmpfs) {
            return candidate;
        }
    }
    return std::nullopt;
}

struct Medians {
    double game = 0.0;
    double floor = 0.0;
};

void reportUnplayable(const char* program, const Played& played)
{
    std::fprintf(stderr, "whole_game: %s could not be played through; it wrote:\n%s\n", program,
                 played.output.c_str());
}

// Fills a list by playing kListEntries short games in the game's folder,
// gives the floor the same text, then times rounds of one game of each,
// every round with both lists as they were and the order swapped.
std::optional<Medians> measure(const std::string& base, int rounds)
{
    const Folder folder(base);
    const std::string gameFolder = folder.path + "/game";
    const std::string floorFolder = folder.path + "/floor";
    if (folder.path.empty() || ::mkdir(gameFolder.c_str(), 0700) != 0 ||
        ::mkdir(floorFolder.c_str(), 0700) != 0) {
        std::fprintf(stderr, "whole_game: no folder in %s: %s\n", base.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    for (int entry = 1; entry <= kListEntries; ++entry) {
        const std::string player = "Spieler " + std::to_string(entry);
        const Played played = play(DUPLICATE_GAME, gameFolder, player.c_str(), kListCount);
        if (!played.ok) {
            reportUnplayable(DUPLICATE_GAME, played);
            return std::nullopt;
        }
    }
    const std::optional<std::string> list = readFile(gameFolder + "/highscores.txt");
    if (!list) {
        std::fprintf(stderr, "whole_game: the game left no list to read\n");
        return std::nullopt;
    }

    std::vector<double> game;
    std::vector<double> floor;
    for (int round = -kWarmUpRounds; round < rounds; ++round) {
        if (!restoreList(gameFolder, *list) || !restoreList(floorFolder, *list)) {
            std::fprintf(stderr, "whole_game: cannot put the list back: %s\n",
                         std::strerror(errno));
            return std::nullopt;
        }
        Played ofGame;
        Played ofFloor;
        if (round % 2 == 0) {
            ofGame = play(DUPLICATE_GAME, gameFolder, "Anna", kTimedCount);
            ofFloor = play(GAME_FLOOR, floorFolder, "Anna", kTimedCount);
        } else {
            ofFloor = play(GAME_FLOOR, floorFolder, "Anna", kTimedCount);
            ofGame = play(DUPLICATE_GAME, gameFolder, "Anna", kTimedCount);
        }
        if (!ofGame.ok || !ofFloor.ok) {
            reportUnplayable(ofGame.ok ? GAME_FLOOR : DUPLICATE_GAME, ofGame.ok ? ofFloor : ofGame);
            return std::nullopt;
        }
        if (round >= 0) {
            game.push_back(ofGame.milliseconds);
            floor.push_back(ofFloor.milliseconds);
        }
    }
    return Medians{median(game), median(floor)};
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 51;
    if (argc > 2 ||
        (argc == 2 &&
         (std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), rounds).ec != std::errc{} ||
          rounds < 1))) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    // A reader that went away must not end this program before it can say so.
    std::signal(SIGPIPE, SIG_IGN);
    struct Place {
        const char* label = nullptr;
        std::optional<std::string> base;
    };
    const Place places[] = {
        {"on disk", firstFolder({BENCH_DISK_FOLDER, "/var/tmp"}, false)},
        {"on tmpfs", firstFolder({"/dev/shm", "/tmp"}, true)},
    };

    std::printf("Whole games: %s numbers, the right answer, a %d-entry list loaded, shown and "
                "saved;\nduplicate_game beside game_floor, a bare C program doing the same "
                "console and file work.\nMedians of %d rounds, each program started afresh, "
                "the order swapped every round.\n\n",
                kTimedCount.data(), kListEntries, rounds);
    std::printf("%-9s %-40s %10s %10s %11s\n", "", "folder", "game", "floor", "game/floor");
    std::fflush(stdout);
    for (const Place& place : places) {
        if (!place.base) {
            std::printf("%-9s no folder found\n", place.label);
            continue;
        }
        const std::optional<Medians> medians = measure(*place.base, rounds);
        if (!medians) {
            return 1;
        }
        const double ratio = medians->game / medians->floor;
        std::printf("%-9s %-40s %7.3f ms %7.3f ms %6.2f (%s %.1f)\n", place.label,
                    place.base->c_str(), medians->game, medians->floor, ratio,
                    ratio <= kTarget ? "within" : "above", kTarget);
        std::fflush(stdout);
    }
    return 0;
}
