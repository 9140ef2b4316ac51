// Whole games of the built duplicate_game, each timed from its start to its
// exit beside game_floor, a bare program that does the same console and file
// work, built as C and as C++, on disk and on tmpfs; prints the medians and
// the game's ratio to each floor. Only the program is run, so whatever the
// game does inside is what it costs.
//
// It measures: a slow game is reported, never failed. Status 1 means a game
// could not be played through (no numbers, not the right answer's message,
// an exit status other than 0), so that there is nothing to measure.
//
// usage: whole_game [rounds]   (51 unless given)
#include "bench_support.h"
#include "descriptor_io.h"
#include "file_descriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::string_view kTimedCount = "1000";
// Entries of three numbers score about 300 points, a timed game of 1000 about
// 100000: each timed game ranks first and pushes the last entry out.
constexpr std::string_view kListCount = "3";
constexpr int kListEntries = 10;
constexpr int kWarmUpRounds = 2;
// Against the floor built as C, and against it built as C++, which loads the
// C++ runtime as the game must.
constexpr double kTarget = 1.5;
constexpr double kTargetCxx = 1.15;
constexpr int kTimeoutMilliseconds = 10000;

struct Played {
    bool ok = false;
    double milliseconds = 0.0;
    std::string output; // standard output and error together
};

// Plays one game of program in folder as player, answering count and then
// the repeat it shows, and times it from the start to the exit.
Played play(const char* program, const std::string& folder, const char* player,
            std::string_view count)
{
    Played played;
    Pipe input = makePipe();
    Pipe output = makePipe();
    if (!input.reading || !output.reading) {
        return played;
    }
    const FileDescriptor toProgram = std::move(input.writing);
    const FileDescriptor fromProgram = std::move(output.reading);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned =
        startGame({.program = program,
                   .player = player,
                   .folder = folder,
                   .standard = {input.reading.fd, output.writing.fd, output.writing.fd},
                   .environment = environ,
                   .group = std::nullopt},
                  pid);
    input.reading.reset();
    output.writing.reset();
    if (spawned != 0) {
        played.output = std::string("cannot start: ") + std::strerror(spawned);
        return played;
    }
    bool ended = writeAll(toProgram.fd, std::string(count) + "\n") &&
                 readUntil(fromProgram.fd, played.output, kGuessPrompt, kTimeoutMilliseconds);
    const std::optional<long> repeat = ended ? duplicateShown(played.output) : std::nullopt;
    ended = repeat && writeAll(toProgram.fd, std::to_string(*repeat) + "\n") &&
            readUntil(fromProgram.fd, played.output, "", kTimeoutMilliseconds);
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first of candidates that is (or is not) on tmpfs.
std::optional<std::string> firstFolder(std::initializer_list<const char*> candidates, bool tmpfs)
{
    for (const char* candidate : candidates) {
        struct statfs about = {};
        if (::statfs(candidate, &about) == 0 && (about.f_type == TMPFS_MAGIC) == tmpfs) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The programs timed side by side, each in a folder of its own.
struct Program {
    const char* path = nullptr;
    const char* folder = nullptr;
};
constexpr std::array<Program, 3> kPrograms = {{
    {DUPLICATE_GAME, "game"},
    {GAME_FLOOR, "floor"},
    {GAME_FLOOR_CXX, "floor_cxx"},
}};

// Per program of kPrograms, its median time.
using Medians = std::array<double, kPrograms.size()>;

void reportUnplayable(const char* program, const Played& played)
{
    std::fprintf(stderr, "whole_game: %s could not be played through; it wrote:\n%s\n", program,
                 played.output.c_str());
}

// Fills a list by playing kListEntries short games in the game's folder,
// gives the floors the same text, then times rounds of one game of each,
// every round with all lists as they were and the order turned by one.
std::optional<Medians> measure(const std::string& base, int rounds)
{
    const Folder folder(base);
    std::array<std::string, kPrograms.size()> folders;
    for (std::size_t i = 0; i < kPrograms.size(); ++i) {
        folders.at(i) = folder.path + "/" + kPrograms.at(i).folder;
        if (folder.path.empty() || ::mkdir(folders.at(i).c_str(), 0700) != 0) {
            std::fprintf(stderr, "whole_game: no folder in %s: %s\n", base.c_str(),
                         std::strerror(errno));
            return std::nullopt;
        }
    }
    for (int entry = 1; entry <= kListEntries; ++entry) {
        const std::string player = "Spieler " + std::to_string(entry);
        const Played played = play(DUPLICATE_GAME, folders[0], player.c_str(), kListCount);
        if (!played.ok) {
            reportUnplayable(DUPLICATE_GAME, played);
            return std::nullopt;
        }
    }
    const std::optional<std::string> list = readFile(folders[0] + "/highscores.txt");
    if (!list) {
        std::fprintf(stderr, "whole_game: the game left no list to read\n");
        return std::nullopt;
    }

    std::array<std::vector<double>, kPrograms.size()> times;
    for (int round = -kWarmUpRounds; round < rounds; ++round) {
        for (const std::string& each : folders) {
            if (!putList(each, *list)) {
                std::fprintf(stderr, "whole_game: cannot put the list back: %s\n",
                             std::strerror(errno));
                return std::nullopt;
            }
        }
        for (std::size_t turn = 0; turn < kPrograms.size(); ++turn) {
            const std::size_t i =
                (turn + static_cast<std::size_t>(round + kWarmUpRounds)) % kPrograms.size();
            const Played played = play(kPrograms.at(i).path, folders.at(i), "Anna", kTimedCount);
            if (!played.ok) {
                reportUnplayable(kPrograms.at(i).path, played);
                return std::nullopt;
            }
            if (round >= 0) {
                times.at(i).push_back(played.milliseconds);
            }
        }
    }
    Medians medians{};
    for (std::size_t i = 0; i < kPrograms.size(); ++i) {
        medians.at(i) = median(times.at(i));
    }
    return medians;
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

    std::printf("Whole games: %.*s numbers, the right answer, a %d-entry list loaded, shown and "
                "saved;\nduplicate_game beside game_floor, a bare program doing the same "
                "console and file work,\nbuilt as C and as C++ (libstdc++ loaded, nothing of it "
                "used). Medians of %d rounds,\neach program started afresh, the order turned "
                "every round.\n\n",
                static_cast<int>(kTimedCount.size()), kTimedCount.data(), kListEntries, rounds);
    std::printf("%-9s %-34s %10s %10s %10s %17s %17s\n", "", "folder", "game", "C floor",
                "C++ floor", "game/C floor", "game/C++ floor");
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
        const double ofC = (*medians)[0] / (*medians)[1];
        const double ofCxx = (*medians)[0] / (*medians)[2];
        std::printf("%-9s %-34s %7.3f ms %7.3f ms %7.3f ms %5.2f (%s %.2f) %5.2f (%s %.2f)\n",
                    place.label, place.base->c_str(), (*medians)[0], (*medians)[1], (*medians)[2],
                    ofC, ofC <= kTarget ? "within" : "above", kTarget, ofCxx,
                    ofCxx <= kTargetCxx ? "within" : "above", kTargetCxx);
        std::fflush(stdout);
    }
    return 0;
}
