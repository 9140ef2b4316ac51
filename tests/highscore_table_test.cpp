// The table the player sees: aligned columns, this game marked, and names
// that cannot steer the terminal.
#include "highscore_table.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Shown {
    std::string name;
    std::string display;
};

TEST(HighscoreTable, showsNamesSafelyAndCutsLongOnes)
{
    const std::string umlauts = "\xc3\x84\xc3\x96\xc3\x9c"; // three characters, six bytes
    std::string thirtyUmlauts;
    std::string twentyOneUmlauts;
    for (int i = 0; i < 10; ++i) {
        thirtyUmlauts += umlauts;
    }
    for (int i = 0; i < 7; ++i) {
        twentyOneUmlauts += umlauts;
    }
    const std::vector<Shown> cases = {
        {"Anna", "Anna"},
        {"a\\b", "a\\b"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"C1 \xc2\x9b", "C1 \\xc2\\x9b"},
        {"tab\tnl\n", "tab\\x09nl\\x0a"},
        {"\xff", "\\xff"},
        {std::string(24, 'a'), std::string(24, 'a')},
        {std::string(25, 'a'), std::string(21, 'a') + "..."},
        {thirtyUmlauts, twentyOneUmlauts + "..."},
        {std::string(19, 'a') + "\x01\x01", std::string(19, 'a') + "..."},
    };
    for (const Shown& row : cases) {
        const std::string shown = displayName(row.name, 24);
        EXPECT_EQ(shown, row.display);
        EXPECT_LE(characterCount(shown), 24U);
    }
}

// Splits a UTF-8 text into its characters.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> split;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        while (at + length < text.size() &&
               (static_cast<unsigned char>(text[at + length]) & 0xC0U) == 0x80U) {
            ++length;
        }
        split.push_back(text.substr(at, length));
        at += length;
    }
    return split;
}

TEST(HighscoreTable, alignsColumnsByCharactersAndMarksThisGame)
{
    const std::vector<Highscore> entries = {entryFor("J\xc3\xbcrgen \xc3\x84", 1.0, 10, 0),
                                            entryFor("\x1b]0;evil\x07", 1.0, 8, 0),
                                            entryFor("Anna", 1.0, 3)};
    HighscoreTableNotes notes;
    notes.markedRank = 2;
    const std::string table = highscoreTable(entries, notes);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Highscores");
    // Every row's points end in the same column, counted in characters.
    std::getline(lines, line);
    ASSERT_GT(characters(line).size(), 44U);
    EXPECT_EQ(characters(line)[43], "s") << "the header's Points ends there too";
    int rows = 0;
    while (std::getline(lines, line)) {
        const std::vector<std::string> row = characters(line);
        ASSERT_GT(row.size(), 44U) << line;
        EXPECT_TRUE(row[43].size() == 1 && std::isdigit(static_cast<unsigned char>(row[43][0])))
            << line;
        EXPECT_EQ(row[44], " ") << line;
        ++rows;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    EXPECT_NE(table.find("\\x1b]0;evil\\x07"), std::string::npos);
    EXPECT_NE(table.find("->   3  Anna "), std::string::npos) << table;
}

TEST(HighscoreTable, saysWhenThisGameIsNotAmongTheRows)
{
    HighscoreTableNotes notes;
    notes.unrankedPoints = 42;
    const std::string table =
        highscoreTable(std::vector<Highscore>{entryFor("Bob", 0.0, 1000)}, notes);
    EXPECT_NE(table.find("This game's 42 points are not among the 10 best.\n"), std::string::npos)
        << table;
    EXPECT_EQ(table.find("->"), std::string::npos) << table;
}

TEST(HighscoreTable, anEmptyListSaysSoInOneLine)
{
    EXPECT_EQ(highscoreTable({}, {}), "No highscores yet.\n");
}

} // namespace
