// The highscore list as the terminal shows it: a ranked table that fits 80
// columns and in which every name is safe to print.
#ifndef LIST_HIGHSCORE_TABLE_H
#define LIST_HIGHSCORE_TABLE_H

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

// The widest a table line gets, in terminal columns: one less than a classic
// terminal has, so that no line ever wraps.
inline constexpr std::size_t kHighscoreTableWidth = 79;

// The most bytes one name puts on the screen, "..." included: a name of
// combining marks takes no column, so columns alone would not bound it.
inline constexpr std::size_t kMaxShownNameBytes = 256;

// The table of entries, best first, with a header line and a line end after
// every line; the header is English, the notes German.
std::string highscoreTable(std::span<const Highscore> entries, const HighscoreTableNotes& notes);

// The name as a terminal may safely show it, at most maxColumns wide and
// kMaxShownNameBytes long: control, format, private-use, separator, unassigned
// and default-ignorable characters, blanks other than U+0020 and bytes that
// are not UTF-8 as \xhh escapes of their bytes, a backslash as \\, and a
// name that is too wide or too long cut and ended with "...". Needs no locale.
std::string displayName(std::string_view name, std::size_t maxColumns);

// How many terminal columns a UTF-8 text takes: two for a wide (East Asian)
// character, none for a combining mark or a control, one for a byte that is
// not UTF-8.
std::size_t displayWidth(std::string_view text);

#endif
