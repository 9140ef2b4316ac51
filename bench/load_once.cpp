// One load of the list in a folder, as a game makes it, for a tracer to count
// its system calls; beside it a plain read of the same file.
//
//   load_once fill FOLDER   saves ten entries in FOLDER through the store,
//                           one game after another, so nothing is set aside
//   load_once load FOLDER   loads the list, as every game does after its
//                           answer, then reads the file plainly
//
// In load, each traced part lies between two writes of a marker to standard
// output ("load begins" ... "load ends", "read begins" ... "read ends"), so
// that the calls between them are that part's and nothing else's. Status 0,
// 1 when the store refuses, 2 for a wrong command line.
#include "game.h"
#include "highscores.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kListEntries = 10;
// Short games that any timed game beats, all of them kept.
constexpr double kFillSeconds = 1.5;
constexpr std::uint32_t kFillCount = 3;

void mark(std::string_view text)
{
    // The tracer sees the call whatever it returns.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

int fill()
{
    for (int entry = 1; entry <= kListEntries; ++entry) {
        const std::string player = "Spieler " + std::to_string(entry);
        addHighscore(player.c_str(), kFillSeconds, kFillCount);
        const bool saved = loadHighscores(kHighscoreFile) && saveHighscores(kHighscoreFile);
        clearHighscores();
        if (!saved) {
            return 1;
        }
    }
    return 0;
}

int load()
{
    mark("load begins");
    const bool loaded = loadHighscores(kHighscoreFile);
    mark("load ends");
    const std::size_t entries = highscoreList().size();
    clearHighscores();

    std::array<char, 4096> buffer{};
    mark("read begins");
    const int fd = ::open(kHighscoreFile, O_RDONLY | O_CLOEXEC);
    ssize_t got = 0;
    while (fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    }
    if (fd >= 0) {
        ::close(fd);
    }
    mark("read ends");

    // Otherwise the load counted was no load of a full list.
    if (!loaded || entries != static_cast<std::size_t>(kListEntries) || fd < 0 || got < 0) {
        std::fprintf(stderr, "load_once: the load gave %zu entries, not %d\n", entries,
                     kListEntries);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc == 3 ? argv[1] : "";
    if (command != "fill" && command != "load") {
        std::fprintf(stderr, "usage: %s fill|load FOLDER\n", argc > 0 ? argv[0] : "load_once");
        return 2;
    }
    if (::chdir(argv[2]) != 0) {
        std::fprintf(stderr, "load_once: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return command == "fill" ? fill() : load();
}
