/*
 * Orders, trims and merges lists of entries in memory. rankHighscores sorts and cuts to
 * kHighscoreListSize, while withoutRepeats only appends, so a merged list still needs ranking.
 */
#include "highscore_ranking.h"

#include <algorithm>
#include <utility>

RankedHighscores rankHighscores(std::vector<Highscore> stored,
                                const std::optional<Highscore>& extra)
{
    RankedHighscores ranked{std::move(stored), std::nullopt};
    std::stable_sort(ranked.entries.begin(), ranked.entries.end(), highscoreRanksBefore);
    if (extra) {
        // Places extra behind entries of equal rank.
        const auto at = std::upper_bound(ranked.entries.begin(), ranked.entries.end(), *extra,
                                         highscoreRanksBefore);
        const auto index = static_cast<std::size_t>(at - ranked.entries.begin());
        ranked.entries.insert(at, *extra);
        // The index is judged before trimming: at 10 the entry is cut off again, and extraAt stays
        // empty.
        if (index < kHighscoreListSize) {
            ranked.extraAt = index;
        }
    }
    if (ranked.entries.size() > kHighscoreListSize) {
        ranked.entries.resize(kHighscoreListSize);
    }
    return ranked;
}

std::vector<Highscore> withoutRepeats(std::vector<Highscore> stored,
                                      const std::vector<Highscore>& more)
{
    for (const Highscore& entry : more) {
        // All fields must match. Searching the growing list also drops repeats within more.
        if (std::find(stored.begin(), stored.end(), entry) == stored.end()) {
            stored.push_back(entry);
        }
    }
    return stored;
}
