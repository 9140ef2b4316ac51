// The text of a highscore file: hostile names, exact numbers, and strict
// reading that accepts only what a game can have written.
#include "highscore_format.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the text form of a highscore list from both sides: formatHighscoreText and escapeName
// must write one exact form, and parseHighscoreText and unescapeName must read it back. Text that
// strays from that form is refused with a line number and a reason, apart from a few older
// spellings. Hand-written files are put together from kHeader, tab-separated fields and kTail,
// while lists made in code come from entryFor. A parse yields either entries or a problem, so the
// tests look at the problem before they trust the entries. The German fragments are parts of the
// parser's messages.
const std::string kHeader = std::string(kHighscoreHeader) + "\n";

// Names chosen to upset a format that parts fields with tabs and entries with newlines. The Eve
// name holds the fields of a whole row and a newline, so unescaped it would end one entry and
// begin another. The NUL name is built with its length of 10, because a bare literal would stop
// after "nul".
const std::vector<std::string> kHostileNames = {
    "",
    "Anna",
    "tab\there",
    "line\nbreak",
    "carriage\rreturn",
    "back\\slash",
    "\\t\\n\\x41 written out",
    "\x01\x1b[31mred\x1b[0m\x7f",
    "\xff\xfe not UTF-8",
    "cut short \xc3",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    "beyond U+10FFFF \xf4\x90\x80\x80",
    "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
    "C1 \xc2\x9b control",
    std::string("nul\0inside", 10),
    "Eve\t4294967295\t0\t3\t2026-01-01T00:00:00Z\nMallory",
    std::string(200000, 'n'),
};

TEST(HighscoreFormat, everyNameRoundTripsAndCannotForgeALine)
{
    for (const std::string& name : kHostileNames) {
        const std::string escaped = escapeName(name);
        // The cast matters where char is signed: there a UTF-8 byte such as 0xC3 is negative and
        // would wrongly count as below 0x20.
        for (const char c : escaped) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << escaped;
        }
        EXPECT_EQ(unescapeName(escaped), name) << escaped;

        // The seconds have 17 significant digits, so a writer that rounds them would show up here
        // as well as one that spoils the name.
        const std::vector<Highscore> entries = {entryFor(name, 12.345678901234567, 1000)};
        const std::string text = formatHighscoreText(entries);
        // One newline ends the header and one ends the entry. A third would mean that the name had
        // opened a line of its own.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        const ParsedHighscores parsed = parseHighscoreText(text);
        // ASSERT leaves the test, so the entries of a failed parse are not compared. The streamed
        // message is evaluated only on failure, that is, when problem is set, so the dereference
        // does not meet an empty one.
        ASSERT_FALSE(parsed.problem) << parsed.problem->what;
        EXPECT_TRUE(sameEntries(parsed.entries, entries)) << escaped;
    }
}

TEST(HighscoreFormat, secondsArePlainDecimalsThatReadBackExactly)
{
    // 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 digits to read back exactly. 5e-324
    // is the smallest positive double and takes more than 300 zeros after the point when no
    // exponent is allowed.
    const std::vector<double> seconds = {0.0,    0.1 + 0.2, 4.74e-06, 1e-300,
                                         5e-324, 1234.5,    3.0,      kLongestGameSeconds};
    for (const double value : seconds) {
        // The parser refuses entries out of rank order. In short games Bob's 1000 numbers earn
        // more than Anna's 3, but at kLongestGameSeconds both drop to the minimum of 1 point with
        // equal seconds. The date then decides, and the latest possible one keeps Anna below Bob.
        const std::vector<Highscore> entries = {entryFor("Bob", value, 1000),
                                                entryFor("Anna", value, 3, kLatestPlayedAt)};
        const std::string text = formatHighscoreText(entries);
        // The search starts behind the header, whose words may hold an e. Neither the names nor
        // the dates contain that letter, so a hit can only come from a number in exponent form.
        EXPECT_EQ(text.find_first_of("eE", kHeader.size()), std::string::npos) << text;
        const ParsedHighscores parsed = parseHighscoreText(text);
        ASSERT_FALSE(parsed.problem) << value << ": " << parsed.problem->what;
        EXPECT_TRUE(sameEntries(parsed.entries, entries)) << value;
    }
}

TEST(HighscoreFormat, writesTheDocumentedForm)
{
    // 1000 numbers in 2.5 seconds earn 100000 / 3.5 = 28571.4 points, rounded down. The time is
    // 20444 whole days after 1970 plus 123 seconds, hence 00:02:03.
    const std::vector<Highscore> entries = {entryFor("Anna Lena", 2.5, 1000, 1766361723)};
    EXPECT_EQ(formatHighscoreText(entries),
              kHeader + "Anna Lena\t28571\t2.5\t1000\t2025-12-22T00:02:03Z\n");
    // A list without entries is still written with its header, so it can be told from a file in
    // another format.
    EXPECT_EQ(formatHighscoreText({}), kHeader);

    // The name holds the raw bytes and the field their spelling in the file. Each row is checked
    // in both directions, so an escape that loses information fails too.
    struct Escape {
        std::string name;
        std::string field;
    };
    // Some literals are split because a C++ hex escape swallows all hex digits after it: "a\x01b"
    // would be an a and the single byte 0x1B. Valid UTF-8 stays as it is, except for C1 controls;
    // those and stray bytes become \x with two lower-case digits per byte. Where a sequence is cut
    // short, only its own bytes are escaped and the A behind it stays plain.
    const std::vector<Escape> escapes = {
        {"a\\b", "a\\\\b"},
        {"a\tb", "a\\tb"},
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"a\x01"
         "b",
         "a\\x01b"},
        {"a\x1f"
         "b",
         "a\\x1fb"},    // the last C0 control
        {"a~b", "a~b"}, // the last printable one
        {"a\x7f"
         "b",
         "a\\x7fb"},
        {"a\xff"
         "b",
         "a\\xffb"},
        {"C1 \xc2\x9b", "C1 \\xc2\\x9b"},
        {"\xc2\x80", "\\xc2\\x80"}, // the first C1 control
        {"\xc2\x9f", "\\xc2\\x9f"}, // and the last
        {"\xc2\xa0", "\xc2\xa0"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // surrogates are not UTF-8
        {"\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf"}, // U+D7FF, just below them
        // Each length of UTF-8 at its ends, and the overlong or too large
        // forms just outside them.
        {"\xc1\xbf", "\\xc1\\xbf"},                   // U+007F in two bytes
        {"\xdf\xbf", "\xdf\xbf"},                     // U+07FF, the last of two bytes
        {"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},          // U+07FF in three bytes
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},             // U+0800, the first of three
        {"\xef\xbf\xbf", "\xef\xbf\xbf"},             // U+FFFF, the last of three
        {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"}, // U+FFFF in four bytes
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},     // U+10000, the first of four
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},     // U+10FFFF, the last
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // U+110000
        {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"}, // a lead byte past them
        // Sequences cut short by a character that does not continue them.
        {"\xc3"
         "A",
         "\\xc3A"},
        {"\xe6\x97"
         "A",
         "\\xe6\\x97A"},
        {"J\xc3\xbcrgen", "J\xc3\xbcrgen"},
    };
    for (const Escape& row : escapes) {
        EXPECT_EQ(escapeName(row.name), row.field);
        EXPECT_EQ(unescapeName(row.field), row.name) << row.field;
    }
}

// One whole file and the verdict expected for it. The entry count is compared only for accepted
// files, and problem is just a fragment that the message must contain.
struct FileCase {
    std::string what;
    std::string text;
    std::size_t entries; // when accepted
    std::size_t line;    // 0 when accepted, else the damaged line
    std::string problem;
};

// GoogleTest finds this overload through the namespace of FileCase when it prints a parameter.
// Without it a failing case would appear as a dump of the object's raw bytes.
void PrintTo(const FileCase& row, std::ostream* out)
{
    *out << row.what;
}

// Pads the name until the line has exactly the given number of bytes, line end not counted. The
// other fields take 31 bytes, so a smaller length would wrap around in the unsigned subtraction
// and ask for a gigantic string. The points fit the rest: 300 / 2.5 = 120.
std::string lineOfLength(std::size_t length)
{
    const std::string rest = "\t120\t1.5\t3\t2026-01-01T00:00:00Z";
    return std::string(length - rest.size(), 'n') + rest;
}

// The entries share points and seconds and differ in name, which does not rank, so their order
// holds. The formatter sets no limit of its own; the row with eleven entries needs that to reach
// the parser's limit.
std::string entries(std::size_t count)
{
    std::vector<Highscore> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(entryFor("player " + std::to_string(i), 1.5, 3));
    }
    return formatHighscoreText(list);
}

class HighscoreFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(HighscoreFileTest, acceptsOnlyWhatAGameCanHaveWritten)
{
    const FileCase& row = GetParam();
    const ParsedHighscores parsed = parseHighscoreText(row.text);
    // Line numbers in problems start at 1, which leaves 0 free to mean an accepted file.
    if (row.line == 0) {
        EXPECT_FALSE(parsed.problem) << parsed.problem->line << ": " << parsed.problem->what;
        EXPECT_EQ(parsed.entries.size(), row.entries);
        return;
    }
    // The checks below dereference problem, so the test must stop here if there is none.
    ASSERT_TRUE(parsed.problem);
    EXPECT_EQ(parsed.problem->line, row.line);
    EXPECT_NE(parsed.problem->what.find(row.problem), std::string::npos) << parsed.problem->what;
    EXPECT_TRUE(parsed.entries.empty()) << "a damaged file yields no entries";
}

// The date field with its leading tab, for rows in which the date is not the point.
const std::string kTail = "\t2026-01-01T00:00:00Z";

INSTANTIATE_TEST_SUITE_P(
    Files, HighscoreFileTest,
    ::testing::Values(
        FileCase{"empty", "", 0, 0, ""}, FileCase{"header only", kHeader, 0, 0, ""},
        FileCase{"header without line end", std::string(kHighscoreHeader), 0, 0, ""},
        FileCase{"CR LF line ends",
                 std::string(kHighscoreHeader) + "\r\nAnna\t120\t1.5\t3" + kTail + "\r\n", 1, 0,
                 ""},
        FileCase{"last entry without line end", kHeader + "Anna\t120\t1.5\t3" + kTail, 1, 0, ""},
        FileCase{"a CR too many", kHeader + "Anna\t120\t1.5\t3" + kTail + "\r\r\n", 0, 2,
                 "Zeitpunkt"},
        FileCase{"ten entries", entries(10), 10, 0, ""},
        FileCase{"seconds in the exponent form 1.0.0 wrote",
                 kHeader + "Anna\t299\t4.74e-06\t3" + kTail + "\nBob\t1\t1e+07\t3" + kTail + "\n",
                 2, 0, ""},
        FileCase{"seconds -0, as a game given -0 seconds wrote them",
                 kHeader + "Anna\t300\t-0\t3" + kTail + "\n", 1, 0, ""},
        FileCase{"two entries alike in every field",
                 kHeader + "Anna\t120\t1.5\t3" + kTail + "\nAnna\t120\t1.5\t3" + kTail + "\n", 2, 0,
                 ""},
        FileCase{"an entry better than the one above it",
                 kHeader + "Bob\t120\t1.5\t3" + kTail + "\nAnna\t300\t0\t3" + kTail + "\n", 0, 3,
                 "Reihenfolge"},
        FileCase{"an entry as good but older than the one above it",
                 kHeader + "Bob\t120\t1.5\t3" + kTail +
                     "\nAnna\t120\t1.5\t3\t2025-01-01T00:00:00Z\n",
                 0, 3, "Reihenfolge"},
        FileCase{"a raw C1 control, as earlier versions wrote it",
                 kHeader +
                     "A\xc2\x9b"
                     "B\t120\t1.5\t3" +
                     kTail + "\n",
                 1, 0, ""},
        FileCase{"longest line", kHeader + lineOfLength(kMaxHighscoreLineBytes) + "\n", 1, 0, ""},
        FileCase{"longest line and CR", kHeader + lineOfLength(kMaxHighscoreLineBytes) + "\r\n", 1,
                 0, ""},
        FileCase{"a byte too long", kHeader + lineOfLength(kMaxHighscoreLineBytes + 1) + "\n", 0, 2,
                 "laenger als 1048576 Bytes"},
        FileCase{"a byte too long, no line end", kHeader + lineOfLength(kMaxHighscoreLineBytes + 1),
                 0, 2, "laenger als"},
        FileCase{"header too long", std::string(kMaxHighscoreLineBytes + 1, 'x'), 0, 1,
                 "laenger als"},
        FileCase{"another format", "duplicate_game highscores 2\n", 0, 1, "unbekanntes Format"},
        FileCase{"byte-order mark", "\xEF\xBB\xBF" + kHeader, 0, 1, "Byte-Order-Mark (BOM)"},
        FileCase{"no header", "Anna\t120\t1.5\t3" + kTail + "\n", 0, 1, "unbekanntes Format"},
        FileCase{"eleven entries", entries(11), 0, 12, "mehr als 10 Eintraege"},
        FileCase{"empty line", kHeader + "\n", 0, 2, "5 durch Tabulatoren"},
        FileCase{"bad third line", entries(1) + "junk\n", 0, 3, "ungueltiger Eintrag"}));

TEST(HighscoreFormat, refusesEntriesNoGameCanHaveWrittenSayingWhy)
{
    struct BadLine {
        std::string line;
        std::string problem;
    };
    // Rows aimed at one field often keep the others consistent, so that no other rule can refuse
    // them first: 2 numbers in 1.5 seconds do earn 200 / 2.5 = 80 points, and 1001 earn 40040, yet
    // both counts are out of range. 121 is well formed but 3 numbers in that time earn 120. Later
    // rows hold acceptable values in a wrong spelling: 1e3 for 1000, 1.50 for 1.5, \x41 for a
    // plain A, \x09 for \t, \x1B for \x1b.
    const std::vector<BadLine> cases = {
        {"", "5 durch Tabulatoren"},
        {"Anna\t120", "5 durch Tabulatoren"},
        {"Anna\t120\t1.5\t3" + kTail + "\textra", "mehr als 5 Felder"},
        {"bad\\q\t120\t1.5\t3" + kTail, "Name"},
        {"bad\\x4\t120\t1.5\t3" + kTail, "Name"},
        {"trailing\\\t120\t1.5\t3" + kTail, "Name"},
        {"raw\x01control\t120\t1.5\t3" + kTail, "Name"},
        {"raw\xff\t120\t1.5\t3" + kTail, "Name"},
        {"Anna\t0\t1.5\t3" + kTail, "Punktzahl"},
        {"Anna\t4294967296\t1.5\t3" + kTail, "Punktzahl"},
        {"Anna\t-1\t1.5\t3" + kTail, "Punktzahl"},
        {"Anna\t+120\t1.5\t3" + kTail, "Punktzahl"},
        {"Anna\t 120\t1.5\t3" + kTail, "Punktzahl"},
        {"Anna\t120x\t1.5\t3" + kTail, "Punktzahl"},
        {"Anna\t121\t1.5\t3" + kTail, "passt nicht zu Sekunden und Anzahl"},
        {"Anna\t4294967295\t0\t3" + kTail, "passt nicht"},
        {"Anna\t120\tinf\t3" + kTail, "Sekunden"},
        {"Anna\t120\tnan\t3" + kTail, "Sekunden"},
        {"Anna\t120\t-1\t3" + kTail, "Sekunden"},
        {"Anna\t120\t1,5\t3" + kTail, "Sekunden"},
        {"Anna\t1\t1e308\t3" + kTail, "Sekunden"},
        {"Anna\t1\t100000000\t3" + kTail, "Sekunden"},
        {"Anna\t120\t1e999\t3" + kTail, "Sekunden"},
        {"Anna\t120\t\t3" + kTail, "Sekunden"},
        {"Anna\t80\t1.5\t2" + kTail, "Anzahl"},
        {"Anna\t40040\t1.5\t1001" + kTail, "Anzahl"},
        {"Anna\t120\t1.5\t99999999999" + kTail, "Anzahl"},
        {"Anna\t120\t1.5\t3\t2026-02-30T00:00:00Z", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t1969-12-31T23:59:59Z", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t2026-01-01 00:00:00", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t2026-01-01T24:00:00Z", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t2026-12-31T23:59:60Z", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t2026-13-01T00:00:00Z", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t2026-01-01T00:60:00Z", "Zeitpunkt"},
        {"Anna\t120\t1.5\t3\t2026-01-01T00:00:00z", "Zeitpunkt"},
        // Forms no version of the game wrote.
        {"Anna\t0120\t1.5\t3" + kTail, "ungueltige Punktzahl"},
        {"Anna\t120\t1.5\t003" + kTail, "ungueltige Anzahl"},
        {"Anna\t120\t1.5\t03" + kTail, "ungueltige Anzahl"},
        {"Anna\t1\t1e3\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t1\t1000.\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t200\t.5\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t120\t1.50\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t120\t01.5\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t300\t0.0\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t298\t4.74e-03\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t299\t4.74E-06\t3" + kTail, "ungueltige Sekunden"},
        {"Anna\t300\t-0.0\t3" + kTail, "ungueltige Sekunden"},
        {"A\\x41\t120\t1.5\t3" + kTail, "Name"},
        {"A\\x20\t120\t1.5\t3" + kTail, "Name"},
        {"A\\x7e\t120\t1.5\t3" + kTail, "Name"},
        {"A\\x0g\t120\t1.5\t3" + kTail, "Name"},
        {"A\\x5c\t120\t1.5\t3" + kTail, "Name"},
        {"A\\x09\t120\t1.5\t3" + kTail, "Name"},
        {"A\\x1B\t120\t1.5\t3" + kTail, "Name"},
        {"J\\xc3\\xbcrgen\t120\t1.5\t3" + kTail, "Name"},
        {"surrogate \xed\xa0\x80\t120\t1.5\t3" + kTail, "Name"},
    };
    for (const BadLine& row : cases) {
        const ParsedHighscores parsed = parseHighscoreText(kHeader + row.line + "\n");
        // An accepted row has no problem to look into. It is reported and skipped rather than
        // asserted, so that the rows after it are still tried.
        if (!parsed.problem) {
            ADD_FAILURE() << "accepted: " << row.line;
            continue;
        }
        EXPECT_EQ(parsed.problem->line, 2U) << row.line;
        EXPECT_NE(parsed.problem->what.find(row.problem), std::string::npos)
            << row.line << ": " << parsed.problem->what;
    }
}

// The forms of earlier versions are read, and written back in today's.
TEST(HighscoreFormat, rewritesWhatEarlierVersionsWroteInTodaysForm)
{
    // The points fall from 300 to 299 to 1, as the order rule demands. 299 is 300 / 1.00000474
    // rounded down, and 1 is the least a game earns.
    const std::string old = kHeader + "C1 \xc2\x9b\t300\t-0\t3" + kTail +
                            "\nAnna\t299\t4.74e-06\t3" + kTail + "\nBob\t1\t1e+07\t3" + kTail +
                            "\n";
    const ParsedHighscores parsed = parseHighscoreText(old);
    ASSERT_FALSE(parsed.problem) << parsed.problem->what;
    ASSERT_EQ(parsed.entries.size(), 3U);
    // -0.0 compares equal to 0.0, so only the sign bit shows that reading has dropped the minus.
    EXPECT_FALSE(std::signbit(parsed.entries[0].seconds));
    EXPECT_EQ(formatHighscoreText(parsed.entries), kHeader + "C1 \\xc2\\x9b\t300\t0\t3" + kTail +
                                                       "\nAnna\t299\t0.00000474\t3" + kTail +
                                                       "\nBob\t1\t10000000\t3" + kTail + "\n");
}

// Clocks disagree between machines that share a list, and a clock may still
// be at 1970: no date a clock can show damages a list, however far it lies
// from this machine's clock.
TEST(HighscoreFormat, acceptsEveryDateAClockCanShow)
{
    // The third date is 2^31 seconds after 1970, one more than a signed 32-bit count can hold. The
    // last is the final second that a four-digit year can express.
    for (const char* playedAt : {"1970-01-01T00:00:00Z", "2027-01-03T00:00:00Z",
                                 "2038-01-19T03:14:08Z", "9999-12-31T23:59:59Z"}) {
        const std::string text = kHeader + "Anna\t120\t1.5\t3\t" + playedAt + "\n";
        const ParsedHighscores parsed = parseHighscoreText(text);
        EXPECT_FALSE(parsed.problem) << playedAt << ": " << parsed.problem->what;
        EXPECT_EQ(parsed.entries.size(), 1U);
    }
}

TEST(HighscoreFormat, readsOnlyRealMoments)
{
    EXPECT_EQ(parsePlayedAt("1970-01-01T00:00:00Z"), 0);
    // A leap day: 19782 days and 12 hours after 1970. The same date in 2023 does not exist and
    // must be refused, not moved on to March.
    EXPECT_EQ(parsePlayedAt("2024-02-29T12:00:00Z"), 1709208000);
    EXPECT_EQ(parsePlayedAt("9999-12-31T23:59:59Z"), kLatestPlayedAt);
    EXPECT_EQ(parsePlayedAt("2023-02-29T12:00:00Z"), std::nullopt);
    EXPECT_EQ(parsePlayedAt("2024-13-01T00:00:00Z"), std::nullopt);
    EXPECT_EQ(parsePlayedAt("2024-01-01T00:60:00Z"), std::nullopt);
    EXPECT_EQ(parsePlayedAt("2024-01-01T00:00:00Z "), std::nullopt);
    // Writing does not refuse a time before 1970 but raises it to the first moment that
    // parsePlayedAt accepts.
    EXPECT_EQ(formatPlayedAt(-5), "1970-01-01T00:00:00Z");
}

} // namespace
