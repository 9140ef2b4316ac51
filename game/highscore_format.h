// The text of a highscore file, as pure functions over memory: a UTF-8 text
// whose first line names the format, then one tab-separated line per entry.
#ifndef GAME_HIGHSCORE_FORMAT_H
#define GAME_HIGHSCORE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Highscore {
    std::string name; // any bytes, exactly as the player gave them
    std::uint32_t points = 0;
    double seconds = 0.0;
    std::uint32_t count = 0;   // how many numbers were shown
    std::int64_t playedAt = 0; // seconds since 1970-01-01 00:00:00 UTC

    bool operator==(const Highscore&) const = default;
};

// How many entries a list keeps.
inline constexpr std::size_t kHighscoreListSize = 10;

// The first line of every highscore file; the number is the format's version.
inline constexpr std::string_view kHighscoreHeader = "duplicate_game highscores 1";

// The longest line a highscore file may hold, its line end (LF or CR LF)
// excluded: room for the longest name a command-line argument can carry.
inline constexpr std::size_t kMaxHighscoreLine = std::size_t{1} << 20;

// No valid file is longer: the header and a full list, every line at its
// longest. Reading this much of any file is enough to judge it.
inline constexpr std::size_t kMaxHighscoreFile = (kHighscoreListSize + 2) * (kMaxHighscoreLine + 2);

// The longest game an entry can record, so that every row of the table keeps
// its width; a longer game is recorded as this long.
inline constexpr double kLongestGameSeconds = 99999999.0;

// The latest time an entry can carry, 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kLatestPlayedAt = 253402300799;

// How far an entry may lie in the future: clocks of the machines that share
// a list, or one clock set back, disagree by that much without damaging it.
inline constexpr std::int64_t kClockSkewAllowance = std::int64_t{24} * 60 * 60;

// The points for finding the repeat among count numbers in seconds:
// count * 100 / (1 + seconds), rounded down, at least 1, at most 4294967295.
std::uint32_t highscorePoints(double seconds, std::uint32_t count);

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), or
// 0 if the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The name with backslashes, C0 and C1 control characters and bytes that are
// not UTF-8 written as escapes (\\ \t \n \r \xhh, a C1 control as the two
// \xhh of its bytes), so it never holds a tab, a line end or a raw control.
std::string escapeName(std::string_view name);

// The name an escaped field stands for; nothing if the field holds a bad
// escape, a raw control character or bytes that are not UTF-8.
std::optional<std::string> unescapeName(std::string_view field);

// playedAt (clamped to 1970..9999) as YYYY-MM-DDTHH:MM:SSZ.
std::string formatPlayedAt(std::int64_t playedAt);

// The time a YYYY-MM-DDTHH:MM:SSZ text names; nothing unless it is exactly in
// that form and a real moment from 1970 to 9999.
std::optional<std::int64_t> parsePlayedAt(std::string_view text);

// The header line and one line per entry, each ended by LF; every field as
// parseHighscoreFile reads it back exactly (seconds as plain decimals).
std::string formatHighscoreFile(std::span<const Highscore> entries);

// What makes a file damaged: the first line that is wrong (1 for the first)
// and what is wrong with it, in German.
struct HighscoreFileProblem {
    std::size_t line = 0;
    std::string what;
};

// A file's entries in file order, or the problem that damages it.
struct ParsedHighscores {
    std::vector<Highscore> entries;
    std::optional<HighscoreFileProblem> problem;
};

// Reads a whole file's text. An empty text is an empty list; lines may end in
// CR LF, the last one in nothing. Only what a game can have written is
// accepted: the header, at most kHighscoreListSize entries, counts of 3 to
// 1000, seconds from 0 to kLongestGameSeconds, the points those give, and a
// time no later than now + kClockSkewAllowance (now before 1970 counting as 1970).
ParsedHighscores parseHighscoreFile(std::string_view text, std::int64_t now);

#endif
