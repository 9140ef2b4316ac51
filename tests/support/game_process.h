// Runs the built duplicate_game as a player would: in a folder of its own,
// answering on its standard input and reading its output as it comes.
#ifndef TESTS_GAME_PROCESS_H
#define TESTS_GAME_PROCESS_H

#include "highscore_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

struct GameOptions {
    std::string folder;                   // the working directory
    std::vector<std::string> argv;        // the whole argument vector, program name included
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE for the game, in bytes
    std::optional<std::string> inputPath; // standard input from this path, not from the test
    // Run as user and group 65534 when the tests run as root, so that
    // permission bits stop the game as they stop a player.
    bool asPlayer = false;
    std::string program; // what to run: gameFor makes it the built game
};

// Gives folder to the user a game with asPlayer runs as.
void handToPlayer(const std::string& folder);

struct GameProcess {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::string out;
    std::string err;
};

struct GameResult {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or -1 if the game did not exit
};

// Options for a game of player in folder.
GameOptions gameFor(const std::string& folder, const std::string& player);

// Starts the game; pid stays -1 if it could not be started.
GameProcess startGame(const GameOptions& options);

// Reads the game's output until out holds text; false if the game ended or
// five seconds passed first.
bool readUntil(GameProcess& game, const std::string& text);

// Writes text to the game's standard input.
void send(GameProcess& game, const std::string& text);

// Closes the game's input, reads all it still writes and waits for it.
GameResult finish(GameProcess& game);

// Runs a whole game with input as its standard input.
GameResult runGame(const GameOptions& options, const std::string& input);

// The number that occurs twice in the "Numbers:" line of out, if there is one.
std::optional<std::uint32_t> duplicateShown(const std::string& out);

// Plays a game of count numbers, answering right or wrong.
GameResult playGame(const GameOptions& options, std::uint32_t count, bool answerRight);

// A new empty folder, and removing it with everything in it.
std::string makeTemporaryFolder();
void removeFolder(const std::string& folder);

// The whole content of a file, or nothing if it cannot be read.
std::optional<std::string> readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// The names in a folder, sorted.
std::vector<std::string> folderListing(const std::string& folder);

#endif
