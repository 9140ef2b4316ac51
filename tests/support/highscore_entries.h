// Highscore entries as a game could have written them, and comparing them.
#ifndef TESTS_HIGHSCORE_ENTRIES_H
#define TESTS_HIGHSCORE_ENTRIES_H

#include "highscore_format.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

// 2025-12-22T00:00:00Z: a moment in the past for every test run.
inline constexpr std::int64_t kSomeDay = 1766361600;

// An entry whose points follow from its seconds and count.
inline Highscore entryFor(std::string name, double seconds, std::uint32_t count,
                          std::int64_t playedAt = kSomeDay)
{
    return Highscore{std::move(name), highscorePoints(seconds, count), seconds, count, playedAt};
}

// Whether two lists hold the same entries in the same order, seconds bit for
// bit (so -0 is not 0).
inline bool sameEntries(const std::vector<Highscore>& a, const std::vector<Highscore>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].points != b[i].points ||
            std::bit_cast<std::uint64_t>(a[i].seconds) !=
                std::bit_cast<std::uint64_t>(b[i].seconds) ||
            a[i].count != b[i].count || a[i].playedAt != b[i].playedAt) {
            return false;
        }
    }
    return true;
}

// The entries' names in their order.
inline std::vector<std::string> namesOf(const std::vector<Highscore>& entries)
{
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const Highscore& entry : entries) {
        names.push_back(entry.name);
    }
    return names;
}

#endif
