// The order of a highscore list, as a pure function over entries.
#ifndef LIST_HIGHSCORE_RANKING_H
#define LIST_HIGHSCORE_RANKING_H

#include "highscore_rules.h"

#include <cstddef>
#include <optional>
#include <vector>

// Whether a ranks before b in a list: more points, then fewer seconds, then
// the older game. A list is in this order, best first; entries alike in all
// three keep the order they were added in.
bool highscoreRanksBefore(const Highscore& a, const Highscore& b);

// stored and, if given, extra, ranked best first and cut to
// kHighscoreListSize in highscoreRanksBefore's order; extra ranks after
// stored entries that tie with it.
struct RankedHighscores {
    std::vector<Highscore> entries;
    std::optional<std::size_t> extraAt; // where extra ranks, unless cut
};
RankedHighscores rankHighscores(std::vector<Highscore> stored,
                                const std::optional<Highscore>& extra);

// stored with each of more that it does not hold already, so that an entry
// merged twice is still one entry.
std::vector<Highscore> withoutRepeats(std::vector<Highscore> stored,
                                      const std::vector<Highscore>& more);

#endif
