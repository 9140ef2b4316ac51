#include "highscore_table.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kNameWidth = 24;

void appendHexEscape(std::string& out, unsigned char byte)
{
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4U];
    out += digits[byte & 0xFU];
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0U) == 0x80U;
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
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

} // namespace

std::string highscoreTable(std::span<const Highscore> entries, const HighscoreTableNotes& notes)
{
    std::string table;
    if (entries.empty()) {
        table += "No highscores yet.\n";
        return table;
    }
    appendFormatted(table, "Highscores\n    %2s  %-*s  %10s  %12s  %7s  %s\n", "#",
                    static_cast<int>(kNameWidth), "Name", "Points", "Seconds", "Numbers",
                    "Played (UTC)");
    for (std::size_t rank = 0; rank < entries.size(); ++rank) {
        const Highscore& entry = entries[rank];
        const std::string name = displayName(entry.name, kNameWidth);
        const std::string padding(kNameWidth - characterCount(name), ' ');
        const std::string playedAt = formatPlayedAt(entry.playedAt); // YYYY-MM-DDTHH:MM:SSZ
        const std::string played = playedAt.substr(0, 10) + " " + playedAt.substr(11, 5);
        table += notes.markedRank == rank ? "->" : "  ";
        appendFormatted(table, "  %2zu  ", rank + 1);
        table += name;
        table += padding;
        appendFormatted(table, "  %10u  %12.3f  %7u  %s\n", entry.points, entry.seconds,
                        entry.count, played.c_str());
    }
    if (notes.unrankedPoints) {
        appendFormatted(table, "This game's %u points are not among the %zu best.\n",
                        *notes.unrankedPoints, kHighscoreListSize);
    }
    return table;
}
std::string displayName(std::string_view name, std::size_t maxChars)
{
    std::string shown;
    std::size_t characters = 0;
    // Where to cut if the name turns out too long: escapes are never split,
    // and "..." still fits.
    std::size_t cutAt = 0;
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        std::size_t length = utf8SequenceLength(name, at);
        // C1 controls (U+0080..U+009F) steer some terminals just as C0 ones do.
        const bool c1Control =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0;
        std::string piece;
        if (length == 0 || isControl(byte)) {
            appendHexEscape(piece, byte);
            length = 1;
        } else if (c1Control) {
            appendHexEscape(piece, byte);
            appendHexEscape(piece, static_cast<unsigned char>(name[at + 1]));
        } else {
            piece.assign(name, at, length);
        }
        characters += characterCount(piece);
        if (characters > maxChars) {
            shown.resize(cutAt);
            return shown + "...";
        }
        shown += piece;
        if (characters + 3 <= maxChars) {
            cutAt = shown.size();
        }
        at += length;
    }
    return shown;
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        count += isContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    }
    return count;
}
