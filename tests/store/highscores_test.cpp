// The highscore list in one process, as one game sees it: a missing list, a
// list ranked with this game's entry, merged with the file as it is at the
// save, damaged files left alone, and nothing left behind.
#include "store/store_fixture.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

namespace {

// A first save needs neither a list nor a lock in the folder: loading a missing file succeeds and
// reports nothing, and the save makes both. The lock file stays behind afterwards, but no
// temporary file does.
TEST_F(HighscoresTest, missingFileIsAnEmptyListAndSavingCreatesIt)
{
    // Points are 100 times the count over one more than the seconds: 3 * 100 / (1 + 2.0) = 100.
    EXPECT_EQ(addHighscore("Anna", 2.0, 3), 100U);
    EXPECT_TRUE(load());
    EXPECT_TRUE(save());
    EXPECT_EQ(said(), "");
    // Emptying the list in memory makes the next load prove that Anna came from the file.
    clearHighscores();

    EXPECT_TRUE(load());
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_EQ(folderListing(folder), (std::vector<std::string>{kLock, "highscores.txt"}));
}

// Points decide first: 900 for "best", then three entries tied at 500, then 375. In the tie "slow"
// leads with 0.0 seconds against 1.0, and "older" beats "newer" by its time of 1000 against 2000.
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
    // The test reads i before the decrement, so the body sees 9 down to 0 and the unsigned counter
    // ends the loop without wrapping into it. Entries are thus stored best first, the order the
    // final comparison with the saved text relies on.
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
    // Falling out of the list is no failure: the save still succeeds, and the file keeps the same
    // ten entries.
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(readFile(path), formatHighscoreText(stored));
}

TEST_F(HighscoresTest, aGameTiedWithAStoredOneRanksAfterIt)
{
    addHighscore("this game", 0.0, 3);
    // The time of play is set when the entry is added, so it is copied from there. The stored
    // entry then ties on points, seconds and time, and nothing but the tie rule can decide the
    // order.
    const Highscore added = highscoreList().front();
    writeFile(path, formatHighscoreText(std::vector<Highscore>{
                        {"stored", added.points, added.seconds, 3, added.playedAt}}));

    ASSERT_TRUE(load()) << said();

    EXPECT_EQ(namesInList(), (std::vector<std::string>{"stored", "this game"}));
}

TEST_F(HighscoresTest, hostileNamesSurviveASaveAndALoad)
{
    // The name imitates the fields of an entry, breaks the line, and ends in a byte that is not
    // valid UTF-8. The doubled backslash puts the four characters \x41 into the name, which must
    // not come back as "A".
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
    // One newline ends the header and one the entry, so the newline inside the name was not
    // written raw.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
    EXPECT_EQ(folderListing(folder), (std::vector<std::string>{kLock, "highscores.txt"}));
}

TEST_F(HighscoresTest, aFileItCannotReadIsNeverOverwritten)
{
    const std::string damaged = std::string(kHighscoreHeader) + "\nnot an entry\n";
    writeFile(path, damaged);
    addHighscore("Anna", 1.0, 3);

    EXPECT_FALSE(load());
    // After a failed load the save refuses too. It does so before making a lock, as the folder
    // listing below shows.
    EXPECT_FALSE(save());

    EXPECT_NE(said().find(path + ":2: ungueltiger Eintrag"), std::string::npos) << said();
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_EQ(namesInList(), std::vector<std::string>{"Anna"});
    EXPECT_NE(shownTable().find("gezeigt wird nur der Eintrag\ndieser Runde."), std::string::npos)
        << shownTable();
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

TEST_F(HighscoresTest, aSaveMergesWhatOtherGamesSavedSinceTheLoad)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    // Carl arrives after the load, so the save has to read the file again to keep him. Bob is now
    // both in memory and in the file but must appear once. The order follows from 250, 200 and 150
    // points.
    writeFile(path, formatHighscoreText(
                        std::vector<Highscore>{entryFor("Carl", 1.0, 5), entryFor("Bob", 1.0, 3)}));
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Carl", "Anna", "Bob"}));
}

// Here the load succeeds and the damage comes later, so it is the save's own reading of the file
// that must notice it.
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

TEST_F(HighscoresTest, aSaveRemovesOnlyTheTemporaryFilesKilledGamesLeft)
{
    // Each name misses the temporary pattern in some way: no leading dot and no "tmp", five
    // characters at the end instead of six, seven, another list's name, or a hyphen among the six.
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
    expected.push_back(kLock);
    // The vectors are compared position by position, and the names above are not in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderListing(folder), expected);
}

TEST_F(HighscoresTest, aNewListAnotherSaveIsStillMakingIsNotRemoved)
{
    // A save under a lock that a writer has just put aside by a new one is
    // still making its new list, holding it, while this one saves.
    const std::string making = folder + "/.highscores.txt.tmp.Mk1ng2";
    writeFile(making, "half made");
    const FileDescriptor held(::open(making.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    // The name fits the temporary pattern, so this lock is what sets the file apart from a
    // leftover. A flock belongs to the open file description, so it also conflicts with a
    // descriptor the save opens in this same process.
    ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(readFile(making), std::optional<std::string>("half made"));
}

TEST_F(HighscoresTest, noDescriptorIsLeftOpenByALoadAndASave)
{
    // Listing the folder opens a descriptor of its own, which is counted before and after alike
    // and so cancels out.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    const auto before = openDescriptors();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "the lock taken" : "the lock free");
        {
            // The inner block closes the holder's descriptor before the count, which would
            // otherwise be one too high in the busy round.
            FileDescriptor holder;
            if (busy) {
                holder = holdLock(folder);
            }
            addHighscore("Anna", 1.0, 4);
            ASSERT_TRUE(load());
            // With the lock taken, the save still succeeds once its short wait is over, so both
            // ways through it are checked for leaks.
            ASSERT_TRUE(save(std::chrono::milliseconds(50))) << said();
            clearHighscores();
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

} // namespace
