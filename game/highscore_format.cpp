#include "highscore_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0U) == 0x80U;
}

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), or
// 0 if the bytes there are not one: overlong forms, surrogates and values
// past U+10FFFF are refused, as UTF-8 itself refuses them.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < secondLow || byte(1) > secondHigh) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

void appendHexEscape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += kHexDigits[byte >> 4U];
    out += kHexDigits[byte & 0xFU];
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// Whole-field decimal numbers only: no sign, no blanks, nothing after.
template <typename Number> bool parseWhole(std::string_view text, Number& value)
{
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end;
}

bool parseSeconds(std::string_view text, double& seconds)
{
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    return error == std::errc{} && stop == end && std::isfinite(seconds);
}

template <typename Number> void appendNumber(std::string& out, Number value)
{
    char buffer[64];
    const auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error == std::errc{}) {
        out.append(buffer, stop);
    }
}

// Appends the byte that the escape at field[at] stands for; gives how many
// characters the escape took, or 0 if it is not one.
std::size_t decodeEscape(std::string_view field, std::size_t at, std::string& name)
{
    if (at + 1 >= field.size()) {
        return 0;
    }
    switch (field[at + 1]) {
    case '\\':
        name += '\\';
        return 2;
    case 't':
        name += '\t';
        return 2;
    case 'n':
        name += '\n';
        return 2;
    case 'r':
        name += '\r';
        return 2;
    case 'x':
        break;
    default:
        return 0;
    }
    if (at + 3 >= field.size() || hexValue(field[at + 2]) < 0 || hexValue(field[at + 3]) < 0) {
        return 0;
    }
    name += static_cast<char>(hexValue(field[at + 2]) * 16 + hexValue(field[at + 3]));
    return 4;
}

// Appends the raw character at field[at]; gives its length, or 0 for a
// control character or bytes that are not UTF-8.
std::size_t copyCharacter(std::string_view field, std::size_t at, std::string& name)
{
    const std::size_t length = utf8SequenceLength(field, at);
    if (length == 0 || isControl(static_cast<unsigned char>(field[at]))) {
        return 0;
    }
    name.append(field, at, length);
    return length;
}

} // namespace

std::string escapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const std::size_t length = utf8SequenceLength(name, at);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (length == 0 || isControl(byte)) {
            appendHexEscape(out, byte);
        } else {
            out.append(name, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return out;
}

std::optional<std::string> unescapeName(std::string_view field)
{
    std::string name;
    name.reserve(field.size());
    for (std::size_t at = 0; at < field.size();) {
        const auto byte = static_cast<unsigned char>(field[at]);
        const std::size_t length =
            byte == '\\' ? decodeEscape(field, at, name) : copyCharacter(field, at, name);
        if (length == 0) {
            return std::nullopt;
        }
        at += length;
    }
    return name;
}

std::string formatPlayedAt(std::int64_t playedAt)
{
    const auto moment =
        static_cast<std::time_t>(std::clamp<std::int64_t>(playedAt, 0, kLatestPlayedAt));
    std::tm parts{};
    gmtime_r(&moment, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

std::optional<std::int64_t> parsePlayedAt(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    constexpr std::string_view shape = "0000-00-00T00:00:00Z";
    if (text.size() != shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digitWanted = shape[i] == '0';
        const bool isDigitHere = text[i] >= '0' && text[i] <= '9';
        if (digitWanted != isDigitHere || (!digitWanted && text[i] != shape[i])) {
            return std::nullopt;
        }
    }
    const auto field = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    std::tm parts{};
    parts.tm_year = field(0, 4) - 1900;
    parts.tm_mon = field(5, 2) - 1;
    parts.tm_mday = field(8, 2);
    parts.tm_hour = field(11, 2);
    parts.tm_min = field(14, 2);
    parts.tm_sec = field(17, 2);
    if (parts.tm_year < 70) {
        return std::nullopt;
    }
    const std::int64_t moment = timegm(&parts);
    // timegm normalises 02-30 into March; only a date that reads back the
    // same was a real one.
    if (moment < 0 || moment > kLatestPlayedAt || formatPlayedAt(moment) != text) {
        return std::nullopt;
    }
    return moment;
}

std::string formatHighscoreLine(const Highscore& entry)
{
    std::string line = escapeName(entry.name);
    line += '\t';
    appendNumber(line, entry.points);
    line += '\t';
    appendNumber(line, entry.seconds);
    line += '\t';
    appendNumber(line, entry.count);
    line += '\t';
    line += formatPlayedAt(entry.playedAt);
    return line;
}

const char* parseHighscoreLine(std::string_view line, Highscore& entry)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::string_view fields[5];
    std::size_t found = 0;
    for (;;) {
        const std::size_t tab = line.find('\t');
        if (found == 5) {
            return "mehr als 5 Felder";
        }
        fields[found++] = line.substr(0, tab);
        if (tab == std::string_view::npos) {
            break;
        }
        line.remove_prefix(tab + 1);
    }
    if (found != 5) {
        return "erwartet werden 5 durch Tabulatoren getrennte Felder";
    }
    Highscore parsed;
    std::optional<std::string> name = unescapeName(fields[0]);
    if (!name) {
        return "ungueltiger Name";
    }
    parsed.name = std::move(*name);
    if (!parseWhole(fields[1], parsed.points) || parsed.points == 0) {
        return "ungueltige Punktzahl";
    }
    if (!parseSeconds(fields[2], parsed.seconds)) {
        return "ungueltige Sekunden";
    }
    if (!parseWhole(fields[3], parsed.count) || parsed.count == 0) {
        return "ungueltige Anzahl der Zahlen";
    }
    const std::optional<std::int64_t> playedAt = parsePlayedAt(fields[4]);
    if (!playedAt) {
        return "ungueltiger Zeitpunkt";
    }
    parsed.playedAt = *playedAt;
    entry = std::move(parsed);
    return nullptr;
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
