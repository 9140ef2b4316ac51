/*
 * Orders highscore entries, finds the place of an extra one and merges lists without repeats. One
 * comparison serves both the sort and the search, so they agree on what ties. Merging compares
 * whole entries and appends the new ones unsorted, so its result still has to be ranked to be in
 * order and within the size limit.
 */
#include "highscore_ranking.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

bool highscoreRanksBefore(const Highscore& a, const Highscore& b)
{
    if (a.points != b.points) {
        return a.points > b.points;
    }
    if (a.seconds != b.seconds) {
        return a.seconds < b.seconds;
    }
    return a.playedAt < b.playedAt;
}

RankedHighscores rankHighscores(std::vector<Highscore> stored,
                                const std::optional<Highscore>& extra)
{
    RankedHighscores ranked{std::move(stored), std::nullopt};
    std::stable_sort(ranked.entries.begin(), ranked.entries.end(), highscoreRanksBefore);
    if (extra) {
        // upper_bound finds the first entry that extra ranks before, which puts extra behind its
        // ties. With ten stored entries that all tie with it, index is 10: it is inserted last,
        // cut again below, and extraAt stays empty.
        const auto at = std::upper_bound(ranked.entries.begin(), ranked.entries.end(), *extra,
                                         highscoreRanksBefore);
        const auto index = static_cast<std::size_t>(at - ranked.entries.begin());
        ranked.entries.insert(at, *extra);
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
    // Ordered by every field, so that a repeat is found in logarithmic time:
    // games ending together leave hundreds of entries beside a list.
    const auto fieldsBefore = [](const Highscore* a, const Highscore* b) {
        return std::tie(a->points, a->seconds, a->count, a->playedAt, a->name) <
               std::tie(b->points, b->seconds, b->count, b->playedAt, b->name);
    };
    std::set<const Highscore*, decltype(fieldsBefore)> held(fieldsBefore);
    stored.reserve(stored.size() + more.size()); // the pointers into it stay valid
    for (const Highscore& entry : stored) {
        held.insert(&entry);
    }
    for (const Highscore& entry : more) {
        // A repeat within more is dropped too, as each new entry joins the set; repeats already in
        // stored stay.
        if (held.insert(&entry).second) {
            stored.push_back(entry);
        }
    }
    return stored;
}
