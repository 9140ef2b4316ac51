// What a game can produce, written once: the bounds of a game, its points and
// the entry it makes. The list's writer and its reader
// both follow these rules, so that whatever one game saves the next one reads.
#ifndef LIST_HIGHSCORE_RULES_H
#define LIST_HIGHSCORE_RULES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Highscore {
    std::string name; // any bytes, exactly as the player gave them
    std::uint32_t points = 0;
    double seconds = 0.0;
    std::uint32_t count = 0;   // how many numbers were shown
    std::int64_t playedAt = 0; // seconds since 1970-01-01 00:00:00 UTC

    bool operator==(const Highscore&) const = default;
};

// How many numbers a game may show.
inline constexpr std::uint32_t kFewestNumbers = 3;
inline constexpr std::uint32_t kMostNumbers = 1000;

// The longest game an entry can record, so that every row of the table keeps
// its width; a longer game is recorded as this long.
inline constexpr double kLongestGameSeconds = 99999999.0;

// The latest time an entry can carry, 9999-12-31T23:59:59Z; a clock before
// 1970 records 1970.
inline constexpr std::int64_t kLatestPlayedAt = 253402300799;

// How many entries a list keeps.
inline constexpr std::size_t kHighscoreListSize = 10;

// The points for finding the repeat among count numbers in seconds:
// count * 100 / (1 + seconds), rounded down, at least 1, at most 4294967295.
std::uint32_t highscorePoints(double seconds, std::uint32_t count);

// The entry of a game played by name that took seconds with count numbers and
// ended at now (seconds since 1970): seconds outside 0..kLongestGameSeconds
// (NaN as 0, -0 as 0), counts outside kFewestNumbers..kMostNumbers and times
// outside 0..kLatestPlayedAt are recorded at the nearest bound.
Highscore highscoreOfGame(std::string_view name, double seconds, std::uint32_t count,
                          std::int64_t now);

// The first field of entry that no game can have made, or none for an entry
// that highscoreOfGame can have made (any name).
enum class HighscoreFlaw { none, seconds, count, points, playedAt };
HighscoreFlaw highscoreFlaw(const Highscore& entry);

#endif
