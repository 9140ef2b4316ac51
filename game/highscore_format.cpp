/*
 * Turns entries into the file's text and back, keeping no state between calls. Writing runs from
 * formatHighscoreFile through appendLine, which escapes the name first so that a tab or line end
 * in it cannot pass for a separator. Reading runs from parseHighscoreFile to parseLine, which
 * splits at the tabs and only then unescapes; the first wrong line ends the reading and drops the
 * entries read so far. Both directions lean on highscorePoints: the reader works the points out
 * again, so a changed formula makes stored lists whose points it alters count as damaged.
 */
#include "highscore_format.h"

#include "numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isContinuation(unsigned char byte)
{
    // Continuation bytes have 10 as their top two bits, which is 0x80 to 0xBF.
    return (byte & 0xC0U) == 0x80U;
}

// Two digits even for small bytes, as in \x07, because decodeEscape takes exactly two.
void appendHexEscape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += kHexDigits[byte >> 4U];
    out += kHexDigits[byte & 0xFU];
}

// Gives -1 for anything but a hex digit, so callers test before they calculate. Capitals are read
// too, though appendHexEscape writes small letters.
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
    // Bytes from 0x80 up are left to the UTF-8 check.
    return byte < 0x20 || byte == 0x7F;
}

// U+0080..U+009F steer some terminals as C0 controls do.
bool isC1Control(std::string_view text, std::size_t at, std::size_t length)
{
    // U+0080 to U+009F are the bytes C2 80 to C2 9F. Testing the length first keeps text[at + 1]
    // inside the text.
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// Whole-field decimal numbers only: no sign, no blanks, nothing after.
template <typename Number> bool parseWhole(std::string_view text, Number& value)
{
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // A number too large for the type is an error here and does not wrap: 4294967296 is refused
    // for 32 bits. The second test refuses "12x", where reading stops early.
    return error == std::errc{} && stop == end;
}

bool parseSeconds(std::string_view text, double& seconds)
{
    // from_chars would also take "-1", "inf" and "nan" for a double; asking for a leading digit
    // keeps them out.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    return error == std::errc{} && stop == end && seconds >= 0.0 && seconds <= kLongestGameSeconds;
}

void appendNumber(std::string& out, std::uint32_t value)
{
    // The largest value, 4294967295, has ten digits.
    char buffer[16];
    const auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc{} ? stop : buffer);
}

// The shortest plain decimal that reads back as exactly seconds; a subnormal
// takes some 330 digits, which a line has room for.
void appendSeconds(std::string& out, double seconds)
{
    char buffer[400];
    // The exact value matters to more than the display: parseLine compares the points with those
    // these seconds give, and a rounded value could fall on the other side of a whole number and
    // damage the list.
    const auto [stop, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    out.append(buffer, error == std::errc{} ? stop : buffer);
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
    // \x41 gives 4 * 16 + 1 = 65, the letter A. The byte is not checked as UTF-8, since a name may
    // hold any bytes and this is how the invalid ones come back.
    name += static_cast<char>(hexValue(field[at + 2]) * 16 + hexValue(field[at + 3]));
    return 4;
}

// Appends the raw character at field[at]; gives its length, or 0 for a
// control character or bytes that are not UTF-8.
std::size_t copyCharacter(std::string_view field, std::size_t at, std::string& name)
{
    // Needs at to be inside the field, as utf8SequenceLength reads the lead byte unchecked.
    const std::size_t length = utf8SequenceLength(field, at);
    if (length == 0 || isControl(static_cast<unsigned char>(field[at]))) {
        return 0;
    }
    name.append(field, at, length);
    return length;
}

} // namespace

// Overlong forms, surrogates and values past U+10FFFF are refused, as UTF-8
// itself refuses them.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The second byte's range is narrower after four leads, which is what shuts out the forbidden
    // values: E0 80 80 would be an overlong U+0000, ED A0 80 the surrogate U+D800, F4 90 80 80 the
    // value U+110000.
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
        // Stray continuation bytes, C0 and C1 (overlong ASCII only) and F5 to FF start no
        // sequence.
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading past it.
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

std::string escapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const std::size_t length = utf8SequenceLength(name, at);
        // The backslash itself must be escaped, or a name holding a backslash followed by n would
        // read back as a line end.
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (length == 0 || isControl(byte)) {
            // Only this one byte is consumed, and the next is judged afresh: the bytes C3 28
            // become \xc3 followed by a plain bracket.
            appendHexEscape(out, byte);
        } else if (isC1Control(name, at, length)) {
            // Both bytes are written, so U+0085 becomes \xc2\x85 and unescapeName rebuilds the
            // same two bytes.
            appendHexEscape(out, byte);
            appendHexEscape(out, static_cast<unsigned char>(name[at + 1]));
            at += length;
            continue;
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
        // Both helpers append to name and give the characters used. As 0 means failure, the loop
        // moves forward on every round that does not return. An empty field gives an empty name,
        // which is valid.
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
    // The clamp keeps the year at four digits, so the text has the 20 characters parsePlayedAt
    // insists on.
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
        // A 0 in the shape stands for any digit, every other character for itself. Past this loop,
        // field can subtract '0' without checking.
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
    // tm counts years from 1900 and months from 0, so 1970-01 is year 70, month 0.
    parts.tm_year = field(0, 4) - 1900;
    parts.tm_mon = field(5, 2) - 1;
    parts.tm_mday = field(8, 2);
    parts.tm_hour = field(11, 2);
    parts.tm_min = field(14, 2);
    parts.tm_sec = field(17, 2);
    if (parts.tm_year < 70) {
        return std::nullopt;
    }
    // timegm takes the parts as UTC, matching gmtime_r in formatPlayedAt; mktime would shift them
    // by the local time zone.
    const std::int64_t moment = timegm(&parts);
    // timegm normalises 02-30 into March; only a date that reads back the
    // same was a real one.
    if (moment < 0 || moment > kLatestPlayedAt || formatPlayedAt(moment) != text) {
        return std::nullopt;
    }
    return moment;
}

std::uint32_t highscorePoints(double seconds, std::uint32_t count)
{
    if (std::isnan(seconds) || seconds < 0) {
        seconds = 0;
    }
    // 10 numbers in 2 seconds give 1000 / 3, so 333 points. The added 1 keeps a time of 0 from
    // dividing by zero.
    const double raw = std::floor(static_cast<double>(count) * 100.0 / (1.0 + seconds));
    constexpr auto most = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    // A count of 0 or infinite seconds give 0 and end here. No result is 0, which lets parseLine
    // refuse an entry with 0 points.
    if (!(raw >= 1.0)) {
        return 1;
    }
    // The limit is tested before the cast, because converting a double outside the target's range
    // is undefined.
    return raw >= most ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint32_t>(raw);
}

namespace {

void appendLine(std::string& text, const Highscore& entry)
{
    // The order of the fields is the one parseLine reads by index, so the two must change
    // together.
    text += escapeName(entry.name);
    text += '\t';
    appendNumber(text, entry.points);
    text += '\t';
    appendSeconds(text, entry.seconds);
    text += '\t';
    appendNumber(text, entry.count);
    text += '\t';
    text += formatPlayedAt(entry.playedAt);
    text += '\n';
}

// Reads one entry line (line end removed) into entry; null on success, else
// what is wrong with it.
const char* parseLine(std::string_view line, std::int64_t now, Highscore& entry)
{
    std::string_view fields[5];
    std::size_t found = 0;
    for (;;) {
        const std::size_t tab = line.find('\t');
        // Tested before storing, so a sixth field is reported and not written past the array.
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
    std::optional<std::string> name = unescapeName(fields[0]);
    if (!name) {
        return "ungueltiger Name";
    }
    entry.name = std::move(*name);
    if (!parseWhole(fields[1], entry.points) || entry.points == 0) {
        return "ungueltige Punktzahl";
    }
    if (!parseSeconds(fields[2], entry.seconds)) {
        return "ungueltige Sekunden";
    }
    if (!parseWhole(fields[3], entry.count) || entry.count < kFewestNumbers ||
        entry.count > kMostNumbers) {
        return "ungueltige Anzahl der Zahlen";
    }
    // An exact comparison works because appendSeconds loses nothing. 10 numbers in 2 seconds must
    // carry 333 points; 334 is refused.
    if (entry.points != highscorePoints(entry.seconds, entry.count)) {
        return "die Punktzahl passt nicht zu Sekunden und Anzahl";
    }
    const std::optional<std::int64_t> playedAt = parsePlayedAt(fields[4]);
    if (!playedAt) {
        return "ungueltiger Zeitpunkt";
    }
    // An entry exactly 86400 seconds ahead of now still passes.
    if (*playedAt > now + kClockSkewAllowance) {
        return "der Zeitpunkt liegt in der Zukunft";
    }
    entry.playedAt = *playedAt;
    return nullptr;
}

} // namespace

// Entries are written unchecked: more than kHighscoreListSize of them, or points that do not fit,
// make a text parseHighscoreFile refuses. Trimming is up to the caller.
std::string formatHighscoreFile(std::span<const Highscore> entries)
{
    std::string text(kHighscoreHeader);
    text += '\n';
    for (const Highscore& entry : entries) {
        appendLine(text, entry);
    }
    return text;
}

ParsedHighscores parseHighscoreFile(std::string_view text, std::int64_t now)
{
    // A clock set before 1970 records 1970 (addHighscore clamps so), which
    // must then not count as the future.
    now = std::max<std::int64_t>(now, 0);
    ParsedHighscores parsed;
    // Moves parsed out, so its result has to be returned at once. Clearing first means a damaged
    // file never yields part of its entries.
    const auto damaged = [&](std::size_t line, std::string what) {
        parsed.entries.clear();
        parsed.problem = HighscoreFileProblem{line, std::move(what)};
        return std::move(parsed);
    };
    for (std::size_t number = 1; !text.empty(); ++number) {
        // A line end further on than a line may be long is never looked for.
        const std::size_t lineEnd = text.substr(0, kMaxHighscoreLine + 2).find('\n');
        // No line end found means either the last line without one or a line too long. Both take
        // the whole rest as the line, and the size check below tells them apart.
        std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        // Removed before measuring, so that a line of the greatest length may still end in CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > kMaxHighscoreLine) {
            return damaged(number, "die Zeile ist laenger als " +
                                       std::to_string(kMaxHighscoreLine) + " Bytes");
        }
        if (number == 1) {
            // Without this check the header would merely look unknown, although the mark before it
            // is usually invisible in an editor.
            if (line.starts_with("\xEF\xBB\xBF")) {
                return damaged(1, "die erste Zeile beginnt mit einer UTF-8-Byte-Order-Mark "
                                  "(BOM), die dort nicht stehen darf");
            }
            if (line != kHighscoreHeader) {
                return damaged(1, "unbekanntes Format, die erste Zeile muss \"" +
                                      std::string(kHighscoreHeader) + "\" lauten");
            }
            continue;
        }
        // Comes before parsing, so an eleventh entry is reported as one too many whatever it
        // holds.
        if (parsed.entries.size() == kHighscoreListSize) {
            return damaged(number, "mehr als " + std::to_string(kHighscoreListSize) + " Eintraege");
        }
        Highscore entry;
        // A blank line is not skipped: it has one field and counts as damage.
        if (const char* problem = parseLine(line, now, entry)) {
            return damaged(number, std::string("ungueltiger Eintrag: ") + problem);
        }
        parsed.entries.push_back(std::move(entry));
    }
    return parsed;
}
