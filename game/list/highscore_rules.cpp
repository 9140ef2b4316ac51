/*
 * Computes a game's points, builds its entry within the bounds and checks entries against those
 * bounds. The check recomputes the points with the function that building uses and wants an exact
 * match, so a change to the formula makes stored entries whose points it alters fail.
 */
#include "highscore_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::uint32_t highscorePoints(double seconds, std::uint32_t count)
{
    if (std::isnan(seconds) || seconds < 0) {
        seconds = 0;
    }
    // 10 numbers in 4 seconds give 1000 / 5 = 200; 3 numbers in 999 seconds give 300 / 1000,
    // floored to 0 and raised to 1 below.
    const double raw = std::floor(static_cast<double>(count) * 100.0 / (1.0 + seconds));
    constexpr auto most = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (!(raw >= 1.0)) {
        return 1;
    }
    // Compared before the cast, because converting a double beyond the target's range is
    // undefined.
    return raw >= most ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint32_t>(raw);
}

Highscore highscoreOfGame(std::string_view name, double seconds, std::uint32_t count,
                          std::int64_t now)
{
    Highscore entry;
    entry.name = name;
    // -0 would be written as "-0", a form no reader of ours takes for a game.
    entry.seconds =
        std::isnan(seconds) || seconds <= 0.0 ? 0.0 : std::min(seconds, kLongestGameSeconds);
    entry.count = std::clamp(count, kFewestNumbers, kMostNumbers);
    // Taken from the bounded fields, not the arguments, since highscoreFlaw sees only what the
    // entry holds.
    entry.points = highscorePoints(entry.seconds, entry.count);
    entry.playedAt = std::clamp<std::int64_t>(now, 0, kLatestPlayedAt);
    return entry;
}

HighscoreFlaw highscoreFlaw(const Highscore& entry)
{
    // Written so that NaN, for which every comparison is false, fails it too.
    // NOLINTNEXTLINE(readability-simplify-boolean-expr)
    if (!(entry.seconds >= 0.0 && entry.seconds <= kLongestGameSeconds) ||
        std::signbit(entry.seconds)) {
        return HighscoreFlaw::seconds;
    }
    if (entry.count < kFewestNumbers || entry.count > kMostNumbers) {
        return HighscoreFlaw::count;
    }
    if (entry.points != highscorePoints(entry.seconds, entry.count)) {
        return HighscoreFlaw::points;
    }
    if (entry.playedAt < 0 || entry.playedAt > kLatestPlayedAt) {
        return HighscoreFlaw::playedAt;
    }
    return HighscoreFlaw::none;
}
