// Runs the built duplicate_game as a player would: in a folder of its own,
// answering on its standard input and reading its output as it comes.
#ifndef TESTS_GAME_PROCESS_H
#define TESTS_GAME_PROCESS_H

#include "file_descriptor.h"
#include "support/files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// Where the game's standard output goes.
struct OutputToTest {}; // a pipe the test reads (GameProcess::out)
struct OutputToPath {   // this path, opened for writing
    std::string path;
};
struct OutputClosed {};     // nowhere: the game starts with it closed
struct OutputReaderGone {}; // a pipe whose reader has gone
using GameOutput = std::variant<OutputToTest, OutputToPath, OutputClosed, OutputReaderGone>;

struct GameOptions {
    std::string folder;                   // the working directory
    std::vector<std::string> argv;        // the whole argument vector, program name included
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE for the game, in bytes
    std::optional<std::string> inputPath; // standard input from this path, not from the test
    // Run as user and group 65534 when the tests run as root, so that
    // permission bits stop the game as they stop a player. The program is
    // opened before, so it may lie where the player cannot reach it.
    bool asPlayer = false;
    // What to run: gameFor makes it the built game. A program, not a script:
    // it is started from a descriptor that the exec closes.
    std::string program;
    GameOutput output = OutputToTest{};
    // The game's locale variables (LANG, LANGUAGE, LC_*, LOCPATH) in place of
    // the test's own, so that system messages come in a known language.
    std::vector<std::string> localeEnvironment = {"LC_ALL=C"};
    // System calls (SYS_ numbers) that the game waits in, before each runs,
    // until the test lets it go on (nextPause, goOn): a moment of the game's
    // own progress, held however busy the machine is. Through seccomp's user
    // notification (Linux 5.5), which has the calls wait in the kernel for a
    // reply.
    std::vector<int> pauseAt;
};

// A call of pauseAt that the game waits in.
struct Pause {
    std::uint64_t id = 0; // the kernel's, for the reply
    int call = -1;        // its SYS_ number
};

// Gives folder to the user a game with asPlayer runs as.
void handToPlayer(const std::string& folder);

// A started game: its process and the test's ends of its standard streams.
// Owns them all: a game still running when its GameProcess goes (an assertion
// ended the test early) is killed and reaped. Movable, not copyable.
struct GameProcess {
    GameProcess() = default;
    GameProcess(GameProcess&& other) noexcept;
    GameProcess& operator=(GameProcess&& other) noexcept;
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;
    ~GameProcess();

    pid_t pid = -1; // -1 if it never started or has been reaped
    FileDescriptor input;
    FileDescriptor output;
    FileDescriptor errors;
    FileDescriptor pauses; // where the calls of pauseAt wait for the test; -1 for none
    std::string out;       // what the game has written so far
    std::string err;
};

struct GameResult {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or -1 if the game did not exit
};

// Options for a game of player in folder.
GameOptions gameFor(const std::string& folder, const std::string& player);

// Starts the game; pid stays -1 if it could not be started. A child that
// cannot set up the game (open inputPath or the output path, enter the
// folder, pause at pauseAt, run the program) says which on its standard
// error and exits with status 127.
GameProcess startGame(const GameOptions& options);

// Reads the game's output until out holds text; false if the game ended or
// five seconds passed first.
bool readUntil(GameProcess& game, const std::string& text);

// Writes text to the game's standard input; a game that has stopped reading
// loses it, without a SIGPIPE to the test.
void send(GameProcess& game, const std::string& text);

// Reads the game's output until it waits in a call of pauseAt, which it
// gives; nothing if the game ended or a minute passed first. readUntil and
// finish let the calls they meet go on.
std::optional<Pause> nextPause(GameProcess& game);

// Lets the call the game waits in run as the game made it; nothing for a
// game already gone.
void goOn(GameProcess& game, const Pause& pause);

// Closes the game's input, lets each call of pauseAt go on, reads all it
// still writes and waits for it.
GameResult finish(GameProcess& game);

// Runs a whole game with input as its standard input.
GameResult runGame(const GameOptions& options, const std::string& input);

// The number that occurs twice in the "Numbers:" line of out, if there is one.
std::optional<std::uint32_t> duplicateShown(const std::string& out);

// Plays a game of count numbers, answering right or wrong.
GameResult playOneGame(const GameOptions& options, std::uint32_t count, bool answerRight);

#endif
