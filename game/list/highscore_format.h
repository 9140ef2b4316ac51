// The text of a highscore file, as pure functions over memory: a UTF-8 text
// whose first line names the format, then one tab-separated line per entry,
// best first. It holds what the rules let a game produce, and only that.
#ifndef LIST_HIGHSCORE_FORMAT_H
#define LIST_HIGHSCORE_FORMAT_H

#include "highscore_rules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The first line of every highscore file; the number is the format's version.
inline constexpr std::string_view kHighscoreHeader = "duplicate_game highscores 1";

// The longest line a highscore text may hold, its line end (LF or CR LF)
// excluded: room for the longest name a command-line argument can carry.
inline constexpr std::size_t kMaxHighscoreLineBytes = std::size_t{1} << 20;

// No valid text is longer: the header and a full list, every line at its
// longest. Reading this much of any file is enough to judge it.
inline constexpr std::size_t kMaxHighscoreTextBytes =
    (kHighscoreListSize + 2) * (kMaxHighscoreLineBytes + 2);

// The name with backslashes, C0 and C1 control characters and bytes that are
// not UTF-8 written as escapes (\\ \t \n \r \xhh, a C1 control as the two
// \xhh of its bytes), so it never holds a tab, a line end or a raw control.
std::string escapeName(std::string_view name);

// The name an escaped field stands for; nothing unless the field is the name
// as escapeName writes it, or as 1.0.0 wrote it (C1 controls raw).
std::optional<std::string> unescapeName(std::string_view field);

// playedAt (clamped to 1970..9999) as YYYY-MM-DDTHH:MM:SSZ.
std::string formatPlayedAt(std::int64_t playedAt);

// The time a YYYY-MM-DDTHH:MM:SSZ text names; nothing unless it is exactly in
// that form and a real moment from 1970 to 9999.
std::optional<std::int64_t> parsePlayedAt(std::string_view text);

// The header line and one line per entry, each ended by LF; every field as
// parseHighscoreText reads it back exactly (seconds as plain decimals).
std::string formatHighscoreText(std::span<const Highscore> entries);

// What makes a text damaged: the first line that is wrong (1 for the first)
// and what is wrong with it, in German.
struct HighscoreTextProblem {
    std::size_t line = 0;
    std::string what;
};

// A text's entries in text order, or the problem that damages it.
struct ParsedHighscores {
    std::vector<Highscore> entries;
    std::optional<HighscoreTextProblem> problem;
};

// Reads a whole highscore text. An empty text is an empty list; lines may end
// in CR LF, the last one in nothing. Accepted are only the forms a version of
// the game wrote (today's, and 1.0.0's seconds in exponent form and raw C1
// controls in names) and only what highscoreFlaw finds no flaw in, at most
// kHighscoreListSize entries in the order highscoreRanksBefore gives.
ParsedHighscores parseHighscoreText(std::string_view text);

#endif
