// Every figure of how long the store waits for others and how often it looks
// again, in one record; the defaults are the game's.
#ifndef STORE_STORE_WAITS_H
#define STORE_STORE_WAITS_H

#include <chrono>

struct StoreWaits {
    // A save gives up on a lock that another game holds once the list has not
    // been replaced for quiet, or after longest however often it was.
    std::chrono::milliseconds quiet{10000};
    std::chrono::milliseconds longest{60000};
    // How often a waiter looks without a wake-up from the kernel (a game on
    // another machine of a network folder), and where nothing can be watched.
    std::chrono::milliseconds recheck{100};
    std::chrono::milliseconds recheckUnwatched{20};
    // How long a save looks for a first list beside a lock whose maker it
    // trusts only once that list is there: games ending together in a new folder.
    int firstListLooks = 100;
    std::chrono::milliseconds firstListLookPause{10};
    // How often a save looks again at a lock another game is just putting in
    // place, where a new lock has two names for a moment.
    int lockLooks = 50;
    std::chrono::milliseconds lockLookPause{2};
    // How often a save takes a lock again that a writer put in the place of
    // the one it took (the list's rights changed), before it gives up.
    int lockTakes = 8;
    // How many more rounds a save goes for entries set aside while it saved,
    // whose makers sleep until they are in.
    int mergeRounds = 8;
};

inline constexpr StoreWaits kStoreWaits{};

#endif
