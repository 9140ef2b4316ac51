// What the programs that time whole games share: a folder of their own, a
// game started on pipes, its output read as a player reads it, and a list put
// in place durably.
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include "file_descriptor.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

// The game's line of numbers starts so, its second prompt reads so, and a
// right answer's result line starts so.
inline constexpr std::string_view kNumbersLine = "Numbers:";
inline constexpr std::string_view kGuessPrompt = "Welche Zahl kommt doppelt vor: ";
inline constexpr std::string_view kRightAnswer = "Sie haben die korrekte Zahl";

// A new folder under base (empty path if none could be made), removed with
// all in it when it goes.
struct Folder {
    std::string path;

    explicit Folder(const std::string& base);
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&&) = delete;
    Folder& operator=(Folder&&) = delete;
    ~Folder();
};

// The two ends of a pipe, both closed on exec; both -1 (errno set) if none
// could be made.
struct Pipe {
    FileDescriptor reading;
    FileDescriptor writing;
};
Pipe makePipe();

// One game to start: program run for player in folder, with standard input,
// output and errors on the descriptors given, the environment given and, if
// group is set, in that process group (0 for a new one of its own).
struct GameStart {
    const char* program = nullptr;
    const char* player = nullptr;
    std::string folder;
    std::array<int, 3> standard{-1, -1, -1};
    char* const* environment = environ;
    std::optional<pid_t> group;
};

// Starts the game and sets pid; 0, or posix_spawn's error number.
int startGame(const GameStart& game, pid_t& pid);

// The value that occurs twice on the numbers line of output, if there is one.
std::optional<long> duplicateShown(std::string_view output);

// Appends what fd has to out until out holds text, or to the end when text is
// empty; false at the end before text, on an error or after timeoutMs without
// a byte.
bool readUntil(int fd, std::string& out, std::string_view text, int timeoutMs);

// The whole content of the file at path, if it can be read.
std::optional<std::string> readFile(const std::string& path);

// Puts text in folder as highscores.txt, on disk with the folder's entry
// before it returns, so that no timed game pays for writing it back.
bool putList(const std::string& folder, std::string_view text);

#endif
