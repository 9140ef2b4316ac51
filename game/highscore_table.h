// The highscore list as the terminal shows it: a ranked table in which every
// name is safe to print.
#ifndef GAME_HIGHSCORE_TABLE_H
#define GAME_HIGHSCORE_TABLE_H

#include "highscore_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the table says beside the entries.
struct HighscoreTableNotes {
    std::optional<std::size_t> markedRank;       // this game's row, from 0
    std::optional<std::uint32_t> unrankedPoints; // this game's points, if not among the rows
    bool storedListUnread = false;               // the stored list could not be read
};

// The table of entries, best first, with a header line and a line end after
// every line.
std::string highscoreTable(std::span<const Highscore> entries, const HighscoreTableNotes& notes);

// The name as a terminal may safely show it, at most maxChars characters:
// control characters and bytes that are not UTF-8 as \xhh escapes, a name
// that is too long cut and ended with "...".
std::string displayName(std::string_view name, std::size_t maxChars);

// How many characters (not bytes) a UTF-8 text holds.
std::size_t characterCount(std::string_view text);

#endif
