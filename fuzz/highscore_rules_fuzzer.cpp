// The entry a game makes, from any seconds, count, clock and name: it is one
// the rules say a game can make, and the text format keeps it exactly: it
// formats to a text that reads back to the same entry (seconds bit for bit).
#include "highscore_format.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stdout, "highscore_rules_fuzzer: %s\n", what);
        std::abort();
    }
}

// The input: the bits of the seconds, the count and the clock, then the name.
struct Game {
    double seconds = 0.0;
    std::uint32_t count = 0;
    std::int64_t now = 0;
    std::string_view name;
};

Game gameOf(const std::uint8_t* data, std::size_t size)
{
    unsigned char head[sizeof(double) + sizeof(std::uint32_t) + sizeof(std::int64_t)] = {};
    std::memcpy(head, data, std::min(size, sizeof head));
    Game game;
    std::memcpy(&game.seconds, head, sizeof game.seconds);
    std::memcpy(&game.count, head + sizeof game.seconds, sizeof game.count);
    std::memcpy(&game.now, head + sizeof game.seconds + sizeof game.count, sizeof game.now);
    if (size > sizeof head) {
        game.name =
            std::string_view(reinterpret_cast<const char*>(data) + sizeof head, size - sizeof head);
    }
    return game;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Game game = gameOf(data, size);
    const Highscore made = highscoreOfGame(game.name, game.seconds, game.count, game.now);
    check(highscoreFlaw(made) == HighscoreFlaw::none,
          "the entry of a game is one no game can make");
    check(made.name == game.name, "the entry of a game lost its name");
    const std::vector<Highscore> list = {made};
    const ParsedHighscores parsed = parseHighscoreText(formatHighscoreText(list));
    check(!parsed.problem, "the entry of a game was refused");
    check(parsed.entries.size() == 1, "the entry of a game read back as another count of entries");
    const Highscore& read = parsed.entries.front();
    check(read.name == made.name && read.points == made.points &&
              std::bit_cast<std::uint64_t>(read.seconds) ==
                  std::bit_cast<std::uint64_t>(made.seconds) &&
              read.count == made.count && read.playedAt == made.playedAt,
          "the entry of a game read back different");
    return 0;
}
