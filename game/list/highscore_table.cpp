#include "highscore_table.h"

#include "utf8_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kNameColumns = 22;

// The code point of the well-formed UTF-8 sequence of length bytes at text[at].
char32_t codePoint(std::string_view text, std::size_t at, std::size_t length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1) {
        return byte(0);
    }
    char32_t value = byte(0) & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6U) | (byte(i) & 0x3FU);
    }
    return value;
}

// Characters that steer a terminal, change the direction of what follows,
// show as nothing or as a blank that is not one, by their Unicode category:
// controls, format controls, private use, line and paragraph separators,
// blanks other than U+0020, default-ignorable characters, and code points
// this Unicode does not know yet, whose width and shape nobody can vouch for.
bool isHidden(char32_t c)
{
    const auto code = static_cast<utf8proc_int32_t>(c);
    switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    case UTF8PROC_CATEGORY_ZS:
        return c != U' ';
    default:
        return utf8proc_get_property(code)->ignorable != 0;
    }
}

// The columns a character that is not hidden takes: two for a wide one,
// none for a combining mark.
std::size_t columnsOf(char32_t c)
{
    return static_cast<std::size_t>(utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)));
}

template <typename... Values>
void appendFormatted(std::string& out, const char* format, Values... values)
{
    char line[256];
    const int length = std::snprintf(line, sizeof line, format, values...);
    if (length > 0) {
        out.append(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    }
}

// The shown form of one name, and its width.
struct Shown {
    std::string text;
    std::size_t columns = 0;
};

Shown shownName(std::string_view name, std::size_t maxColumns)
{
    Shown shown;
    // Where to cut if the name turns out too wide or too long: escapes and
    // characters are never split, and "..." still fits.
    std::size_t cutAt = 0;
    std::size_t columnsAtCut = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8SequenceLength(name, at);
        const char32_t c = length == 0 ? 0 : codePoint(name, at, length);
        std::string piece;
        std::size_t width = 0;
        if (length == 0 || isHidden(c)) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                appendHexEscape(piece, static_cast<unsigned char>(name[at + i]));
            }
            width = piece.size();
        } else if (c == '\\') {
            piece = "\\\\";
            width = 2;
        } else {
            piece.assign(name, at, length);
            width = columnsOf(c);
        }
        if (shown.columns + width > maxColumns ||
            shown.text.size() + piece.size() > kMaxShownNameBytes) {
            shown.text.resize(cutAt);
            shown.text += "...";
            shown.columns = columnsAtCut + 3;
            return shown;
        }
        shown.text += piece;
        shown.columns += width;
        if (shown.columns + 3 <= maxColumns && shown.text.size() + 3 <= kMaxShownNameBytes) {
            cutAt = shown.text.size();
            columnsAtCut = shown.columns;
        }
        at += std::max<std::size_t>(length, 1);
    }
    return shown;
}

} // namespace

std::string displayName(std::string_view name, std::size_t maxColumns)
{
    return shownName(name, maxColumns).text;
}

std::size_t displayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        // A byte that is not UTF-8 shows as one replacement character.
        width += length == 0 ? 1 : columnsOf(codePoint(text, at, length));
        at += std::max<std::size_t>(length, 1);
    }
    return width;
}

std::string highscoreTable(std::span<const Highscore> entries, const HighscoreTableNotes& notes)
{
    std::string table;
    if (entries.empty()) {
        table += notes.storedListUnread ? "Die gespeicherte Liste kann nicht gelesen werden.\n"
                                        : "Noch keine Highscores.\n";
        return table;
    }
    appendFormatted(table, "Highscores\n    %2s  %-*s  %6s  %12s  %7s  %s\n", "#",
                    static_cast<int>(kNameColumns), "Name", "Points", "Seconds", "Numbers",
                    "Played (UTC)");
    for (std::size_t rank = 0; rank < entries.size(); ++rank) {
        const Highscore& entry = entries[rank];
        const Shown name = shownName(entry.name, kNameColumns);
        const std::string playedAt = formatPlayedAt(entry.playedAt); // YYYY-MM-DDTHH:MM:SSZ
        table += notes.markedRank == rank ? "->" : "  ";
        appendFormatted(table, "  %2zu  ", rank + 1);
        table += name.text;
        table.append(kNameColumns - name.columns, ' ');
        appendFormatted(table, "  %6u  %12.3f  %7u  %.10s %.5s\n", entry.points, entry.seconds,
                        entry.count, playedAt.c_str(), playedAt.c_str() + 11);
    }
    if (notes.storedListUnread) {
        table += "Die gespeicherte Liste kann nicht gelesen werden; gezeigt wird nur der Eintrag\n"
                 "dieser Runde.\n";
    }
    if (notes.unrankedPoints) {
        appendFormatted(table, "Die %u Punkte dieser Runde reichen nicht unter die besten %zu.\n",
                        *notes.unrankedPoints, kHighscoreListSize);
    }
    return table;
}
