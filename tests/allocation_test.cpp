// Whole games whose first, second, ... allocation fails: each ends with the
// out-of-memory status and a message, or plays on, and the list on disk is
// always whole. First the failing allocator itself: allocation N is the Nth
// one the program asks for, whatever its kind.
#include "support/game_process.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Starts the probe program in place of the game, with the number of the allocation to fail as its
// one argument, and compares its report line by line.
TEST(FailingAllocator, failsTheAllocationItIsToldWhateverItsKind)
{
    // The probe's allocations, in the order it makes them.
    const std::array<std::string, 5> kinds = {"new", "malloc", "new[]", "nothrow new",
                                              "nothrow new[]"};
    // Goes one past the five kinds: in round 6 no allocation fails, so five ok lines are expected,
    // and the probe must say on stderr that number 6 was not reached.
    for (std::size_t failing = 1; failing <= kinds.size() + 1; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        const TemporaryFolder folder;
        GameOptions options = gameFor(folder.path, "unused");
        options.program = ALLOCATION_PROBE;
        options.argv = {ALLOCATION_PROBE, std::to_string(failing)};
        std::string expected;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            // Here i counts from 0 and failing from 1: failing = 2 gives "new: ok", "malloc:
            // failed" and three more ok lines, so one failure must leave the later allocations
            // working.
            expected += kinds[i] + (i + 1 == failing ? ": failed\n" : ": ok\n");
        }

        const GameResult result = runGame(options, "");

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, failing > kinds.size()
                                  ? "allocation " + std::to_string(failing) + " not reached\n"
                                  : "");
    }
}

TEST(AllocationFailure, endsTheGameCleanlyOrPlaysOnAndNeverTearsTheList)
{
    const TemporaryFolder folder;
    const std::string file = folder.path + "/highscores.txt";
    std::vector<Highscore> stored;
    stored.reserve(kHighscoreListSize - 1);
    // One entry short of a full list, so that a saved game shows as one entry more; a full list
    // would keep its size.
    for (std::uint32_t i = 0; i < kHighscoreListSize - 1; ++i) {
        stored.push_back(entryFor("stored " + std::to_string(i), 2.0 + i, 3));
    }
    const std::string old = formatHighscoreText(stored);
    GameOptions options = gameFor(folder.path, "Anna");
    options.program = FAILING_ALLOCATOR_GAME;
    options.argv[0] = FAILING_ALLOCATOR_GAME;

    int stopped = 0;
    int playedOn = 0;
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        // Puts the old list back before each game, or an entry saved in an earlier round would
        // spoil the size comparison below.
        writeFile(file, old);
        ::setenv("DUPLICATE_GAME_FAILING_ALLOCATION", std::to_string(failing).c_str(), 1);
        const GameResult result = playOneGame(options, 3, true);
        // Asked before the status is judged: a game that ran past its last allocation had no
        // failure and belongs to neither counter.
        if (result.err.find("not reached") != std::string::npos) {
            break;
        }
        ASSERT_TRUE(result.status == 0 || result.status == 4) << result.status << result.err;
        if (result.status == 4) {
            EXPECT_NE(result.err.find("Nicht genug Speicher"), std::string::npos) << result.err;
            ++stopped;
        } else {
            ++playedOn;
        }
        const std::optional<std::string> text = readFile(file);
        ASSERT_TRUE(text.has_value());
        const std::optional<std::vector<Highscore>> now = entriesIn(file);
        ASSERT_TRUE(now.has_value()) << *text;
        // Both outcomes may leave either list: the old bytes, or the old entries and one new one.
        EXPECT_TRUE(*text == old || now->size() == stored.size() + 1) << *text;
        std::vector<std::string> listing = folderListing(folder.path);
        std::erase(listing, ".highscores.txt.lock"); // every save takes it, and it stays
        EXPECT_EQ(listing, std::vector<std::string>{"highscores.txt"});
        ASSERT_LT(failing, 100000) << "the game never stops allocating";
    }
    ::unsetenv("DUPLICATE_GAME_FAILING_ALLOCATION");
    // Without a single stop the failures never took hold; playedOn is merely recorded, since no
    // game has to survive one.
    EXPECT_GT(stopped, 0);
    RecordProperty("stopped", stopped);
    RecordProperty("playedOn", playedOn);
}

} // namespace
