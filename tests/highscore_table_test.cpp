// The table the player sees: it fits 80 columns whatever the names, its
// columns line up by display width, this game is marked, and no name can
// steer or fool the terminal.
#include "highscore_table.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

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
        {"Anna\xe3\x85\xa4", "Anna\\xe3\\x85\\xa4"},          // U+3164 Hangul filler
        {"Anna\xf3\xa0\x81\x81", "Anna\\xf3\\xa0\\x81\\x81"}, // U+E0041 tag
        {"A\xcd\x8f", "A\\xcd\\x8f"},                         // U+034F combining grapheme joiner
        {"A\xef\xb8\x8f", "A\\xef\\xb8\\x8f"},                // U+FE0F variation selector
        {"A\xe2\x80\x83"
         "B",
         "A\\xe2\\x80\\x83B"},                          // U+2003 em space
        {"A\xe2\xa0\x80", "A\\xe2\\xa0\\x80"},          // U+2800 braille pattern blank
        {"A\xee\x80\x80", "A\\xee\\x80\\x80"},          // U+E000 private use
        {"A\xf0\x93\x90\xb0", "A\\xf0\\x93\\x90\\xb0"}, // U+13430 format control
        {"A\xf0\x96\xbf\xa4", "A\\xf0\\x96\\xbf\\xa4"}, // U+16FE4 filler
        {std::string(22, 'a'), std::string(22, 'a')},
        {std::string(23, 'a'), std::string(19, 'a') + "..."},
        {nine, nine},
        {nine + nine, nine + "..."},
        {nine + "\xe5\xb1\xb1\xe5\xb1\xb1", nine + "\xe5\xb1\xb1\xe5\xb1\xb1"},
        {nine + "\xe5\xb1\xb1\xe5\xb1\xb1" + "a", nine + "..."},
        {kJapanese + std::string(14, 'a'), kJapanese + std::string(14, 'a')},
        {std::string(19, 'a') + "\x01", std::string(19, 'a') + "..."},
    };
    for (const Shown& row : cases) {
        const std::string shown = displayName(row.name, 22);
        EXPECT_EQ(shown, row.display);
        EXPECT_LE(displayWidth(shown), 22U) << shown;
    }
}

TEST(HighscoreTable, measuresWideAndCombiningCharacters)
{
    EXPECT_EQ(displayWidth("Anna"), 4U);
    EXPECT_EQ(displayWidth(kJapanese), 8U);
    EXPECT_EQ(displayWidth(kCombining), 11U);
}

TEST(HighscoreTable, fitsEightyColumnsAndLinesUpWhateverTheNames)
{
    const std::vector<Highscore> entries = {
        entryFor("J\xc3\xbcrgen \xc3\x84", 0.0, 1000, kLatestPlayedAt),
        entryFor(kJapanese + kJapanese + kJapanese, 0.001, 1000),
        entryFor(kCombining, 1.0, 10, 0),
        entryFor("\x1b]0;evil\x07\xe2\x80\xae", kLongestGameSeconds, 1000),
        entryFor(std::string(200, 'n'), 3.5, 3),
        entryFor("Anna", 1.0, 3)};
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
