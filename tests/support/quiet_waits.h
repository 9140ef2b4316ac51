// The waits a test gives a save: the game's own, with a quiet wait of the
// test's choosing, so that a held lock costs the test no more than it means to
// spend.
#ifndef TESTS_SUPPORT_QUIET_WAITS_H
#define TESTS_SUPPORT_QUIET_WAITS_H

#include "store_waits.h"

#include <algorithm>
#include <chrono>

// kStoreWaits with quiet as its quiet wait; the longest wait is kept at least
// as long, so that a long quiet wait is not cut short by it.
inline StoreWaits quietWaits(std::chrono::milliseconds quiet)
{
    StoreWaits waits = kStoreWaits;
    waits.quiet = quiet;
    waits.longest = std::max(quiet, kStoreWaits.longest);
    return waits;
}

#endif
