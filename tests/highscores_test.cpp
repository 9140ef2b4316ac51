// The highscore list in one process: points, ranking, merging with the file
// as it is at the save, the short lock, links, rights and leftovers.
#include "highscores.h"

#include "support/game_process.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class HighscoresTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        folder = makeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        path = folder + "/highscores.txt";
        errors = open_memstream(&errorText, &errorSize);
        ASSERT_NE(errors, nullptr);
    }
    void TearDown() override
    {
        clearHighscores();
        std::fclose(errors);
        std::free(errorText);
        removeFolder(folder);
    }

    // What the module said on errors so far.
    std::string said()
    {
        std::fflush(errors);
        return {errorText, errorSize};
    }
    bool load()
    {
        return loadHighscores(path.c_str(), errors);
    }
    bool save(std::chrono::milliseconds lockWait = kHighscoreLockWait)
    {
        return saveHighscores(path.c_str(), errors, lockWait);
    }

    std::string folder;
    std::string path;
    std::FILE* errors = nullptr;
    char* errorText = nullptr;
    std::size_t errorSize = 0;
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

std::vector<std::string> namesIn(const std::string& path)
{
    std::vector<std::string> names;
    const std::optional<std::string> text = readFile(path);
    if (text) {
        const ParsedHighscores parsed = parseHighscoreText(*text);
        for (const Highscore& entry : parsed.entries) {
            names.push_back(entry.name);
        }
    }
    return names;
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
    EXPECT_TRUE(load());
    EXPECT_TRUE(save());
    EXPECT_EQ(said(), "");
    clearHighscores();

    EXPECT_TRUE(load());
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, loadingKeepsTheEntryAddedBeforeAndRanksAll)
{
    // Ties on points go to fewer seconds, then the older.
    writeFile(path, formatHighscoreText(
                        std::vector<Highscore>{entryFor("best", 0.0, 9),
                                               {"slow", 500, 0.0, 5, 1000}, // 500 points at once
                                               entryFor("older", 1.0, 10, 1000),
                                               entryFor("newer", 1.0, 10, 2000)}));
    addHighscore("this game", 3.0, 15); // 15 * 100 / 4 = 375 points

    ASSERT_TRUE(load()) << said();

    EXPECT_EQ(namesInList(),
              (std::vector<std::string>{"best", "slow", "older", "newer", "this game"}));
}

TEST_F(HighscoresTest, keepsTheTenBestAndSaysWhenThisGameFellOut)
{
    std::vector<Highscore> stored;
    for (std::uint32_t i = kHighscoreListSize; i-- > 0;) {
        stored.push_back(entryFor("stored " + std::to_string(i), 1.0, 10 + i));
    }
    writeFile(path, formatHighscoreText(stored));
    addHighscore("this game", 99.0, 3); // 3 points: the worst

    ASSERT_TRUE(load()) << said();
    ASSERT_EQ(highscoreList().size(), kHighscoreListSize);
    EXPECT_EQ(highscoreList().front().name, "stored 9");
    EXPECT_EQ(highscoreList().back().name, "stored 0");
    EXPECT_NE(shownTable().find("Die 3 Punkte dieser Runde reichen nicht unter die besten 10."),
              std::string::npos);
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(readFile(path), formatHighscoreText(stored));
}

TEST_F(HighscoresTest, aGameTiedWithAStoredOneRanksAfterIt)
{
    addHighscore("this game", 0.0, 3);
    const Highscore added = highscoreList().front();
    writeFile(path, formatHighscoreText(std::vector<Highscore>{
                        {"stored", added.points, added.seconds, 3, added.playedAt}}));

    ASSERT_TRUE(load()) << said();

    EXPECT_EQ(namesInList(), (std::vector<std::string>{"stored", "this game"}));
}

TEST_F(HighscoresTest, hostileNamesSurviveASaveAndALoad)
{
    const std::string name = "Eve\t1\t0\t3\t2026-01-01T00:00:00Z\n\\x41\xff";
    addHighscore(name.c_str(), 1.5, 3);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    clearHighscores();

    ASSERT_TRUE(load()) << said();
    ASSERT_EQ(highscoreList().size(), 1U);
    EXPECT_EQ(highscoreList()[0].name, name);
    EXPECT_EQ(highscoreList()[0].seconds, 1.5);
    const std::optional<std::string> text = readFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}

TEST_F(HighscoresTest, aFileItCannotReadIsNeverOverwritten)
{
    const std::string damaged = std::string(kHighscoreHeader) + "\nnot an entry\n";
    writeFile(path, damaged);
    addHighscore("Anna", 1.0, 3);

    EXPECT_FALSE(load());
    EXPECT_FALSE(save());

    EXPECT_NE(said().find(path + ":2: ungueltiger Eintrag"), std::string::npos) << said();
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_NE(shownTable().find("gezeigt wird nur der Eintrag\ndieser Runde."), std::string::npos)
        << shownTable();
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, theLockIsHeldOnlyWhileSaving)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    // A game whose table is stuck on a blocked terminal stops no other game.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the load kept the file locked";
    ::close(other);
    shownTable();
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
}

TEST_F(HighscoresTest, aSaveMergesWhatOtherGamesSavedSinceTheLoad)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    writeFile(path, formatHighscoreText(
                        std::vector<Highscore>{entryFor("Carl", 1.0, 5), entryFor("Bob", 1.0, 3)}));
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
}

TEST_F(HighscoresTest, aFileDamagedSinceTheLoadIsLeftAlone)
{
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    const std::string damaged = std::string(kHighscoreHeader) + "\nnot an entry\n";
    writeFile(path, damaged);
    EXPECT_FALSE(save());
    EXPECT_NE(said().find(":2: ungueltiger Eintrag"), std::string::npos) << said();
    EXPECT_NE(said().find("bleibt unveraendert"), std::string::npos) << said();
    EXPECT_EQ(readFile(path), damaged);
}

TEST_F(HighscoresTest, aBusyListIsSaidAndGivenUpInTime)
{
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)});
    writeFile(path, before);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(save(std::chrono::milliseconds(300)));
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(holder);

    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_NE(said().find("von einem anderen Spiel benutzt"), std::string::npos) << said();
    EXPECT_NE(said().find("gebe auf"), std::string::npos) << said();
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, aSymlinkedListIsReplacedWhereItLivesAndStaysShared)
{
    const std::string shared = folder + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    writeFile(shared + "/list.txt",
              formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chmod((shared + "/list.txt").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("shared/list.txt", path.c_str()), 0);
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();

    struct stat link {};
    ASSERT_EQ(::lstat(path.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(namesIn(shared + "/list.txt"), (std::vector<std::string>{"Anna", "Bob"}));
    struct stat target {};
    ASSERT_EQ(::stat(path.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 0777, 0640U) << "the permissions are carried over";
    EXPECT_EQ(folderListing(shared), std::vector<std::string>{"list.txt"});
}

TEST_F(HighscoresTest, listsThatCannotBeReplacedWholeAreLeftAlone)
{
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1, 3)});
    struct Case {
        std::string what;
        std::string said;
        void (*make)(const std::string& path, const std::string& content);
    };
    const std::vector<Case> cases = {
        {"a dangling symlink", "Datei, die es nicht gibt",
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(::symlink("missing.txt", at.c_str()), 0);
         }},
        {"a hard-linked list", "mehrere harte Links",
         [](const std::string& at, const std::string& content) {
             writeFile(at + ".other", content);
             ASSERT_EQ(::link((at + ".other").c_str(), at.c_str()), 0);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        row.make(path, before);
        std::vector<std::string> listing = folderListing(folder);
        addHighscore("Anna", 1.0, 4);
        ASSERT_TRUE(load());
        EXPECT_FALSE(save());
        EXPECT_NE(said().find(row.said), std::string::npos) << said();
        EXPECT_EQ(folderListing(folder), listing);
        if (row.what == "a hard-linked list") {
            EXPECT_EQ(readFile(path), before);
            EXPECT_EQ(readFile(path + ".other"), before);
        }
        clearHighscores();
        removeFolder(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
}

TEST_F(HighscoresTest, aSaveRemovesOnlyTheTemporaryFilesKilledGamesLeft)
{
    const std::vector<std::string> kept = {"highscores.txt.Ab3xY9", ".highscores.txt.tmp.Ab3xY",
                                           ".highscores.txt.tmp.Ab3xY99", ".other.txt.tmp.Ab3xY9",
                                           ".highscores.txt.tmp.Ab3-Y9"};
    for (const std::string& name : kept) {
        writeFile(folder + "/" + name, "mine");
    }
    writeFile(folder + "/.highscores.txt.tmp.Ab3xY9", "left by a killed game");
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();

    std::vector<std::string> expected = kept;
    expected.emplace_back("highscores.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderListing(folder), expected);
}

TEST_F(HighscoresTest, theOwnerIsKeptWhereThePlayerMayKeepIt)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    // Only root may give a file away: as root the owner must survive the
    // save, as anyone else the file is the player's own anyway.
    const bool givenAway = ::chown(path.c_str(), 65534, 65534) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_uid, givenAway ? 65534U : ::geteuid());
    EXPECT_EQ(after.st_gid, before.st_gid);
}

} // namespace
