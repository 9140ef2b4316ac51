// The highscore list in one process: points, ranking, merging with the file,
// and what the table shows.
#include "highscores.h"

#include "support/game_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

class HighscoresTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        folder = makeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        path = folder + "/highscores.txt";
    }
    void TearDown() override
    {
        clearHighscores();
        removeFolder(folder);
    }

    std::string folder;
    std::string path;
};

std::vector<std::string> namesInList()
{
    std::vector<std::string> names;
    for (const Highscore& entry : highscoreList()) {
        names.push_back(entry.name);
    }
    return names;
}

std::string shownTable()
{
    char* written = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&written, &size);
    showHighscores(out);
    std::fclose(out);
    std::string table(written, size);
    std::free(written);
    return table;
}

TEST(HighscorePoints, growWithTheCountShrinkWithTimeAndStayInRange)
{
    struct Row {
        double seconds;
        std::uint32_t count;
        std::uint32_t points;
    };
    const std::vector<Row> rows = {
        {0.0, 3, 300},
        {2.0, 3, 100},
        {1.0, 1000, 50000},
        {9.0, 1000, 10000},
        {2.0, 5, 166},      // 166.67, rounded down
        {0.5, 1000, 66666}, // 66666.67, rounded down
        {1e12, 3, 1},
        {std::numeric_limits<double>::infinity(), 1000, 1},
        {0.0, 4294967295U, 4294967295U},
        {-1.0, 3, 300},
        {std::nan(""), 3, 300},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(highscorePoints(row.seconds, row.count), row.points)
            << row.seconds << " s, " << row.count << " numbers";
    }
    EXPECT_LT(highscorePoints(5.0, 100), highscorePoints(5.0, 101));
    EXPECT_GT(highscorePoints(5.0, 100), highscorePoints(6.0, 100));
}

TEST_F(HighscoresTest, missingFileIsAnEmptyListAndSavingCreatesIt)
{
    EXPECT_EQ(addHighscore("Anna", 2.0, 3), 100U);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadHighscores(path.c_str()));
    EXPECT_TRUE(saveHighscores(path.c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    clearHighscores();

    EXPECT_TRUE(loadHighscores(path.c_str()));
    ASSERT_EQ(highscoreList().size(), 1U);
    EXPECT_EQ(highscoreList()[0].name, "Anna");
    EXPECT_FALSE(highscoreList()[0].fromThisGame);
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, loadingKeepsTheEntryAddedBeforeAndRanksAll)
{
    // Stored out of order; ties on points go to fewer seconds, then the older.
    writeFile(path, highscoreFileWith({{"slow", 500, 9.0, 50, 1000, false},
                                       {"older", 500, 3.0, 50, 1000, false},
                                       {"best", 900, 1.0, 10, 3000, false},
                                       {"newer", 500, 3.0, 50, 2000, false}}));
    addHighscore("this game", 3.0, 15); // 15 * 100 / 4 = 375 points

    ASSERT_TRUE(loadHighscores(path.c_str()));

    EXPECT_EQ(namesInList(),
              (std::vector<std::string>{"best", "older", "newer", "slow", "this game"}));
    EXPECT_TRUE(highscoreList().back().fromThisGame);
}

TEST_F(HighscoresTest, keepsTheTenBestAndSaysWhenThisGameFellOut)
{
    std::vector<Highscore> stored;
    for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
        stored.push_back({"stored " + std::to_string(i), 1000 + i, 1.0, 10, 1000, false});
    }
    writeFile(path, highscoreFileWith(stored));
    addHighscore("this game", 99.0, 3); // 3 points: the worst

    ASSERT_TRUE(loadHighscores(path.c_str()));
    ASSERT_EQ(highscoreList().size(), kHighscoreListSize);
    EXPECT_EQ(highscoreList().front().name, "stored 9");
    EXPECT_EQ(highscoreList().back().name, "stored 0");
    EXPECT_NE(shownTable().find("This game's 3 points are not among the 10 best."),
              std::string::npos);
    ASSERT_TRUE(saveHighscores(path.c_str()));
    EXPECT_EQ(readFile(path), highscoreFileWith([&] {
                  std::vector<Highscore> best(stored.rbegin(), stored.rend());
                  return best;
              }()));
}

TEST_F(HighscoresTest, aGameTiedWithAStoredOneRanksAfterIt)
{
    addHighscore("this game", 0.0, 3);
    const Highscore& added = highscoreList().front();
    writeFile(path, highscoreFileWith(
                        {{"stored", added.points, added.seconds, 3, added.playedAt, false}}));

    ASSERT_TRUE(loadHighscores(path.c_str()));

    EXPECT_EQ(namesInList(), (std::vector<std::string>{"stored", "this game"}));
}

TEST_F(HighscoresTest, hostileNamesSurviveASaveAndALoad)
{
    const std::string name = "Eve\t1\t0\t3\t2026-01-01T00:00:00Z\n\\x41\xff";
    addHighscore(name.c_str(), 1.5, 3);
    ASSERT_TRUE(loadHighscores(path.c_str()));
    ASSERT_TRUE(saveHighscores(path.c_str()));
    clearHighscores();

    ASSERT_TRUE(loadHighscores(path.c_str()));
    ASSERT_EQ(highscoreList().size(), 1U);
    EXPECT_EQ(highscoreList()[0].name, name);
    EXPECT_EQ(highscoreList()[0].seconds, 1.5);
    const std::optional<std::string> text = readFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}

TEST_F(HighscoresTest, crlfFilesAndEmptyFilesReadFine)
{
    writeFile(path, std::string(kHighscoreHeader) + "\r\n" +
                        formatHighscoreLine({"Anna", 10, 1.0, 3, 0, false}) + "\r\n");
    EXPECT_TRUE(loadHighscores(path.c_str()));
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    clearHighscores();

    writeFile(path, "");
    EXPECT_TRUE(loadHighscores(path.c_str()));
    EXPECT_TRUE(highscoreList().empty());
}

TEST_F(HighscoresTest, aFileItCannotReadIsNeverOverwritten)
{
    const std::string damaged = std::string(kHighscoreHeader) + "\nnot an entry\n";
    writeFile(path, damaged);
    addHighscore("Anna", 1.0, 3);

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(loadHighscores(path.c_str()));
    EXPECT_FALSE(saveHighscores(path.c_str()));
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find(path + ":2: ungueltiger Eintrag"), std::string::npos) << errors;
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, tableAlignsColumnsByCharactersAndMarksThisGame)
{
    writeFile(path, highscoreFileWith({{"J\xc3\xbcrgen \xc3\x84", 500, 1.0, 5, 0, false},
                                       {"\x1b]0;evil\x07", 400, 1.0, 4, 0, false}}));
    addHighscore("Anna", 1.0, 3);
    ASSERT_TRUE(loadHighscores(path.c_str()));

    const std::string table = shownTable();
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Highscores");
    // Every row's points end in the same column, counted in characters.
    const auto characters = [](const std::string& text) {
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
    };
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

TEST_F(HighscoresTest, anEmptyListSaysSoInOneLine)
{
    EXPECT_EQ(shownTable(), "No highscores yet.\n");
}

} // namespace
