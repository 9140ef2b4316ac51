// The wait for a lock another game holds: in the kernel, woken once, when
// this game's set-aside entry has been taken in or a stop signal arrives,
// and looking again now and then for what the kernel cannot show (a game on
// another machine of a network folder). Only the list replaced counts as
// movement: anyone who may open the lock can touch it.
#ifndef STORE_LOCK_WAIT_H
#define STORE_LOCK_WAIT_H

#include "store_waits.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

enum class Waited {
    locked,  // the lock is this game's now
    moved,   // the lock taken was no longer the one the list's name leads to: take that one
    merged,  // the entry set aside was taken into the list by the game that held it
    gaveUp,  // nothing moved for the quiet wait, or the longest wait passed (said)
    stopped, // an ending signal is pending (said)
    failed,  // the lock cannot be taken (said)
};

// What the wait watches and for how long. entry is this game's set-aside
// file, open, or -1 for none; previousMask the signal mask the game had before
// the save held its stop signals, so that Ctrl-Z still suspends a waiting game
// where it did before.
struct LockWait {
    int lock = -1;
    int folder = -1;
    std::string list; // the list's name in folder
    int entry = -1;
    sigset_t previousMask{};
    StoreWaits waits; // quiet, and how often to look again
    // When the game's whole wait ends, however often it has begun again on
    // a lock put in the place of the one it waited for.
    std::chrono::steady_clock::time_point longestEnds;
    bool saidWaiting = false; // an earlier wait of this save said it waits
};

// Waits until the lock is taken, the entry merged, or the wait ends; says
// once that it waits, prefixed with path, and why it ended if not so.
Waited waitForLock(const LockWait& wait, const std::string& path, std::FILE* errors);

#endif
