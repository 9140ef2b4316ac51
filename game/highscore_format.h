// The text form of highscore entries: one tab-separated line per entry, in a
// UTF-8 file whose first line names the format.
#ifndef GAME_HIGHSCORE_FORMAT_H
#define GAME_HIGHSCORE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Highscore {
    std::string name; // any bytes, exactly as the player gave them
    std::uint32_t points = 0;
    double seconds = 0.0;
    std::uint32_t count = 0;   // how many numbers were shown
    std::int64_t playedAt = 0; // seconds since 1970-01-01 00:00:00 UTC
    bool fromThisGame = false; // added by this run, not read from a file
};

// The first line of every highscore file; the number is the format's version.
inline constexpr std::string_view kHighscoreHeader = "duplicate_game highscores 1";

// The longest line a highscore file may hold, line end excluded: room for the
// longest name a command-line argument can carry, escaped.
inline constexpr std::size_t kMaxHighscoreLine = std::size_t{1} << 20;

// The latest time an entry can carry, 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kLatestPlayedAt = 253402300799;

// The name with backslashes, control characters and bytes that are not UTF-8
// written as escapes (\\ \t \n \r \xhh), so it never holds a tab or line end.
std::string escapeName(std::string_view name);

// The name an escaped field stands for; nothing if the field holds a bad
// escape, a raw control character or bytes that are not UTF-8.
std::optional<std::string> unescapeName(std::string_view field);

// "name<TAB>points<TAB>seconds<TAB>count<TAB>played", without a line end;
// numbers in the C locale's form, seconds exactly, played as
// YYYY-MM-DDTHH:MM:SSZ.
std::string formatHighscoreLine(const Highscore& entry);

// Reads a line made by formatHighscoreLine (a trailing CR is allowed) into
// entry; returns null on success, else what is wrong with it.
const char* parseHighscoreLine(std::string_view line, Highscore& entry);

// playedAt (clamped to 1970..9999) as YYYY-MM-DDTHH:MM:SSZ.
std::string formatPlayedAt(std::int64_t playedAt);

// The time a YYYY-MM-DDTHH:MM:SSZ text names; nothing unless it is exactly in
// that form and a real moment from 1970 to 9999.
std::optional<std::int64_t> parsePlayedAt(std::string_view text);

// The name as a terminal may safely show it, at most maxChars characters:
// control characters and bytes that are not UTF-8 as \xhh escapes, a name
// that is too long cut and ended with "...".
std::string displayName(std::string_view name, std::size_t maxChars);

// How many characters (not bytes) a UTF-8 text holds.
std::size_t characterCount(std::string_view text);

#endif
