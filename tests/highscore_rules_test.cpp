// What a game can produce: the points a game earns; the entry a game makes is
// one the rules accept and the text keeps exactly, whatever the stopwatch, the
// count and the clock say; entries no game makes are told apart.
#include "highscore_format.h"
#include "highscore_rules.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks that raw stopwatch, count and clock values become an entry that obeys the rules and
// survives being written and read. The points come first, because an entry's points must match its
// own seconds and count, and both the rules and the reader insist on that. The next test sends
// games through highscoreOfGame, highscoreFlaw, formatHighscoreText and parseHighscoreText in
// turn. The last one spoils a good entry and asks highscoreFlaw which field is wrong.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(HighscorePoints, growWithTheCountShrinkWithTimeAndStayInRange)
{
    struct Row {
        double seconds;
        std::uint32_t count;
        std::uint32_t points;
    };
    // The rows follow 100 * count / (1 + seconds), rounded down: 5 numbers in 2 seconds give 500 /
    // 3 = 166. Endless or huge times still earn 1 point, negative and NaN times count as 0
    // seconds, and a result too large for 32 bits stops at 4294967295.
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
    // One more number lifts 1666 points to 1683, and one more second lowers them to 1428, so
    // rounding does not hide either step.
    EXPECT_LT(highscorePoints(5.0, 100), highscorePoints(5.0, 101));
    EXPECT_GT(highscorePoints(5.0, 100), highscorePoints(6.0, 100));
}

TEST(HighscoreRules, theEntryOfAnyGameIsOneTheNextGameReads)
{
    // The first three fields are what the game measured, the other three what its entry must hold
    // after clamping.
    struct Game {
        double seconds;
        std::uint32_t count;
        std::int64_t now;
        double recordedSeconds;
        std::uint32_t recordedCount;
        std::int64_t recordedAt;
    };
    const std::vector<Game> games = {
        {1.5, 3, kSomeDay, 1.5, 3, kSomeDay},
        {-0.0, 3, kSomeDay, 0.0, 3, kSomeDay}, // written as "-0", refused on the next load
        {0.0, 1000, kSomeDay, 0.0, 1000, kSomeDay},
        {std::nan(""), 3, kSomeDay, 0.0, 3, kSomeDay},
        {-1.0, 3, kSomeDay, 0.0, 3, kSomeDay},
        {-kInfinity, 3, kSomeDay, 0.0, 3, kSomeDay},
        {kInfinity, 3, kSomeDay, kLongestGameSeconds, 3, kSomeDay},
        {1e308, 3, kSomeDay, kLongestGameSeconds, 3, kSomeDay},
        {5e-324, 3, kSomeDay, 5e-324, 3, kSomeDay},
        {4.74e-06, 0, kSomeDay, 4.74e-06, kFewestNumbers, kSomeDay},
        {4.74e-06, 1001, kSomeDay, 4.74e-06, kMostNumbers, kSomeDay},
        {1.0, 4294967295U, kSomeDay, 1.0, kMostNumbers, kSomeDay},
        {1.0, 3, -5, 1.0, 3, 0}, // a clock before 1970
        {1.0, 3, 0, 1.0, 3, 0},  // a clock still at 1970
        {1.0, 3, kLatestPlayedAt + 1, 1.0, 3, kLatestPlayedAt},
        {1.0, 3, std::numeric_limits<std::int64_t>::min(), 1.0, 3, 0},
    };
    for (const Game& game : games) {
        const Highscore made = highscoreOfGame("Anna", game.seconds, game.count, game.now);
        // The bits are compared because == takes -0.0 for 0.0, and that sign is just what must not
        // be recorded.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(made.seconds),
                  std::bit_cast<std::uint64_t>(game.recordedSeconds))
            << game.seconds << " recorded as " << made.seconds;
        EXPECT_EQ(made.count, game.recordedCount) << game.count;
        EXPECT_EQ(made.playedAt, game.recordedAt) << game.now;
        // Points come from the recorded values, not the measured ones. 4294967295 numbers in 1
        // second are recorded as kMostNumbers, and points for the measured count would no longer
        // fit the entry.
        EXPECT_EQ(made.points, highscorePoints(game.recordedSeconds, game.recordedCount));
        EXPECT_EQ(made.name, "Anna");
        EXPECT_EQ(highscoreFlaw(made), HighscoreFlaw::none) << game.seconds;

        const std::vector<Highscore> list = {made};
        const ParsedHighscores parsed = parseHighscoreText(formatHighscoreText(list));
        ASSERT_FALSE(parsed.problem) << game.seconds << ": " << parsed.problem->what;
        ASSERT_EQ(parsed.entries.size(), 1U);
        // Nothing may be lost on the way through the text, not even the last bit of 5e-324.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed.entries[0].seconds),
                  std::bit_cast<std::uint64_t>(made.seconds))
            << game.seconds;
    }
}

TEST(HighscoreRules, tellsWhichFieldNoGameCanHaveMade)
{
    const Highscore good = highscoreOfGame("Anna", 1.5, 3, kSomeDay);
    struct Case {
        const char* what;
        Highscore entry;
        HighscoreFlaw flaw;
    };
    // Hands out a changed copy, so good stays intact and each row starts from the same entry.
    const auto with = [&](auto change) {
        Highscore entry = good;
        change(entry);
        return entry;
    };
    // Changing seconds or count alone also leaves the points unfit, yet the changed field is
    // expected, so those two are judged before the points. Names are not judged: even a NUL, a
    // stray byte and a newline pass.
    const std::vector<Case> cases = {
        {"a game's entry", good, HighscoreFlaw::none},
        {"any name", with([](Highscore& e) { e.name = std::string("\0\xff\n", 3); }),
         HighscoreFlaw::none},
        {"-0 seconds", with([](Highscore& e) {
             // The points are set to those of 0 seconds, 300, which leaves the sign of the zero as
             // the only flaw.
             e.seconds = -0.0;
             e.points = highscorePoints(0.0, 3);
         }),
         HighscoreFlaw::seconds},
        {"negative seconds", with([](Highscore& e) { e.seconds = -1.0; }), HighscoreFlaw::seconds},
        {"NaN seconds", with([](Highscore& e) { e.seconds = std::nan(""); }),
         HighscoreFlaw::seconds},
        {"a longer game than recorded", with([](Highscore& e) {
             // The very next double above the limit must already fail. A game that long earns 1
             // point, so the points fit.
             e.seconds = std::nextafter(kLongestGameSeconds, kInfinity);
             e.points = 1;
         }),
         HighscoreFlaw::seconds},
        {"too few numbers", with([](Highscore& e) { e.count = kFewestNumbers - 1; }),
         HighscoreFlaw::count},
        {"too many numbers", with([](Highscore& e) { e.count = kMostNumbers + 1; }),
         HighscoreFlaw::count},
        {"points one too many", with([](Highscore& e) { ++e.points; }), HighscoreFlaw::points},
        {"before 1970", with([](Highscore& e) { e.playedAt = -1; }), HighscoreFlaw::playedAt},
        {"after 9999", with([](Highscore& e) { e.playedAt = kLatestPlayedAt + 1; }),
         HighscoreFlaw::playedAt},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(highscoreFlaw(row.entry), row.flaw) << row.what;
    }
}

} // namespace
