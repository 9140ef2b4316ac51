// The lock beside a list: a file of its own, never replaced nor removed, so
// that a waiter never holds a lock on a list that was renamed away; made with
// its final rights before it has a name, and one found there used as it is,
// never re-righted, or refused.
#ifndef GAME_LOCK_FILE_H
#define GAME_LOCK_FILE_H

#include "file_descriptor.h"
#include "write_trust.h"

#include <cstdio>
#include <string>

#include <sys/stat.h>

enum class LockOpened {
    yes,       // opened holds it open for writing, not yet locked
    denied,    // a trusted lock the player may not open: it is someone else's to hold (said)
    untrusted, // one whose maker nobody need trust, so that it may be held for ever; owner is
               // theirs (not said)
    refused,   // no lock to use: a link, no regular file, several names, not to be made (said)
};

// Opens the lock file named lock in folder for writing (a network file
// system's lock manager grants an exclusive lock only on such a one), making
// it if there is none with the rights the list (open as listFd, of status
// list; null beside no list) gives its writers; what it says is prefixed with
// path.
LockOpened openLock(int folder, const std::string& lock, int listFd, const struct stat* list,
                    const WriteTrust& trust, const std::string& path, FileDescriptor& opened,
                    uid_t& owner, std::FILE* errors);

// Says that the lock of the list at path, of that owner, is not used.
void sayUntrustedLock(const std::string& path, const std::string& lock, uid_t owner,
                      std::FILE* errors);

#endif
