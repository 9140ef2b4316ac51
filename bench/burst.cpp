// Games ending together. N games of the built duplicate_game are started in
// one folder and one process group, each with pipes for its input, output and
// errors and a name of its own; once every one shows its numbers, the group is
// stopped, every game's answer written to its pipe, and the group let go with
// one SIGCONT, so that all answers arrive within the kernel's one pass over
// the group instead of one write after another, each woken game competing
// with the writes still to come. They are timed from that SIGCONT to the last
// exit. Beside that, M games are played one after another in a folder of their
// own, each timed in the same way, from its SIGCONT to its exit, and the spans
// summed: both figures then hold the same work per game (answer, load, show,
// save, exit) and neither holds starting a program or printing numbers, which
// a burst does before its clock runs. Every run starts from the same 10-entry
// list of weak entries, which every right answer beats, and a row puts it back
// before each of its games (outside the clock), so that every right game of
// either kind must save, as in a burst.
//
// Counts run down from 1000, each game's its own, so that points seldom tie;
// one game in kWrongEvery answers wrong. Every game must end with status 0,
// and after a burst the list must hold exactly the best 10 of the entries its
// games printed, ranked by the game's own ranking (rankHighscores): a burst
// checks that games ending together lose no entry, and the order itself is
// the tests' to check. Entries alike in points and printed seconds may take
// the last places in either order. After each game of a row its entry must
// rank first. A failed check ends the program with status 1; a slow figure is
// reported, never failed.
//
// A last burst of each size runs with flock_count preloaded and reports the
// flock calls per game: the median over the games with an entry to save, and
// the maximum over all. Its times are not used.
//
// Every game's user and system time over its whole life is read when it is
// reaped; the medians at once and in a row are printed with their ratio.
//
// usage: burst [--repeat R] folder...   (R = 3 unless given)
#include "bench_support.h"
#include "descriptor_io.h"
#include "file_descriptor.h"
#include "highscore_format.h"
#include "highscore_ranking.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <linux/magic.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.41 declares these without C linkage for C++ (2.36 did); the
// functions themselves are C, so C++ must name them as such.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
    int atOnce = 0;
    int inARow = 0;
};
constexpr std::array<Pair, 2> kPairs = {{{500, 50}, {100, 100}}};
constexpr int kMostGames = 500;
constexpr unsigned kHighestCount = 1000;
constexpr int kWrongEvery = 20;
constexpr std::size_t kListSize = kHighscoreListSize;
// More games of each burst answer right than the list holds, so that the
// list after it holds burst entries only.
static_assert(std::all_of(kPairs.begin(), kPairs.end(), [](const Pair& pair) {
    return pair.atOnce - pair.atOnce / kWrongEvery > static_cast<int>(kListSize);
}));
constexpr const char* kSeedCount = "3";
// A game that has not ended this long after its answer is stuck.
constexpr auto kGiveUp = std::chrono::seconds(120);
constexpr double kAnswerSpreadMs = 1.0;
// A game of a burst should cost little more CPU than one played alone.
constexpr double kCpuTarget = 1.1;

// One game and its pipes, what it wrote, and when it was answered and ended.
struct Game {
    std::string name;
    std::string count;
    bool right = true;
    std::string answer;
    pid_t pid = -1;
    FileDescriptor process;
    FileDescriptor input;
    FileDescriptor output;
    FileDescriptor errors;
    std::string shown;     // standard output
    std::string said;      // standard error
    bool prompted = false; // its output shows the second prompt
    bool ended = false;
    bool exitedZero = false;
    std::string howEnded;
    Clock::time_point exited;
    double cpuMs = 0.0; // user and system time over its whole life
};

// The environment the games get: this program's, and for a counting run the
// flock counter preloaded with its file named.
struct Environment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;

    explicit Environment(const std::string& countFile)
    {
        for (char** at = environ; *at != nullptr; ++at) {
            const std::string_view entry = *at;
            if (countFile.empty() || (!entry.starts_with("LD_PRELOAD=") &&
                                      !entry.starts_with("BENCH_FLOCK_COUNT_FILE="))) {
                entries.emplace_back(entry);
            }
        }
        if (!countFile.empty()) {
            entries.emplace_back(std::string("LD_PRELOAD=") + FLOCK_COUNT);
            entries.emplace_back("BENCH_FLOCK_COUNT_FILE=" + countFile);
        }
        for (std::string& entry : entries) {
            pointers.push_back(entry.data());
        }
        pointers.push_back(nullptr);
    }
};

void reportGame(const char* what, const Game& game)
{
    std::fprintf(stderr, "burst: %s %s; %s\n--- its output:\n%s\n--- its errors:\n%s\n",
                 game.name.c_str(), what, game.howEnded.c_str(), game.shown.c_str(),
                 game.said.c_str());
}

// Starts game in folder with its count already waiting on its input, in
// process group `group` (a new one of its own for 0).
bool start(Game& game, const std::string& folder, Environment& environment, pid_t group)
{
    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();
    if (!input.reading || !output.reading || !errors.reading) {
        return false;
    }
    game.input = std::move(input.writing);
    game.output = std::move(output.reading);
    game.errors = std::move(errors.reading);
    const int spawned =
        startGame({.program = DUPLICATE_GAME,
                   .player = game.name.c_str(),
                   .folder = folder,
                   .standard = {input.reading.fd, output.writing.fd, errors.writing.fd},
                   .environment = environment.pointers.data(),
                   .group = group},
                  game.pid);
    if (spawned != 0) {
        game.howEnded = std::string("could not be started: ") + std::strerror(spawned);
        return false;
    }
    game.process = FileDescriptor(::pidfd_open(game.pid, 0));
    if (!game.process) {
        game.howEnded = std::string("pidfd_open: ") + std::strerror(errno);
        ::kill(game.pid, SIGKILL);
        ::waitpid(game.pid, nullptr, 0);
        return false;
    }
    return writeAll(game.input.fd, game.count + "\n");
}

enum Kind : std::uint64_t { kOutput, kErrors, kProcess };

std::uint64_t tag(std::size_t game, Kind kind)
{
    return (static_cast<std::uint64_t>(game) * 3) + kind;
}

// Watches the pipes and ends of games with one epoll instance.
struct Watch {
    FileDescriptor epoll{::epoll_create1(EPOLL_CLOEXEC)};

    bool add(int fd, std::uint64_t data) const
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = data;
        return ::epoll_ctl(epoll.fd, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    void remove(FileDescriptor& fd) const
    {
        ::epoll_ctl(epoll.fd, EPOLL_CTL_DEL, fd.fd, nullptr);
        fd.reset();
    }
};

void readFrom(const Watch& watch, FileDescriptor& fd, std::string& into, bool& prompted)
{
    std::array<char, 65536> chunk{};
    const ssize_t got = ::read(fd.fd, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (got <= 0) {
        watch.remove(fd);
        return;
    }
    const std::size_t before = into.size();
    into.append(chunk.data(), static_cast<std::size_t>(got));
    const std::size_t from = before > kGuessPrompt.size() ? before - kGuessPrompt.size() : 0;
    if (into.find(kGuessPrompt, from) != std::string::npos) {
        prompted = true;
    }
}

double millisecondsOf(const struct timeval& span)
{
    return (static_cast<double>(span.tv_sec) * 1000.0) +
           (static_cast<double>(span.tv_usec) / 1000.0);
}

void reap(const Watch& watch, Game& game)
{
    siginfo_t info{};
    struct rusage used = {};
    // The system call, unlike glibc's wrapper, also gives what the game used.
    if (::syscall(SYS_waitid, P_PIDFD, game.process.fd, &info, WEXITED, &used) != 0) {
        return;
    }
    game.exited = Clock::now();
    game.cpuMs = millisecondsOf(used.ru_utime) + millisecondsOf(used.ru_stime);
    game.ended = true;
    game.exitedZero = info.si_code == CLD_EXITED && info.si_status == 0;
    game.howEnded = info.si_code == CLD_EXITED
                        ? "exit status " + std::to_string(info.si_status)
                        : std::string("killed by signal ") + strsignal(info.si_status);
    watch.remove(game.process);
}

bool settled(const std::vector<Game>& games, bool toTheEnd)
{
    return std::all_of(games.begin(), games.end(), [toTheEnd](const Game& game) {
        return toTheEnd ? game.ended && !game.output && !game.errors : game.prompted;
    });
}

// Reads and reaps until every game shows its prompt, or (toTheEnd) every game
// has ended and closed its pipes. False when a game ends before its prompt,
// or when deadline passes; then the games still running are killed.
bool pump(const Watch& watch, std::vector<Game>& games, bool toTheEnd, Clock::time_point deadline)
{
    std::array<epoll_event, 256> events{};
    while (!settled(games, toTheEnd)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = left.count() <= 0 ? 0
                                            : ::epoll_wait(watch.epoll.fd, events.data(),
                                                           static_cast<int>(events.size()),
                                                           static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            for (Game& game : games) {
                if (game.process) {
                    ::pidfd_send_signal(game.process.fd, SIGKILL, nullptr, 0);
                    reap(watch, game);
                    reportGame("did not end in time and was killed", game);
                }
            }
            return false;
        }
        for (int i = 0; i < ready; ++i) {
            Game& game = games.at(events.at(static_cast<std::size_t>(i)).data.u64 / 3);
            switch (events.at(static_cast<std::size_t>(i)).data.u64 % 3) {
            case kOutput:
                readFrom(watch, game.output, game.shown, game.prompted);
                break;
            case kErrors: {
                bool ignored = false;
                readFrom(watch, game.errors, game.said, ignored);
                break;
            }
            default:
                reap(watch, game);
                if (!toTheEnd && !game.prompted) {
                    reportGame("ended before asking for the answer", game);
                    return false;
                }
            }
        }
    }
    return true;
}

struct Timing {
    bool ok = false;
    double spanMs = 0.0;   // from letting the answers in to the last exit
    double spreadMs = 0.0; // the SIGCONT that lets every answer in, start to end
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether game has stopped; false if it ended instead.
bool stopped(const Game& game)
{
    siginfo_t info{};
    // WNOWAIT leaves an ended game to be reaped as the watch sees it end.
    return ::waitid(P_PIDFD, static_cast<id_t>(game.process.fd), &info,
                    WSTOPPED | WEXITED | WNOWAIT) == 0 &&
           info.si_code == CLD_STOPPED;
}

// Starts games in folder in one process group, waits until all show their
// numbers, stops them, writes every answer, lets them all go at once and
// waits for every exit.
Timing playTogether(std::vector<Game>& games, const std::string& folder, Environment& environment)
{
    Timing timing;
    const Watch watch;
    pid_t group = 0;
    for (std::size_t i = 0; i < games.size(); ++i) {
        Game& game = games[i];
        if (!start(game, folder, environment, group) ||
            !watch.add(game.output.fd, tag(i, kOutput)) ||
            !watch.add(game.errors.fd, tag(i, kErrors)) ||
            !watch.add(game.process.fd, tag(i, kProcess))) {
            std::fprintf(stderr, "burst: %s: %s\n", game.name.c_str(),
                         game.howEnded.empty() ? std::strerror(errno) : game.howEnded.c_str());
            pump(watch, games, true, Clock::now());
            return timing;
        }
        group = games.front().pid;
    }
    if (!pump(watch, games, false, Clock::now() + kGiveUp)) {
        pump(watch, games, true, Clock::now());
        return timing;
    }
    for (Game& game : games) {
        const std::optional<long> repeat = duplicateShown(game.shown);
        if (!repeat) {
            reportGame("showed no repeat", game);
            pump(watch, games, true, Clock::now());
            return timing;
        }
        game.answer = std::to_string(game.right ? *repeat : *repeat + 1) + "\n";
    }
    bool sent = ::kill(-group, SIGSTOP) == 0 && std::all_of(games.begin(), games.end(), stopped);
    for (Game& game : games) {
        sent = sent && writeAll(game.input.fd, game.answer);
    }
    const Clock::time_point first = Clock::now();
    // Sent even after a failure above, so that no game is left stopped.
    sent = ::kill(-group, SIGCONT) == 0 && sent;
    const Clock::time_point last = Clock::now();
    // Without their answers the games would wait to the end; they are ended now.
    const bool ended = pump(watch, games, true, sent ? last + kGiveUp : last);
    if (!sent || !ended) {
        std::fprintf(stderr, "burst: %s\n",
                     sent ? "games did not end" : "the answers could not be given");
        return timing;
    }
    Clock::time_point lastExit = first;
    for (const Game& game : games) {
        lastExit = std::max(lastExit, game.exited);
    }
    timing.ok = true;
    timing.spanMs = millisecondsBetween(first, lastExit);
    timing.spreadMs = millisecondsBetween(first, last);
    return timing;
}

// What a game said it scored: its points and its seconds as printed.
struct Score {
    std::uint32_t points = 0;
    double seconds = 0.0;
};

std::optional<Score> scoreShown(const std::string& output)
{
    constexpr std::string_view kIn = " in ";
    constexpr std::string_view kAnd = " Sekunde(n) gefunden und ";
    const std::size_t line = output.find(kRightAnswer);
    if (line == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t secondsAt = output.find(kIn, line);
    const std::size_t andAt = output.find(kAnd, line);
    if (secondsAt == std::string::npos || andAt == std::string::npos || andAt < secondsAt) {
        return std::nullopt;
    }
    Score score;
    const char* const secondsFrom = output.data() + secondsAt + kIn.size();
    const char* const secondsTo = output.data() + andAt;
    const char* const pointsFrom = secondsTo + kAnd.size();
    const char* const end = output.data() + output.size();
    if (std::from_chars(secondsFrom, secondsTo, score.seconds).ptr != secondsTo ||
        std::from_chars(pointsFrom, end, score.points).ec != std::errc{}) {
        return std::nullopt;
    }
    return score;
}

// A game's entry as far as what it printed can tell: its name, points and
// printed seconds, alike in all else, so that the game's own ranking ties
// games whose printout cannot tell them apart.
Highscore printedEntry(const std::string& name, const Score& score)
{
    Highscore entry;
    entry.name = name;
    entry.points = score.points;
    entry.seconds = score.seconds;
    return entry;
}

std::vector<Game> newGames(int many, const std::string& prefix)
{
    std::vector<Game> games(static_cast<std::size_t>(many));
    for (int i = 0; i < many; ++i) {
        Game& game = games[static_cast<std::size_t>(i)];
        char name[32];
        std::snprintf(name, sizeof name, "%s-%03d", prefix.c_str(), i + 1);
        game.name = name;
        game.count = std::to_string(kHighestCount - static_cast<unsigned>(i * kMostGames / many));
        game.right = i % kWrongEvery != kWrongEvery - 1;
    }
    return games;
}

std::optional<std::vector<Highscore>> listIn(const std::string& folder)
{
    const std::optional<std::string> text = readFile(folder + "/highscores.txt");
    if (!text) {
        std::fprintf(stderr, "burst: %s/highscores.txt cannot be read\n", folder.c_str());
        return std::nullopt;
    }
    ParsedHighscores parsed = parseHighscoreText(*text);
    if (parsed.problem) {
        std::fprintf(stderr, "burst: %s/highscores.txt, line %zu: %s\n", folder.c_str(),
                     parsed.problem->line, parsed.problem->what.c_str());
        return std::nullopt;
    }
    return std::move(parsed.entries);
}

void reportFolder(const std::string& folder)
{
    std::fprintf(stderr, "burst: %s holds:", folder.c_str());
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        std::fprintf(stderr, " %s", entry.path().filename().c_str());
    }
    std::fprintf(stderr, "\n");
}

// Whether game ended with status 0 and printed what its answer earns: its
// score if it was right.
bool endedWell(const Game& game, std::optional<Score>& score)
{
    if (!game.exitedZero) {
        reportGame("did not end with status 0", game);
        return false;
    }
    score = scoreShown(game.shown);
    if (score.has_value() != game.right) {
        reportGame(game.right ? "printed no points for its right answer"
                              : "printed points for its wrong answer",
                   game);
        return false;
    }
    return true;
}

// Every game ended well; the scores of the right ones by name.
std::optional<std::map<std::string, Score>> scoresOf(const std::vector<Game>& games)
{
    std::map<std::string, Score> scores;
    for (const Game& game : games) {
        std::optional<Score> score;
        if (!endedWell(game, score)) {
            return std::nullopt;
        }
        if (score) {
            scores.emplace(game.name, *score);
        }
    }
    return scores;
}

// The list in folder holds exactly the best kListSize of the games' entries.
bool holdsTheBest(const std::string& folder, const std::vector<Game>& games)
{
    const std::optional<std::map<std::string, Score>> scores = scoresOf(games);
    const std::optional<std::vector<Highscore>> list = scores ? listIn(folder) : std::nullopt;
    if (!list) {
        return false;
    }
    std::vector<Highscore> printed;
    printed.reserve(scores->size());
    for (const auto& [name, score] : *scores) {
        printed.push_back(printedEntry(name, score));
    }
    // The last that the game's ranking keeps; ties with it may be in or out.
    const Highscore last = rankHighscores(printed, std::nullopt).entries.back();
    std::string wrong;
    std::set<std::string> listed;
    for (const Highscore& entry : *list) {
        const auto game = scores->find(entry.name);
        if (game == scores->end() || game->second.points != entry.points) {
            wrong += " " + entry.name + " (" + std::to_string(entry.points) + " points) is no " +
                     "entry of this burst;";
        } else if (highscoreRanksBefore(last, printedEntry(entry.name, game->second))) {
            wrong += " " + entry.name + " ranks below the 10th;";
        } else if (!listed.insert(entry.name).second) {
            wrong += " " + entry.name + " is listed twice;";
        }
    }
    for (const Highscore& entry : printed) {
        if (highscoreRanksBefore(entry, last) && !listed.contains(entry.name)) {
            wrong +=
                " " + entry.name + " (" + std::to_string(entry.points) + " points) is missing;";
        }
    }
    if (list->size() != kListSize) {
        wrong += " the list holds " + std::to_string(list->size()) + " entries;";
    }
    if (!wrong.empty()) {
        std::fprintf(stderr, "burst: after %zu games the list is not their best %zu:%s\n",
                     games.size(), kListSize, wrong.c_str());
        reportFolder(folder);
        return false;
    }
    return true;
}

// After one game of a row: it ended well and its entry ranks first, or a
// wrong game left the list as it was.
bool rowGameSaved(const std::string& folder, const Game& game, const std::string& seed)
{
    std::optional<Score> score;
    if (!endedWell(game, score)) {
        return false;
    }
    if (!score) {
        if (readFile(folder + "/highscores.txt") != seed) {
            reportGame("answered wrong but the list changed", game);
            return false;
        }
        return true;
    }
    const std::optional<std::vector<Highscore>> list = listIn(folder);
    if (!list) {
        return false;
    }
    if (list->empty() || list->front().name != game.name || list->front().points != score->points) {
        reportGame("does not rank first in the list after it", game);
        reportFolder(folder);
        return false;
    }
    return true;
}

struct Measured {
    bool ok = false;
    std::vector<double> atOnce;
    std::vector<double> inARow;
    double spreadMs = 0.0;
    std::vector<double> cpuAtOnce; // each game's
    std::vector<double> cpuInARow;
};

// Makes a folder under base holding the seed list.
bool prepare(const std::string& folder, const std::string& seed)
{
    if (::mkdir(folder.c_str(), 0700) != 0 || !putList(folder, seed)) {
        std::fprintf(stderr, "burst: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Plays games at once in folder, made anew with the seed list; a timing that
// is ok only if every game ended well and the list holds their best.
Timing checkedBurst(const std::string& folder, const std::string& seed, std::vector<Game>& games,
                    Environment& environment)
{
    Timing timing;
    if (prepare(folder, seed)) {
        timing = playTogether(games, folder, environment);
        timing.ok = timing.ok && holdsTheBest(folder, games);
    }
    return timing;
}

bool burstOnce(const std::string& base, const std::string& seed, int many, Measured& measured)
{
    Environment environment("");
    std::vector<Game> games = newGames(many, "burst");
    const Timing timing = checkedBurst(base + "/at_once." + std::to_string(many) + "." +
                                           std::to_string(measured.atOnce.size()),
                                       seed, games, environment);
    if (!timing.ok) {
        return false;
    }
    measured.atOnce.push_back(timing.spanMs);
    measured.spreadMs = std::max(measured.spreadMs, timing.spreadMs);
    for (const Game& game : games) {
        measured.cpuAtOnce.push_back(game.cpuMs);
    }
    return true;
}

bool rowOnce(const std::string& base, const std::string& seed, int many, Measured& measured)
{
    Environment environment("");
    const std::string folder =
        base + "/in_a_row." + std::to_string(many) + "." + std::to_string(measured.inARow.size());
    std::vector<Game> games = newGames(many, "row");
    if (!prepare(folder, seed)) {
        return false;
    }
    double sum = 0.0;
    for (Game& game : games) {
        std::vector<Game> one(1);
        one[0] = std::move(game);
        if (!putList(folder, seed)) {
            std::fprintf(stderr, "burst: cannot put the list back in %s\n", folder.c_str());
            return false;
        }
        const Timing timing = playTogether(one, folder, environment);
        if (!timing.ok || !rowGameSaved(folder, one[0], seed)) {
            return false;
        }
        sum += timing.spanMs;
        measured.cpuInARow.push_back(one[0].cpuMs);
    }
    measured.inARow.push_back(sum);
    return true;
}

struct FlockCalls {
    bool ok = false;
    std::uint64_t median = 0;
    std::uint64_t most = 0;
    std::uint64_t total = 0;
};

// The "pid calls" lines of the counter's file, up to the first that is not one.
std::map<pid_t, std::uint64_t> countsByProcess(std::string_view text)
{
    std::map<pid_t, std::uint64_t> counts;
    while (!text.empty()) {
        const std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        pid_t pid = 0;
        std::uint64_t calls = 0;
        const char* const begin = line.data();
        const char* const end = begin + line.size();
        const auto [space, pidError] = std::from_chars(begin, end, pid);
        if (pidError != std::errc{} || space == end || *space != ' ' ||
            std::from_chars(space + 1, end, calls).ptr != end) {
            break;
        }
        counts[pid] = calls;
    }
    return counts;
}

// One burst with the flock counter preloaded, checked as any burst.
FlockCalls countFlockCalls(const std::string& base, const std::string& seed, int many)
{
    FlockCalls calls;
    const std::string countFile = base + "/flock_calls." + std::to_string(many);
    Environment environment(countFile);
    std::vector<Game> games = newGames(many, "burst");
    if (!checkedBurst(base + "/counted." + std::to_string(many), seed, games, environment).ok) {
        return calls;
    }
    const std::map<pid_t, std::uint64_t> byProcess =
        countsByProcess(readFile(countFile).value_or(""));
    std::vector<std::uint64_t> saving;
    for (const Game& game : games) {
        const auto found = byProcess.find(game.pid);
        if (found == byProcess.end()) {
            std::fprintf(stderr, "burst: %s left no flock count in %s\n", game.name.c_str(),
                         countFile.c_str());
            return calls;
        }
        calls.most = std::max(calls.most, found->second);
        calls.total += found->second;
        if (game.right) {
            saving.push_back(found->second);
        }
    }
    std::sort(saving.begin(), saving.end());
    calls.median = saving[saving.size() / 2];
    calls.ok = true;
    return calls;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string fileSystemOf(const std::string& folder)
{
    struct statfs about = {};
    if (::statfs(folder.c_str(), &about) != 0) {
        return "?";
    }
    switch (about.f_type) {
    case TMPFS_MAGIC:
        return "tmpfs";
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(about.f_type));
        return hex;
    }
    }
}

// The ten short games whose list every run starts from.
std::optional<std::string> seedList(const std::string& base)
{
    const std::string folder = base + "/seed";
    if (::mkdir(folder.c_str(), 0700) != 0) {
        std::fprintf(stderr, "burst: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    Environment environment("");
    for (std::size_t i = 1; i <= kListSize; ++i) {
        std::vector<Game> one(1);
        one[0].name = "Spieler " + std::to_string(i);
        one[0].count = kSeedCount;
        if (!playTogether(one, folder, environment).ok || !one[0].exitedZero) {
            reportGame("could not make the list the runs start from", one[0]);
            return std::nullopt;
        }
    }
    const std::optional<std::vector<Highscore>> list = listIn(folder);
    if (!list || list->size() != kListSize) {
        std::fprintf(stderr, "burst: the seed games did not make a list of %zu\n", kListSize);
        return std::nullopt;
    }
    return readFile(folder + "/highscores.txt");
}

// All runs in one folder, each pair of sizes repeated, the order of its two
// kinds swapped every time, then the counted bursts; prints a row per pair.
bool measureIn(const std::string& place, int repeats)
{
    const Folder base(place);
    if (base.path.empty()) {
        std::fprintf(stderr, "burst: no folder in %s: %s\n", place.c_str(), std::strerror(errno));
        return false;
    }
    const std::optional<std::string> seed = seedList(base.path);
    if (!seed) {
        return false;
    }
    const std::string label = place + " (" + fileSystemOf(base.path) + ")";
    for (const Pair& pair : kPairs) {
        Measured measured;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            const bool ok = repeat % 2 == 0
                                ? burstOnce(base.path, *seed, pair.atOnce, measured) &&
                                      rowOnce(base.path, *seed, pair.inARow, measured)
                                : rowOnce(base.path, *seed, pair.inARow, measured) &&
                                      burstOnce(base.path, *seed, pair.atOnce, measured);
            if (!ok) {
                return false;
            }
        }
        const FlockCalls calls = countFlockCalls(base.path, *seed, pair.atOnce);
        if (!calls.ok) {
            return false;
        }
        const double atOnce = median(measured.atOnce);
        const double inARow = median(measured.inARow);
        const double ratio = atOnce / inARow;
        const double cpuAtOnce = median(measured.cpuAtOnce);
        const double cpuInARow = median(measured.cpuInARow);
        const double cpuRatio = cpuAtOnce / cpuInARow;
        const std::string games =
            std::to_string(pair.atOnce) + " vs " + std::to_string(pair.inARow);
        std::printf("%-40s %-10s %10.1f %10.1f %7.2f %-6s %7.3f%s %8llu %6llu %8llu %7.3f %7.3f "
                    "%5.2f %s\n",
                    label.c_str(), games.c_str(), atOnce, inARow, ratio,
                    ratio <= 1.0 ? "within" : "above", measured.spreadMs,
                    measured.spreadMs <= kAnswerSpreadMs ? " " : "!",
                    static_cast<unsigned long long>(calls.median),
                    static_cast<unsigned long long>(calls.most),
                    static_cast<unsigned long long>(calls.total), cpuAtOnce, cpuInARow, cpuRatio,
                    cpuRatio <= kCpuTarget ? "within" : "above");
        std::fflush(stdout);
    }
    return true;
}

// Room for every game's three pipes and pidfd at once.
bool enoughDescriptors()
{
    const rlim_t needed = (static_cast<rlim_t>(kMostGames) * 4) + 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur >= needed) {
        return true;
    }
    if (limit.rlim_max < needed) {
        std::fprintf(stderr, "burst: %d games need %llu open files; the hard limit is %llu\n",
                     kMostGames, static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limit.rlim_max));
        return false;
    }
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    int repeats = 3;
    std::vector<std::string> places;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--repeat" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            usage = usage ||
                    std::from_chars(value.data(), value.data() + value.size(), repeats).ec !=
                        std::errc{} ||
                    repeats < 1;
        } else if (argument.starts_with("-")) {
            usage = true;
        } else {
            // Absolute, as the games run in folders of their own and name the
            // counter's file from there.
            std::error_code error;
            places.push_back(std::filesystem::absolute(argument, error).lexically_normal());
            usage = usage || error;
        }
    }
    if (usage || places.empty()) {
        std::fprintf(stderr, "usage: %s [--repeat R] folder...\n", argv[0]);
        return 2;
    }
    // A game that went away must not end this program before it can say so.
    std::signal(SIGPIPE, SIG_IGN);
    if (!enoughDescriptors()) {
        return 1;
    }
    std::printf(
        "Games ending together: N games of duplicate_game in one folder, started with pipes,\n"
        "all shown their numbers, stopped, given their answers (one in %d wrong, the others\n"
        "right and saving) and let go with one SIGCONT, timed from it to the last exit; beside\n"
        "M games in a row, each timed the same way, summed. Every run starts from one 10-entry\n"
        "list, put back before each game of a row. Medians of %d runs; \"answers within\" is\n"
        "the longest SIGCONT call (! above %.0f ms). Flock calls per game from one more burst\n"
        "with a counter preloaded: the median of the games that save, the maximum and the\n"
        "sum of all. CPU per game: the median of every game's user and system time, over its\n"
        "whole life, at once and in a row (target <= %.1f).\n\n",
        kWrongEvery, repeats, kAnswerSpreadMs, kCpuTarget);
    std::printf("%-40s %-10s %10s %10s %14s %8s %24s %28s\n", "", "", "at once", "in a row",
                "ratio", "answers", "flock calls", "cpu per game, ms");
    std::printf("%-40s %-10s %10s %10s %14s %8s %8s %6s %8s %7s %7s %12s\n", "folder (file system)",
                "games", "ms", "ms", "(target <= 1)", "within", "median", "max", "all", "at once",
                "in row", "ratio");
    std::fflush(stdout);
    for (const std::string& place : places) {
        if (!measureIn(place, repeats)) {
            return 1;
        }
    }
    return 0;
}
