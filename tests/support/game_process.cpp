#include "game_process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kPlayerId = 65534;

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reads what is ready on the game's output and error; false once both ended
// or the time ran out.
bool pump(GameProcess& game, std::chrono::steady_clock::time_point deadline)
{
    std::array<pollfd, 2> waiting{{{game.output, POLLIN, 0}, {game.errors, POLLIN, 0}}};
    if (game.output < 0 && game.errors < 0) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
        return true;
    }
    if (ready <= 0) {
        return false;
    }
    std::array<char, 65536> buffer{};
    int* streams[2] = {&game.output, &game.errors};
    std::string* texts[2] = {&game.out, &game.err};
    for (std::size_t i = 0; i < 2; ++i) {
        if (waiting[i].fd < 0 || waiting[i].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(*streams[i], buffer.data(), buffer.size());
        if (got > 0) {
            texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            closeFd(*streams[i]);
        }
    }
    return true;
}

} // namespace

GameOptions gameFor(const std::string& folder, const std::string& player)
{
    GameOptions options;
    options.folder = folder;
    options.argv = {DUPLICATE_GAME, player};
    options.program = DUPLICATE_GAME;
    return options;
}

GameProcess startGame(const GameOptions& options)
{
    GameProcess game;
    int toGame[2];
    int fromGame[2];
    int errorsFromGame[2];
    if (::pipe2(toGame, O_CLOEXEC) != 0 || ::pipe2(fromGame, O_CLOEXEC) != 0 ||
        ::pipe2(errorsFromGame, O_CLOEXEC) != 0) {
        return game;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::vector<char>> arguments;
    std::vector<char*> argv;
    arguments.reserve(options.argv.size());
    argv.reserve(options.argv.size() + 1);
    for (const std::string& argument : options.argv) {
        arguments.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
    }
    for (std::vector<char>& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const char* folder = options.folder.c_str();
    const char* inputPath = options.inputPath ? options.inputPath->c_str() : nullptr;
    const char* program = options.program.c_str();
    const bool dropRoot = options.asPlayer && ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (inputPath != nullptr) {
            const int input = ::open(inputPath, O_RDONLY);
            ::dup2(input, STDIN_FILENO);
        } else {
            ::dup2(toGame[0], STDIN_FILENO);
        }
        ::dup2(fromGame[1], STDOUT_FILENO);
        ::dup2(errorsFromGame[1], STDERR_FILENO);
        if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kPlayerId) != 0 ||
                         ::setuid(kPlayerId) != 0)) {
            ::_exit(125);
        }
        if (::chdir(folder) != 0) {
            ::_exit(126);
        }
        if (options.fileSizeLimit) {
            // Past the limit a write fails with EFBIG instead of killing the game.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(toGame[0]);
    ::close(fromGame[1]);
    ::close(errorsFromGame[1]);
    if (pid < 0) {
        ::close(toGame[1]);
        ::close(fromGame[0]);
        ::close(errorsFromGame[0]);
        return game;
    }
    game.pid = pid;
    game.input = toGame[1];
    game.output = fromGame[0];
    game.errors = errorsFromGame[0];
    return game;
}

bool readUntil(GameProcess& game, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (game.out.find(text) == std::string::npos) {
        if (!pump(game, deadline)) {
            return false;
        }
    }
    return true;
}

void send(GameProcess& game, const std::string& text)
{
    std::size_t written = 0;
    while (game.input >= 0 && written < text.size()) {
        const ssize_t done = ::write(game.input, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        written += static_cast<std::size_t>(done);
    }
}

GameResult finish(GameProcess& game)
{
    closeFd(game.input);
    // valgrind makes a game many times slower than it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pump(game, deadline)) {
    }
    closeFd(game.output);
    closeFd(game.errors);
    GameResult result{game.out, game.err, -1};
    if (game.pid > 0) {
        int status = 0;
        if (::waitpid(game.pid, &status, WNOHANG) == 0) {
            ::kill(game.pid, SIGKILL);
            ::waitpid(game.pid, &status, 0);
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        game.pid = -1;
    }
    return result;
}

GameResult runGame(const GameOptions& options, const std::string& input)
{
    GameProcess game = startGame(options);
    send(game, input);
    return finish(game);
}

std::optional<std::uint32_t> duplicateShown(const std::string& out)
{
    const std::size_t start = out.find("Numbers:");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream line(out.substr(start + 8, out.find('\n', start) - start - 8));
    std::map<long, int> seen;
    long value = 0;
    while (line >> value) {
        if (++seen[value] == 2) {
            return static_cast<std::uint32_t>(value);
        }
    }
    return std::nullopt;
}

GameResult playGame(const GameOptions& options, std::uint32_t count, bool answerRight)
{
    GameProcess game = startGame(options);
    send(game, std::to_string(count) + "\n");
    if (readUntil(game, "Welche Zahl kommt doppelt vor: ")) {
        const std::optional<std::uint32_t> duplicate = duplicateShown(game.out);
        // No shown number is above 99999, so 100000 is always wrong.
        const std::uint32_t answer = answerRight && duplicate ? *duplicate : 100000;
        send(game, std::to_string(answer) + "\n");
    }
    return finish(game);
}

std::string makeTemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/duplicate_game.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

void removeFolder(const std::string& folder)
{
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder, ignored);
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

void handToPlayer(const std::string& folder)
{
    if (::geteuid() == 0) {
        static_cast<void>(::chown(folder.c_str(), kPlayerId, kPlayerId));
    }
}

std::vector<std::string> folderListing(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
