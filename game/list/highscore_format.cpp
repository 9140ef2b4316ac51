#include "highscore_format.h"

#include "highscore_ranking.h"
#include "utf8_text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <locale.h>
#include <stdlib.h>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1; // the writer's digits are lower case
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// U+0080..U+009F steer some terminals as C0 controls do.
bool isC1Control(std::string_view text, std::size_t at, std::size_t length)
{
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// Whole-field decimal numbers as to_chars writes them: no sign, no blanks, no
// leading zero, nothing after.
template <typename Number> bool parseWhole(std::string_view text, Number& value)
{
    if (text.empty() || text.front() < '0' || text.front() > '9' ||
        (text.front() == '0' && text.size() > 1)) {
        return false;
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc{} && stop == end;
}

// Room for any double as plain decimals: a subnormal takes some 330 digits.
constexpr std::size_t kSecondsRoom = 400;

// The double that text spells in full, as strtod reads it in the C locale,
// whatever the process's locale. (libc++ has no from_chars for double; what
// strtod takes besides, blanks, a plus sign or hex, the caller's round trip
// through to_chars refuses.)
bool readDecimal(std::string_view text, double& value)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    char copy[kSecondsRoom + 1];
    if (cLocale == nullptr || text.size() >= sizeof copy) {
        return false;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    char* stop = nullptr;
    value = ::strtod_l(copy, &stop, cLocale);
    return stop == copy + text.size();
}

// Seconds exactly as a version of the game wrote them: today plain decimals,
// 1.0.0 the shortest form (exponent form where that is shorter), both the
// fewest digits that read back to the same value. "-0" came from a game given
// -0 seconds and reads as 0.
bool parseSeconds(std::string_view text, double& seconds)
{
    if (text.size() > kSecondsRoom || !readDecimal(text, seconds)) {
        return false;
    }
    char written[kSecondsRoom];
    const auto asWritten = [&](auto... format) {
        const auto [last, failed] =
            std::to_chars(written, written + sizeof written, seconds, format...);
        return failed == std::errc{} && std::string_view(written, last) == text;
    };
    if (!asWritten(std::chars_format::fixed) && !asWritten()) {
        return false;
    }
    if (seconds == 0.0) {
        seconds = 0.0;
    }
    return true;
}

void appendNumber(std::string& out, std::uint32_t value)
{
    char buffer[16];
    const auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc{} ? stop : buffer);
}

// The shortest plain decimal that reads back as exactly seconds.
void appendSeconds(std::string& out, double seconds)
{
    char buffer[kSecondsRoom];
    const auto [stop, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    out.append(buffer, error == std::errc{} ? stop : buffer);
}

// Appends the byte that the escape at field[at] stands for; gives how many
// characters the escape took, or 0 if the writer never writes it so (a byte
// with an escape of its own, printable ASCII, upper-case digits). Notes an
// escaped byte above 0x7F, which only the name around it can tell right.
std::size_t decodeEscape(std::string_view field, std::size_t at, std::string& name,
                         bool& escapedHighByte)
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
    const auto byte =
        static_cast<unsigned char>((hexValue(field[at + 2]) * 16) + hexValue(field[at + 3]));
    if (byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F)) {
        return 0;
    }
    escapedHighByte = escapedHighByte || byte >= 0x80;
    name += static_cast<char>(byte);
    return 4;
}

// Whether all eight bytes of word are printable ASCII, 0x20 to 0x7E.
bool allPrintableAscii(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t highs = 0x8080808080808080U;
    const std::uint64_t below = (word - ones * 0x20U) & ~word & highs;
    const std::uint64_t above = ((word + ones) | word) & highs; // 0x7F and up
    return (below | above) == 0;
}

// Whether run is UTF-8 without C0 controls or DEL; C1 controls pass, as
// 1.0.0 wrote them raw. Printable ASCII goes eight bytes at a time.
bool isRawNamePart(std::string_view run)
{
    const char* const data = run.data();
    std::size_t at = 0;
    while (at < run.size()) {
        std::uint64_t word = 0;
        while (run.size() - at >= sizeof word) {
            std::memcpy(&word, data + at, sizeof word);
            if (!allPrintableAscii(word)) {
                break;
            }
            at += sizeof word;
        }
        if (at == run.size()) {
            break;
        }
        const std::size_t length = utf8SequenceLength(run, at);
        if (length == 0 || isControl(static_cast<unsigned char>(data[at]))) {
            return false;
        }
        at += length;
    }
    return true;
}

void appendEscapedName(std::string& out, std::string_view name, bool escapeC1)
{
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
        } else if (escapeC1 && isC1Control(name, at, length)) {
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
}

// Whether field is name as today's writer or 1.0.0's wrote it.
bool isWrittenForm(std::string_view field, std::string_view name)
{
    for (const bool escapeC1 : {true, false}) {
        std::string written;
        written.reserve(field.size());
        appendEscapedName(written, name, escapeC1);
        if (written == field) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string escapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    appendEscapedName(out, name, true);
    return out;
}

std::optional<std::string> unescapeName(std::string_view field)
{
    std::string name;
    name.reserve(field.size());
    bool escapedHighByte = false;
    for (std::size_t at = 0; at < field.size();) {
        const std::size_t escape = std::min(field.find('\\', at), field.size());
        const std::string_view run = field.substr(at, escape - at);
        if (!isRawNamePart(run)) {
            return std::nullopt;
        }
        name += run;
        if (escape == field.size()) {
            break;
        }
        const std::size_t length = decodeEscape(field, escape, name, escapedHighByte);
        if (length == 0) {
            return std::nullopt;
        }
        at = escape + length;
    }
    // "\xc3\xbc" stands for a "ü" that the writer puts down raw.
    if (escapedHighByte && !isWrittenForm(field, name)) {
        return std::nullopt;
    }
    return name;
}

std::string formatPlayedAt(std::int64_t playedAt)
{
    // Calendar arithmetic, not gmtime and strftime: no time zone, no locale,
    // and a tenth of the work in a list's every line.
    using namespace std::chrono;
    const sys_seconds moment{seconds{std::clamp<std::int64_t>(playedAt, 0, kLatestPlayedAt)}};
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    std::string text = "0000-00-00T00:00:00Z";
    const auto put = [&text](std::size_t end, unsigned value) {
        for (std::size_t at = end; value != 0; value /= 10) {
            text[--at] = static_cast<char>('0' + (value % 10));
        }
    };
    put(4, static_cast<unsigned>(static_cast<int>(date.year())));
    put(7, static_cast<unsigned>(date.month()));
    put(10, static_cast<unsigned>(date.day()));
    put(13, static_cast<unsigned>(time.hours().count()));
    put(16, static_cast<unsigned>(time.minutes().count()));
    put(19, static_cast<unsigned>(time.seconds().count()));
    return text;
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
    using namespace std::chrono;
    const year_month_day date{year{field(0, 4)}, month{static_cast<unsigned>(field(5, 2))},
                              day{static_cast<unsigned>(field(8, 2))}};
    const int hour = field(11, 2);
    const int minute = field(14, 2);
    const int second = field(17, 2);
    // Only a real moment, as a clock shows it: no 02-30, no 24:00, no leap second.
    if (!date.ok() || date.year() < year{1970} || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t moment = (sys_days{date} + hours{hour} + minutes{minute} + seconds{second})
                                    .time_since_epoch()
                                    .count();
    if (moment > kLatestPlayedAt) {
        return std::nullopt;
    }
    return moment;
}

namespace {

void appendLine(std::string& text, const Highscore& entry)
{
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
const char* parseLine(std::string_view line, Highscore& entry)
{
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
    std::optional<std::string> name = unescapeName(fields[0]);
    if (!name) {
        return "ungueltiger Name";
    }
    entry.name = std::move(*name);
    if (!parseWhole(fields[1], entry.points)) {
        return "ungueltige Punktzahl";
    }
    if (!parseSeconds(fields[2], entry.seconds)) {
        return "ungueltige Sekunden";
    }
    if (!parseWhole(fields[3], entry.count)) {
        return "ungueltige Anzahl der Zahlen";
    }
    const std::optional<std::int64_t> playedAt = parsePlayedAt(fields[4]);
    if (!playedAt) {
        return "ungueltiger Zeitpunkt";
    }
    entry.playedAt = *playedAt;
    switch (highscoreFlaw(entry)) {
    case HighscoreFlaw::none:
        return nullptr;
    case HighscoreFlaw::seconds:
        return "ungueltige Sekunden";
    case HighscoreFlaw::count:
        return "ungueltige Anzahl der Zahlen";
    case HighscoreFlaw::points:
        return "die Punktzahl passt nicht zu Sekunden und Anzahl";
    case HighscoreFlaw::playedAt:
        return "ungueltiger Zeitpunkt";
    }
    return "ungueltiger Eintrag";
}

} // namespace

std::string formatHighscoreText(std::span<const Highscore> entries)
{
    std::string text(kHighscoreHeader);
    text += '\n';
    for (const Highscore& entry : entries) {
        appendLine(text, entry);
    }
    return text;
}

ParsedHighscores parseHighscoreText(std::string_view text)
{
    ParsedHighscores parsed;
    const auto damaged = [&](std::size_t line, std::string what) {
        parsed.entries.clear();
        parsed.problem = HighscoreTextProblem{line, std::move(what)};
        return std::move(parsed);
    };
    for (std::size_t number = 1; !text.empty(); ++number) {
        // A line end further on than a line may be long is never looked for.
        const std::size_t lineEnd = text.substr(0, kMaxHighscoreLineBytes + 2).find('\n');
        std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > kMaxHighscoreLineBytes) {
            return damaged(number, "die Zeile ist laenger als " +
                                       std::to_string(kMaxHighscoreLineBytes) + " Bytes");
        }
        if (number == 1) {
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
        if (parsed.entries.size() == kHighscoreListSize) {
            return damaged(number, "mehr als " + std::to_string(kHighscoreListSize) + " Eintraege");
        }
        Highscore entry;
        if (const char* problem = parseLine(line, entry)) {
            return damaged(number, std::string("ungueltiger Eintrag: ") + problem);
        }
        if (!parsed.entries.empty() && highscoreRanksBefore(entry, parsed.entries.back())) {
            return damaged(number, "ungueltige Reihenfolge: der Eintrag ist besser als der vorige");
        }
        parsed.entries.push_back(std::move(entry));
    }
    return parsed;
}
