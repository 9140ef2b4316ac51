// Whole games whose first, second, ... allocation fails: each ends with the
// out-of-memory status and a message, or plays on, and the list on disk is
// always whole.
#include "support/game_process.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(AllocationFailure, endsTheGameCleanlyOrPlaysOnAndNeverTearsTheList)
{
    const std::string folder = makeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/highscores.txt";
    std::vector<Highscore> stored;
    for (std::uint32_t i = 0; i < kHighscoreListSize - 1; ++i) {
        stored.push_back(entryFor("stored " + std::to_string(i), 2.0 + i, 3));
    }
    const std::string old = formatHighscoreText(stored);
    GameOptions options = gameFor(folder, "Anna");
    options.program = FAILING_ALLOCATOR_GAME;
    options.argv[0] = FAILING_ALLOCATOR_GAME;

    int stopped = 0;
    int playedOn = 0;
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        writeFile(file, old);
        ::setenv("DUPLICATE_GAME_FAILING_ALLOCATION", std::to_string(failing).c_str(), 1);
        const GameResult result = playOneGame(options, 3, true);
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
        const ParsedHighscores parsed = parseHighscoreText(*text);
        ASSERT_FALSE(parsed.problem) << *text;
        EXPECT_TRUE(*text == old || parsed.entries.size() == stored.size() + 1) << *text;
        EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
        ASSERT_LT(failing, 100000) << "the game never stops allocating";
    }
    ::unsetenv("DUPLICATE_GAME_FAILING_ALLOCATION");
    EXPECT_GT(stopped, 0);
    RecordProperty("stopped", stopped);
    RecordProperty("playedOn", playedOn);
    removeFolder(folder);
}

} // namespace
