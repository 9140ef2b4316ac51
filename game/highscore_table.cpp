#include "highscore_table.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

constexpr std::size_t kNameColumns = 22;

void appendHexEscape(std::string& out, unsigned char byte)
{
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4U];
    out += digits[byte & 0xFU];
}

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

// Characters that steer a terminal or show as nothing, or as a blank that
// is not one: C0 and C1 controls, bidirectional controls, the line and
// paragraph separators, Unicode's default-ignorable characters (zero-width,
// invisible fillers, variation selectors, tags), format controls, blanks
// other than U+0020 (spaces, the empty braille pattern, the null notehead),
// and private-use characters, which have no shape of their own. A name
// holding one could pass for another.
bool isHidden(char32_t c)
{
    struct Range {
        char32_t first;
        char32_t last;
    };
    constexpr Range hidden[] = {
        {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x034F, 0x034F},
        {0x061C, 0x061C},   {0x115F, 0x1160},   {0x1680, 0x1680},    {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x206F},
        {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},    {0xE000, 0xF8FF},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},    {0xFFF0, 0xFFFB},
        {0x13430, 0x1343F}, {0x16FE4, 0x16FE4}, {0x1BCA0, 0x1BCA3},  {0x1D159, 0x1D159},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    };
    return std::any_of(std::begin(hidden), std::end(hidden),
                       [c](const Range& range) { return c >= range.first && c <= range.last; });
}

std::string currentCharacterTypes()
{
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    return current != nullptr ? current : "C";
}

// The C library knows the width of every character only under a UTF-8
// locale; the game's own stays "C", so C.UTF-8 is lent for the measuring.
struct Utf8CharacterTypes {
    std::string previous = currentCharacterTypes();
    bool available = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;

    Utf8CharacterTypes() = default;
    Utf8CharacterTypes(const Utf8CharacterTypes&) = delete;
    Utf8CharacterTypes& operator=(const Utf8CharacterTypes&) = delete;
    Utf8CharacterTypes(Utf8CharacterTypes&&) = delete;
    Utf8CharacterTypes& operator=(Utf8CharacterTypes&&) = delete;
    ~Utf8CharacterTypes()
    {
        std::setlocale(LC_CTYPE, previous.c_str());
    }
};

// The columns c takes, or -1 if it does not print; without a UTF-8 locale
// every character counts one.
int columnsOf(char32_t c, const Utf8CharacterTypes& types)
{
    if (!types.available || c < 0x80) {
        return c >= 0x20 && c < 0x7F ? 1 : -1;
    }
    return ::wcwidth(static_cast<wchar_t>(c));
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

Shown shownName(std::string_view name, std::size_t maxColumns, const Utf8CharacterTypes& types)
{
    Shown shown;
    // Where to cut if the name turns out too wide: escapes and characters are
    // never split, and "..." still fits.
    std::size_t cutAt = 0;
    std::size_t columnsAtCut = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8SequenceLength(name, at);
        const char32_t c = length == 0 ? 0 : codePoint(name, at, length);
        const int columns = length == 0 ? -1 : columnsOf(c, types);
        std::string piece;
        if (length == 0 || isHidden(c) || columns < 0) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                appendHexEscape(piece, static_cast<unsigned char>(name[at + i]));
            }
        } else if (c == '\\') {
            piece = "\\\\";
        } else {
            piece.assign(name, at, length);
        }
        const std::size_t width = columns < 0 || piece.size() != length
                                      ? piece.size()
                                      : static_cast<std::size_t>(columns);
        if (shown.columns + width > maxColumns) {
            shown.text.resize(cutAt);
            shown.text += "...";
            shown.columns = columnsAtCut + 3;
            return shown;
        }
        shown.text += piece;
        shown.columns += width;
        if (shown.columns + 3 <= maxColumns) {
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
    const Utf8CharacterTypes types;
    return shownName(name, maxColumns, types).text;
}

std::size_t displayWidth(std::string_view text)
{
    const Utf8CharacterTypes types;
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(utf8SequenceLength(text, at), 1);
        const int columns = columnsOf(codePoint(text, at, length), types);
        width += static_cast<std::size_t>(std::max(columns, 0));
        at += length;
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
    const Utf8CharacterTypes types;
    appendFormatted(table, "Highscores\n    %2s  %-*s  %6s  %12s  %7s  %s\n", "#",
                    static_cast<int>(kNameColumns), "Name", "Points", "Seconds", "Numbers",
                    "Played (UTC)");
    for (std::size_t rank = 0; rank < entries.size(); ++rank) {
        const Highscore& entry = entries[rank];
        const Shown name = shownName(entry.name, kNameColumns, types);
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
