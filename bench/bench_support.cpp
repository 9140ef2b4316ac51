/*
 * Wraps the system calls needed to run a game as a child process and to exchange text with it. A
 * caller makes pipes, hands the child's ends to startGame, collects output with readUntil and
 * passes it to duplicateShown to work out the answer. Failures come back as an empty path, an
 * empty optional, false or an error number, never as an exception thrown here on purpose.
 */
#include "bench_support.h"

#include "descriptor_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

Folder::Folder(const std::string& base)
{
    std::string pattern = base + "/bench.XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern holds the real name only after success; path
    // otherwise stays empty, which tells the destructor to remove nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
    }
}

Folder::~Folder()
{
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

Pipe makePipe()
{
    std::array<int, 2> ends{-1, -1};
    // Close-on-exec keeps these ends out of other games started meanwhile; a stray copy of a
    // writing end would hold back end of file.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return {};
    }
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

int startGame(const GameStart& game, pid_t& pid)
{
    // The actions run in the child in the order added. dup2 leaves its copies open across exec,
    // and the change of folder comes before it, so a relative program path is resolved from
    // game.folder.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, game.standard[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, game.standard[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, game.standard[2], STDERR_FILENO);
    ::posix_spawn_file_actions_addchdir_np(&actions, game.folder.c_str());
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (game.group) {
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, *game.group);
    }
    // argv needs writable strings, so these copies must live until posix_spawn returns.
    std::string program = game.program;
    std::string player = game.player;
    std::array<char*, 3> argv{program.data(), player.data(), nullptr};
    const int spawned =
        ::posix_spawn(&pid, game.program, &actions, &attributes, argv.data(), game.environment);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

std::optional<long> duplicateShown(std::string_view output)
{
    const std::size_t start = output.find(kNumbersLine);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t end = output.find('\n', start);
    std::vector<long> values;
    const char* at = output.data() + start + kNumbersLine.size();
    const char* const last = output.data() + (end == std::string_view::npos ? output.size() : end);
    while (at < last) {
        // from_chars does not skip spaces itself. For "Numbers: 7 4 7" the values sort to 4 7 7
        // and 7 is returned; with several repeats the smallest wins.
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

bool readUntil(int fd, std::string& out, std::string_view text, int timeoutMs)
{
    char chunk[65536];
    // Searching all of out finds text split across two reads, and returns at once if it is already
    // there. The timeout starts afresh with each poll, so it limits silence, not the total wait.
    while (text.empty() || out.find(text) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) != 1) {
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

std::optional<std::string> readFile(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    // An empty file gives an empty string, not nullopt.
    if (!file || !readUntil(file.fd, text, "", 10000)) {
        return std::nullopt;
    }
    return text;
}

bool putList(const std::string& folder, std::string_view text)
{
    const FileDescriptor file(::open((folder + "/highscores.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const FileDescriptor folderItself(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the file does not cover its name in the folder, hence the second fsync. The old list
    // is already truncated by the open, so false can leave it empty or partly written.
    return file && folderItself && writeAll(file.fd, text) && ::fsync(file.fd) == 0 &&
           ::fsync(folderItself.fd) == 0;
}
