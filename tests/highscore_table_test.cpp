// The table the player sees: it fits 80 columns whatever the names, its
// columns line up by display width, this game is marked, and no name can
// steer or fool the terminal.
#include "highscore_table.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <sstream>
#include <string>
#include <vector>

// Every change of the process's locale while the test runs.
int localeChanges = 0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's --wrap names
extern "C" char* __real_setlocale(int category, const char* locale);

extern "C" char* __wrap_setlocale(int category, const char* locale)
{
    if (locale != nullptr) {
        ++localeChanges;
    }
    return __real_setlocale(category, locale);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

const std::string kJapanese =
    "\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e";       // 4 wide: 8 columns
const std::string kCombining = "Jose\xcc\x81 Mu\xcc\x88ller"; // 11 columns

struct Shown {
    std::string name;
    std::string display;
};

TEST(HighscoreTable, showsNamesSafelyAndCutsThemByColumns)
{
    std::string nine;
    for (int i = 0; i < 9; ++i) {
        nine += "\xe5\xb1\xb1"; // each two columns
    }
    std::string marks; // 254 bytes that take no column
    for (int i = 0; i < 127; ++i) {
        marks += "\xcc\x81";
    }
    const std::vector<Shown> cases = {
        {"Anna", "Anna"},
        {"J\xc3\xbcrgen", "J\xc3\xbcrgen"},
        {kCombining, kCombining},
        {"a\\b", "a\\\\b"},
        {"x\\x1b[2Jy", "x\\\\x1b[2Jy"},
        {"x\x1b[2Jy", "x\\x1b[2Jy"},
        {"C1 \xc2\x9b", "C1 \\xc2\\x9b"},
        {"tab\tnl\n", "tab\\x09nl\\x0a"},
        {"\xff", "\\xff"},
        {"abc\xe2\x80\xae"
         "def",
         "abc\\xe2\\x80\\xaedef"}, // U+202E right-to-left override
        {"\xe2\x81\xa6"
         "x",
         "\\xe2\\x81\\xa6x"}, // U+2066 left-to-right isolate
        {"\xd8\x9c"
         "x",
         "\\xd8\\x9cx"}, // U+061C Arabic letter mark
        {"\xe2\x80\x8e"
         "a",
         "\\xe2\\x80\\x8ea"}, // U+200E left-to-right mark
        {"\xe2\x80\x8f"
         "a",
         "\\xe2\\x80\\x8fa"}, // U+200F right-to-left mark
        {"a\xe2\x80\x8b"
         "b",
         "a\\xe2\\x80\\x8bb"}, // U+200B zero width space
        {"a\xe2\x81\xa0"
         "b",
         "a\\xe2\\x81\\xa0b"}, // U+2060 word joiner
        {"\xef\xbb\xbf"
         "a",
         "\\xef\\xbb\\xbfa"},                                 // U+FEFF
        {"a\xe2\x80\xa8", "a\\xe2\\x80\\xa8"},                // U+2028 line separator
        {"a\xe2\x80\xa9", "a\\xe2\\x80\\xa9"},                // U+2029 paragraph separator
        {"An\xc2\xadna", "An\\xc2\\xadna"},                   // U+00AD soft hyphen
        {"Anna\xc2\xa0", "Anna\\xc2\\xa0"},                   // U+00A0 no-break space
        {"Anna\xe2\x80\xaf", "Anna\\xe2\\x80\\xaf"},          // U+202F narrow no-break space
        {"Anna\xe3\x85\xa4", "Anna\\xe3\\x85\\xa4"},          // U+3164 Hangul filler
        {"Anna\xf3\xa0\x81\x81", "Anna\\xf3\\xa0\\x81\\x81"}, // U+E0041 tag
        {"A\xcd\x8f", "A\\xcd\\x8f"},                         // U+034F combining grapheme joiner
        {"A\xef\xb8\x8f", "A\\xef\\xb8\\x8f"},                // U+FE0F variation selector
        {"A\xe2\x80\x83"
         "B",
         "A\\xe2\\x80\\x83B"},                          // U+2003 em space
        {"A\xe2\xa0\x80", "A\xe2\xa0\x80"},             // U+2800 braille blank, a symbol
        {"A\xee\x80\x80", "A\\xee\\x80\\x80"},          // U+E000 private use
        {"A\xf0\x93\x90\xb0", "A\\xf0\\x93\\x90\\xb0"}, // U+13430 format control
        {"A\xf0\x96\xbf\xa4", "A\xf0\x96\xbf\xa4"},     // U+16FE4 Khitan filler, a mark
        {"A\xcd\xb8", "A\\xcd\\xb8"},                   // U+0378, unassigned
        {"A\xe2\x81\xa5", "A\\xe2\\x81\\xa5"},          // U+2065, unassigned, ignorable
        {"C1 \xc2\x9f", "C1 \\xc2\\x9f"},               // U+009F, the last C1 control
        {"Anna\xe1\xa0\x8b", "Anna\\xe1\\xa0\\x8b"},    // U+180B variation selector
        {"Anna\xe1\xa0\x8c", "Anna\\xe1\\xa0\\x8c"},    // U+180C
        {"Anna\xe1\xa0\x8d", "Anna\\xe1\\xa0\\x8d"},    // U+180D
        {"Anna\xe1\xa0\x8e", "Anna\\xe1\\xa0\\x8e"},    // U+180E vowel separator
        {"Anna\xe1\xa0\x8f", "Anna\\xe1\\xa0\\x8f"},    // U+180F
        {"A\xd8\x80", "A\\xd8\\x80"},                   // U+0600 number sign
        {"A\xd8\x81", "A\\xd8\\x81"},                   // U+0601
        {"A\xd8\x82", "A\\xd8\\x82"},                   // U+0602
        {"A\xd8\x83", "A\\xd8\\x83"},                   // U+0603
        {"A\xd8\x84", "A\\xd8\\x84"},                   // U+0604
        {"A\xd8\x85", "A\\xd8\\x85"},                   // U+0605
        {"A\xdb\x9d", "A\\xdb\\x9d"},                   // U+06DD end of ayah
        {"A\xdc\x8f", "A\\xdc\\x8f"},                   // U+070F Syriac abbreviation mark
        {"A\xe0\xa2\x90", "A\\xe0\\xa2\\x90"},          // U+0890 pound mark above
        {"A\xe0\xa2\x91", "A\\xe0\\xa2\\x91"},          // U+0891
        {"A\xe0\xa3\xa2", "A\\xe0\\xa3\\xa2"},          // U+08E2 disputed end of ayah
        {"A\xf0\x91\x82\xbd", "A\\xf0\\x91\\x82\\xbd"}, // U+110BD Kaithi number sign
        {"A\xf0\x91\x83\x8d", "A\\xf0\\x91\\x83\\x8d"}, // U+110CD
        {std::string(22, 'a'), std::string(22, 'a')},
        {std::string(23, 'a'), std::string(19, 'a') + "..."},
        {nine, nine},
        {nine + nine, nine + "..."},
        {nine + "\xe5\xb1\xb1\xe5\xb1\xb1", nine + "\xe5\xb1\xb1\xe5\xb1\xb1"},
        {nine + "\xe5\xb1\xb1\xe5\xb1\xb1" + "a", nine + "..."},
        {kJapanese + std::string(14, 'a'), kJapanese + std::string(14, 'a')},
        {std::string(19, 'a') + "\x01", std::string(19, 'a') + "..."},
        {"ab" + marks, "ab" + marks}, // 256 bytes
        {"abc" + marks, "abc" + marks.substr(0, 250) + "..."},
    };
    for (const Shown& row : cases) {
        const std::string shown = displayName(row.name, 22);
        EXPECT_EQ(shown, row.display);
        EXPECT_LE(displayWidth(shown), 22U) << shown;
    }
}

// Marks take no column, so columns alone never cut a name of them: bytes
// bound it too, and the whole table stays small whatever the names.
TEST(HighscoreTable, boundsWhatANameOfZeroWidthCharactersWrites)
{
    std::string marks;
    while (marks.size() < (std::size_t{1} << 20)) {
        marks += "\xcc\x81"; // U+0301 combining acute accent
    }
    const std::string shown = displayName("a" + marks, 22);
    EXPECT_LE(shown.size(), kMaxShownNameBytes);
    EXPECT_TRUE(shown.starts_with("a\xcc\x81")) << shown;
    EXPECT_TRUE(shown.ends_with("\xcc\x81...")) << "cut between whole characters";

    // A name with two marks on each of its 22 letters is shown whole.
    std::string vietnamese;
    for (int i = 0; i < 22; ++i) {
        vietnamese += "e\xcc\x82\xcc\x81"; // e, circumflex, acute
    }
    EXPECT_EQ(displayName(vietnamese, 22), vietnamese);

    const std::vector<Highscore> entries(kHighscoreListSize, entryFor(marks, 1.0, 3));
    EXPECT_LE(highscoreTable(entries, {}).size(), std::size_t{4096});
}

// Another thread, or the caller, would see the borrowed locale.
TEST(HighscoreTable, leavesTheProcesssLocaleAlone)
{
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    localeChanges = 0;
    const std::vector<Highscore> entries = {entryFor(kJapanese, 1.0, 3)};
    const std::string table = highscoreTable(entries, {});
    EXPECT_EQ(displayName(kJapanese, 22), kJapanese);
    EXPECT_EQ(displayWidth(kJapanese), 8U);
    EXPECT_EQ(localeChanges, 0);
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
    EXPECT_NE(table.find(kJapanese), std::string::npos);
}

TEST(HighscoreTable, measuresWideAndCombiningCharacters)
{
    struct Width {
        std::string text;
        std::size_t columns;
    };
    const std::vector<Width> widths = {
        {"Anna", 4},
        {kJapanese, 8},
        {kCombining, 11},
        {"Anna\xff", 5}, // as the terminal's one replacement character
    };
    for (const Width& row : widths) {
        EXPECT_EQ(displayWidth(row.text), row.columns) << row.text;
    }
}

TEST(HighscoreTable, fitsEightyColumnsAndLinesUpWhateverTheNames)
{
    const std::vector<Highscore> entries = {
        entryFor("J\xc3\xbcrgen \xc3\x84", 0.0, 1000, kLatestPlayedAt),
        entryFor(kJapanese + kJapanese + kJapanese, 0.001, 1000),
        entryFor(kCombining, 1.0, 10, 0),
        entryFor("\x1b]0;evil\x07\xe2\x80\xae", kLongestGameSeconds, 1000),
        entryFor(std::string(200, 'n'), 3.5, 3),
        entryFor("Anna", 1.0, 3),
        entryFor("back\\slash", 2.0, 3)};
    HighscoreTableNotes notes;
    notes.markedRank = 5;
    notes.storedListUnread = true;
    notes.unrankedPoints = 4294967295U;
    const std::string table = highscoreTable(entries, notes);

    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Highscores");
    // After the name every field has a fixed width: rows of the full width
    // line up, and their points end where the header's "Points" does.
    constexpr std::size_t afterPoints = 41; // "  " seconds "  " numbers "  " played
    std::getline(lines, line);
    EXPECT_EQ(displayWidth(line.substr(0, line.find("Points") + 6)),
              kHighscoreTableWidth - afterPoints)
        << line;
    for (std::size_t row = 0; row < entries.size(); ++row) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(displayWidth(line), kHighscoreTableWidth) << line;
        ASSERT_GT(line.size(), afterPoints);
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[line.size() - afterPoints - 1])))
            << line;
    }
    while (std::getline(lines, line)) {
        EXPECT_LE(displayWidth(line), kHighscoreTableWidth) << line;
    }
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    EXPECT_EQ(table.find("\xe2\x80\xae"), std::string::npos) << "no bidirectional control either";
    EXPECT_NE(table.find("->   6  Anna "), std::string::npos) << table;
}

TEST(HighscoreTable, saysInGermanWhatTheRowsDoNotShow)
{
    struct Case {
        std::vector<Highscore> entries;
        HighscoreTableNotes notes;
        std::string says;
    };
    HighscoreTableNotes unranked;
    unranked.unrankedPoints = 42;
    HighscoreTableNotes unreadNothingAdded;
    unreadNothingAdded.storedListUnread = true;
    HighscoreTableNotes unread = unreadNothingAdded;
    unread.markedRank = 0;
    const std::vector<Case> cases = {
        {{}, {}, "Noch keine Highscores.\n"},
        {{}, unreadNothingAdded, "Die gespeicherte Liste kann nicht gelesen werden.\n"},
        {{entryFor("Bob", 0.0, 1000)},
         unranked,
         "Die 42 Punkte dieser Runde reichen nicht unter die besten 10.\n"},
        {{entryFor("Anna", 1.0, 3)},
         unread,
         "Die gespeicherte Liste kann nicht gelesen werden; gezeigt wird nur der Eintrag\n"
         "dieser Runde.\n"},
    };
    for (const Case& row : cases) {
        const std::string table = highscoreTable(row.entries, row.notes);
        EXPECT_TRUE(table.ends_with(row.says)) << table;
        EXPECT_EQ(table.find("->") != std::string::npos, row.notes.markedRank.has_value());
    }
}

} // namespace
