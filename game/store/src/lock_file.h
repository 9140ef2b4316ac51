// The lock beside a list: a file of its own that the saves flock, never
// removed, made with its final rights before it has a name, and replaced by a
// writer's new one when the list's rights have changed so that it no longer
// lets in exactly the list's writers (the store's rules 4 and 5). A taker
// checks after flock that the name still leads to the lock it holds.
#ifndef STORE_LOCK_FILE_H
#define STORE_LOCK_FILE_H

#include "file_descriptor.h"
#include "store_policy.h"
#include "store_step.h"
#include "store_waits.h"
#include "user_groups.h"

#include <cstdio>
#include <string>

#include <sys/stat.h>

enum class LockOpened {
    yes,       // opened holds it open for writing, not yet locked
    toReplace, // opened holds an unfit lock open for writing: take it, then replaceLock
    denied,    // a trusted lock the player may not open, nor replace: someone else's to hold, owner
               // theirs (said)
    untrusted, // one whose maker nobody need trust, so that it may be held for ever; owner is
               // theirs (not said)
    refused,   // no lock to use: a link, no regular file, several names, not to be made (said)
};

// Opens the lock of the list named listName in folder for writing (a network
// file system's lock manager grants an exclusive lock only on such a one),
// making it if there is none, or putting a new one in place of one that does
// not fit or whose maker may no longer write the list, with the rights the
// list (its snapshot, ACL read; null beside no list) gives its writers; the
// users it judges are looked up in book; what it says is prefixed with path.
LockOpened openLock(int folder, const std::string& listName, const FileSnapshot* list,
                    const WriteTrust& trust, GroupBook& book, const StoreWaits& waits,
                    const std::string& path, FileDescriptor& opened, uid_t& owner,
                    std::FILE* errors);

enum class Taken {
    yes,    // locked, and still the lock the list's name leads to
    busy,   // another game holds it (without wait only)
    moved,  // a writer put another lock in its place: open that one (left unlocked)
    failed, // flock failed (errno set)
};

// The one way to take the lock open as lock, of the list named listName in
// folder: flock, waiting for it or not, then a check that the name still
// leads to the file held, as systemd's make_lock_file takes its lock.
Taken takeLock(int folder, const std::string& listName, int lock, bool wait);

// Puts a new lock with the rights of the list (its snapshot, ACL read; null
// beside no list) in place of the one there; made holds it, not locked.
// done, or the step that failed, with errno.
Step replaceLock(int folder, const std::string& listName, const FileSnapshot* list,
                 FileDescriptor& made);

// The lock's own text is one mark: whether entries may wait beside the list.
// A game that sets its entry aside marks it, through the lock it has open,
// and a save that put its list in place clears it under the lock, and marks
// it again where a trusted entry still waits; a load only looks at the
// lock's size, so that a game with nothing of its own to save saves only
// where something may wait. False on failure, with errno.
bool markEntriesWaiting(int lock);
bool clearEntriesWaiting(int lock);
bool entriesMayWait(int folder, const std::string& listName);

// Whether lock is still the file its name in folder leads to.
bool lockStillNamed(int folder, const std::string& listName, int lock);

// Says that the lock of the list at path, of that owner, is not used.
void sayUntrustedLock(const std::string& path, const std::string& lock, uid_t owner,
                      std::FILE* errors);

#endif
