// Highscore entries as a game could have written them, for the tests.
#ifndef TESTS_HIGHSCORE_ENTRIES_H
#define TESTS_HIGHSCORE_ENTRIES_H

#include "highscore_format.h"

#include <cstdint>
#include <string>

// 2025-12-22T00:00:00Z: a moment in the past for every test run.
inline constexpr std::int64_t kSomeDay = 1766361600;

// An entry whose points follow from its seconds and count.
inline Highscore entryFor(std::string name, double seconds, std::uint32_t count,
                          std::int64_t playedAt = kSomeDay)
{
    return Highscore{std::move(name), highscorePoints(seconds, count), seconds, count, playedAt};
}

#endif
