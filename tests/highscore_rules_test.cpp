// What a game can produce: the entry a game makes is one the rules accept and
// the text keeps exactly, whatever the stopwatch, the count and the clock say;
// entries no game makes are told apart; a list is ranked best first.
#include "highscore_format.h"
#include "highscore_ranking.h"
#include "highscore_rules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kSomeDay = 1766361600; // 2025-12-22T00:00:00Z
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(HighscoreRules, theEntryOfAnyGameIsOneTheNextGameReads)
{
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
        EXPECT_EQ(std::bit_cast<std::uint64_t>(made.seconds),
                  std::bit_cast<std::uint64_t>(game.recordedSeconds))
            << game.seconds << " recorded as " << made.seconds;
        EXPECT_EQ(made.count, game.recordedCount) << game.count;
        EXPECT_EQ(made.playedAt, game.recordedAt) << game.now;
        EXPECT_EQ(made.points, highscorePoints(game.recordedSeconds, game.recordedCount));
        EXPECT_EQ(made.name, "Anna");
        EXPECT_EQ(highscoreFlaw(made), HighscoreFlaw::none) << game.seconds;

        const std::vector<Highscore> list = {made};
        const ParsedHighscores parsed = parseHighscoreText(formatHighscoreText(list));
        ASSERT_FALSE(parsed.problem) << game.seconds << ": " << parsed.problem->what;
        ASSERT_EQ(parsed.entries.size(), 1U);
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
    const auto with = [&](auto change) {
        Highscore entry = good;
        change(entry);
        return entry;
    };
    const std::vector<Case> cases = {
        {"a game's entry", good, HighscoreFlaw::none},
        {"any name", with([](Highscore& e) { e.name = std::string("\0\xff\n", 3); }),
         HighscoreFlaw::none},
        {"-0 seconds", with([](Highscore& e) {
             e.seconds = -0.0;
             e.points = highscorePoints(0.0, 3);
         }),
         HighscoreFlaw::seconds},
        {"negative seconds", with([](Highscore& e) { e.seconds = -1.0; }), HighscoreFlaw::seconds},
        {"NaN seconds", with([](Highscore& e) { e.seconds = std::nan(""); }),
         HighscoreFlaw::seconds},
        {"a longer game than recorded", with([](Highscore& e) {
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

TEST(HighscoreRules, ranksMorePointsThenFewerSecondsThenTheOlderGameFirst)
{
    const Highscore base = highscoreOfGame("Anna", 2.0, 10, kSomeDay);
    const Highscore morePoints = highscoreOfGame("Bob", 2.0, 11, kSomeDay + 9);
    Highscore fewerSeconds = base; // same points, a shade faster
    fewerSeconds.seconds = 1.999;
    ASSERT_EQ(highscorePoints(fewerSeconds.seconds, 10), base.points);
    const Highscore older = highscoreOfGame("Carl", 2.0, 10, kSomeDay - 1);
    Highscore alike = base;
    alike.name = "Dora";

    EXPECT_TRUE(highscoreRanksBefore(morePoints, base));
    EXPECT_FALSE(highscoreRanksBefore(base, morePoints));
    EXPECT_TRUE(highscoreRanksBefore(fewerSeconds, base));
    EXPECT_FALSE(highscoreRanksBefore(base, fewerSeconds));
    EXPECT_TRUE(highscoreRanksBefore(older, base));
    EXPECT_FALSE(highscoreRanksBefore(base, older));
    EXPECT_FALSE(highscoreRanksBefore(alike, base)) << "the name does not rank";
    EXPECT_FALSE(highscoreRanksBefore(base, alike));
}

} // namespace
