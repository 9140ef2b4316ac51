// The order of a list: more points first, then fewer seconds, then the older
// game; the name never decides.
#include "highscore_ranking.h"
#include "highscore_rules.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

namespace {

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
