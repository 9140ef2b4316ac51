#include "support/game_process.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as both user and group id, in startGame and handToPlayer, so that a game that gave up
// root owns the folder handed to it.
constexpr uid_t kPlayerId = 65534;

void ignoreSignal(int /*unused*/) {}

// The call the game waits in, into caught, or, with no caught, let go on.
void takePause(GameProcess& game, std::optional<Pause>* caught)
{
    seccomp_notif notification{}; // zeroed, as the kernel asks
    if (::ioctl(game.pauses.fd, SECCOMP_IOCTL_NOTIF_RECV, &notification) != 0) {
        return; // its game is gone (ENOENT), or the next round takes it (EINTR)
    }
    const Pause pause{notification.id, notification.data.nr};
    if (caught != nullptr) {
        *caught = pause;
    } else {
        goOn(game, pause);
    }
}

// Reads what is ready on the game's output and error, and takes a call the
// game waits in (takePause); false once both streams ended or the time ran
// out.
bool pump(GameProcess& game, std::chrono::steady_clock::time_point deadline,
          std::optional<Pause>* caught = nullptr)
{
    std::array<pollfd, 3> waiting{
        {{game.output.fd, POLLIN, 0}, {game.errors.fd, POLLIN, 0}, {game.pauses.fd, POLLIN, 0}}};
    if (game.output.fd < 0 && game.errors.fd < 0) {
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
    if ((waiting[2].revents & POLLIN) != 0) {
        takePause(game, caught);
    } else if (waiting[2].revents != 0) {
        game.pauses.reset(); // no game left to pause
    }
    std::array<char, 65536> buffer{};
    FileDescriptor* streams[2] = {&game.output, &game.errors};
    std::string* texts[2] = {&game.out, &game.err};
    for (std::size_t i = 0; i < 2; ++i) {
        if (waiting[i].fd < 0 || waiting[i].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(streams[i]->fd, buffer.data(), buffer.size());
        if (got > 0) {
            texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            streams[i]->reset();
        }
    }
    return true;
}

void killAndReap(pid_t& pid)
{
    // kill with 0 would signal the test's own process group, and with -1 every process it may
    // signal.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

std::optional<Pipe> makePipe()
{
    int ends[2];
    // Close-on-exec keeps these ends out of the game; a write end of its own input left there
    // would keep it from seeing the end of that input.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// A pair of connected sockets, to hand a descriptor from the child to the test.
std::optional<Pipe> makeSocketPair()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::nullopt;
    }
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// A seccomp filter that has the calls wait for the test and lets every other
// call run. It checks no architecture: the game makes no calls of another,
// whose numbers differ.
std::vector<sock_filter> pauseFilter(const std::vector<int>& calls)
{
    std::vector<sock_filter> filter{{BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)}};
    for (const int call : calls) {
        filter.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 1, static_cast<std::uint32_t>(call)});
        filter.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_USER_NOTIF});
    }
    filter.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
    return filter;
}

// A message of one byte with room for one descriptor beside it; it points
// into itself, so it stays where it is made.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};

    DescriptorMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
    DescriptorMessage(DescriptorMessage&&) = delete;
    DescriptorMessage& operator=(DescriptorMessage&&) = delete;
    ~DescriptorMessage() = default;
};

// In the child: only async-signal-safe calls.
bool sendDescriptor(int socket, int fd)
{
    DescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &sent.message, MSG_NOSIGNAL) == 1;
}

// The descriptor the child sent; none once it execs or ends without one.
FileDescriptor receiveDescriptor(int socket)
{
    DescriptorMessage received;
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&received.message) : nullptr;
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
        return FileDescriptor();
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return FileDescriptor(fd);
}

bool isLocaleVariable(std::string_view variable)
{
    const std::string_view name = variable.substr(0, variable.find('='));
    return name == "LANG" || name == "LANGUAGE" || name == "LOCPATH" || name.starts_with("LC_");
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void failSetUp(const std::string& message)
{
    // Standard error is already the pipe here, so the message reaches the test in err. _exit then
    // skips the exit handlers and stdio buffers copied from the test.
    const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    static_cast<void>(ignored);
    ::_exit(127);
}

} // namespace

GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)), input(std::move(other.input)),
      output(std::move(other.output)), errors(std::move(other.errors)),
      pauses(std::move(other.pauses)), out(std::move(other.out)), err(std::move(other.err))
{
}

GameProcess& GameProcess::operator=(GameProcess&& other) noexcept
{
    if (this != &other) {
        killAndReap(pid);
        pid = std::exchange(other.pid, -1);
        input = std::move(other.input);
        output = std::move(other.output);
        errors = std::move(other.errors);
        pauses = std::move(other.pauses);
        out = std::move(other.out);
        err = std::move(other.err);
    }
    return *this;
}

GameProcess::~GameProcess()
{
    killAndReap(pid);
}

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
    // A game that has ended no longer reads its input; writing to it must fail
    // with EPIPE, not kill the test. The child sets the default back.
    std::signal(SIGPIPE, SIG_IGN);

    GameProcess game;
    std::optional<Pipe> toGame = makePipe();
    std::optional<Pipe> fromGame = makePipe();
    std::optional<Pipe> errorsFromGame = makePipe();
    const bool pausing = !options.pauseAt.empty();
    std::optional<Pipe> pausesFromGame = pausing ? makeSocketPair() : std::nullopt;
    if (!toGame || !fromGame || !errorsFromGame || (pausing && !pausesFromGame)) {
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
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!isLocaleVariable(*variable)) {
            variables.emplace_back(*variable);
        }
    }
    variables.insert(variables.end(), options.localeEnvironment.begin(),
                     options.localeEnvironment.end());
    std::vector<char*> environment;
    environment.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    const char* folder = options.folder.c_str();
    const char* inputPath = options.inputPath ? options.inputPath->c_str() : nullptr;
    const std::string cannotOpenInput =
        "game_process: cannot open " + options.inputPath.value_or("") + " as input\n";
    const auto* toPath = std::get_if<OutputToPath>(&options.output);
    const char* outputPath = toPath != nullptr ? toPath->path.c_str() : nullptr;
    const bool outputClosed = std::holds_alternative<OutputClosed>(options.output);
    const bool outputReaderGone = std::holds_alternative<OutputReaderGone>(options.output);
    const std::string cannotOpenOutput =
        "game_process: cannot open " + (toPath != nullptr ? toPath->path : "") + " as output\n";
    const std::string cannotEnterFolder =
        "game_process: cannot enter the folder " + options.folder + "\n";
    const std::string cannotRun = "game_process: cannot run " + options.program + "\n";
    const std::string cannotPause = "game_process: cannot pause the game at its calls\n";
    std::vector<sock_filter> filter = pauseFilter(options.pauseAt);
    const sock_fprog pauses{static_cast<unsigned short>(filter.size()), filter.data()};
    // Opened by the test's own user: the player may be unable to reach the
    // program's folder (a clone in root's 0700 home or in a mktemp -d folder).
    const FileDescriptor program(::open(options.program.c_str(), O_PATH | O_CLOEXEC));
    const bool dropRoot = options.asPlayer && ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(fromGame->write.fd, STDOUT_FILENO) < 0 ||
            ::dup2(errorsFromGame->write.fd, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        const int input =
            inputPath != nullptr ? ::open(inputPath, O_RDONLY | O_CLOEXEC) : toGame->read.fd;
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) {
            failSetUp(cannotOpenInput);
        }
        if (outputPath != nullptr) {
            const int output = ::open(outputPath, O_WRONLY | O_CLOEXEC);
            if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0) {
                failSetUp(cannotOpenOutput);
            }
        } else if (outputClosed) {
            ::close(STDOUT_FILENO);
        } else if (outputReaderGone) {
            int gone[2];
            if (::pipe(gone) != 0 || ::dup2(gone[1], STDOUT_FILENO) < 0) {
                failSetUp(cannotOpenOutput);
            }
            ::close(gone[0]);
            ::close(gone[1]);
        }
        if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kPlayerId) != 0 ||
                         ::setuid(kPlayerId) != 0)) {
            ::_exit(125);
        }
        if (::chdir(folder) != 0) {
            failSetUp(cannotEnterFolder);
        }
        if (options.fileSizeLimit) {
            // The game must find SIGXFSZ at its default, as after a shell's
            // ulimit -f. A handler, unlike SIG_IGN, is reset to it by the
            // exec, and until then keeps this child alive should it write.
            struct sigaction survive = {};
            survive.sa_handler = ignoreSignal;
            ::sigaction(SIGXFSZ, &survive, nullptr);
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Last, so that only the game's own calls wait.
        if (pausing) {
            const int listener =
                ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                    ? static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                 SECCOMP_FILTER_FLAG_NEW_LISTENER, &pauses))
                    : -1;
            if (listener < 0 || !sendDescriptor(pausesFromGame->write.fd, listener)) {
                failSetUp(cannotPause);
            }
            ::close(listener);
        }
        if (program) {
            ::fexecve(program.fd, argv.data(), environment.data());
        }
        failSetUp(cannotRun);
    }
    if (pid < 0) {
        return game;
    }
    game.pid = pid;
    if (pausing) {
        pausesFromGame->write.reset(); // so that a child that sends none ends the wait
        game.pauses = receiveDescriptor(pausesFromGame->read.fd);
    }
    game.input = std::move(toGame->write);
    game.output = std::move(fromGame->read);
    game.errors = std::move(errorsFromGame->read);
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
    while (game.input.fd >= 0 && written < text.size()) {
        const ssize_t done = ::write(game.input.fd, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // A failed write, such as EPIPE from a game that has ended, just stops the sending; the
        // test sees the outcome in the result of finish.
        if (done <= 0) {
            return;
        }
        written += static_cast<std::size_t>(done);
    }
}

std::optional<Pause> nextPause(GameProcess& game)
{
    // valgrind makes a game many times slower than it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<Pause> caught;
    while (!caught && pump(game, deadline, &caught)) {
    }
    return caught;
}

void goOn(GameProcess& game, const Pause& pause)
{
    seccomp_notif_resp reply{};
    reply.id = pause.id;
    reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // ENOENT where the game is gone.
    static_cast<void>(::ioctl(game.pauses.fd, SECCOMP_IOCTL_NOTIF_SEND, &reply));
}

GameResult finish(GameProcess& game)
{
    game.input.reset();
    // valgrind makes a game many times slower than it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both outputs are drained before the wait, since a game blocked on a full pipe would not
    // exit.
    while (pump(game, deadline)) {
    }
    game.output.reset();
    game.errors.reset();
    // The status stays -1 for a game ended by a signal or killed at the deadline.
    GameResult result{game.out, game.err, -1};
    if (game.pid > 0) {
        // Its streams close a moment before it can be reaped.
        int status = 0;
        pid_t reaped = 0;
        // Asks without blocking, so that the deadline also holds for a game that closed its
        // streams but runs on; killAndReap below ends such a game.
        while ((reaped = ::waitpid(game.pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (reaped == game.pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Cleared at once, since the system may reuse the number and killAndReap would then
            // hit another process.
            game.pid = -1;
        }
        killAndReap(game.pid);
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
    // The label has 8 characters. With "Numbers: 3 7 3" at the start the newline is at 14, so the
    // length is 14 - 0 - 8 = 6. Without a newline npos leaves a huge length, which substr cuts to
    // the end of the text.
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

GameResult playOneGame(const GameOptions& options, std::uint32_t count, bool answerRight)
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

void handToPlayer(const std::string& folder)
{
    // Without root startGame keeps the test's own user, so the folder needs no new owner.
    if (::geteuid() == 0) {
        static_cast<void>(::chown(folder.c_str(), kPlayerId, kPlayerId));
    }
}
