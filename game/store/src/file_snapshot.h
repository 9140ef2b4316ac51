// Files' rights as the store's rules judge them, read on descriptors (an
// O_PATH one will do) and written onto a file the game has just made: the one
// place that reads and writes ACLs entry by entry, through libacl.
#ifndef STORE_FILE_SNAPSHOT_H
#define STORE_FILE_SNAPSHOT_H

#include "store_policy.h"

#include <sys/stat.h>

// The status of name in at (as fstatat with flags), its link count asked of
// the file system itself where it says more than one: a network or FUSE
// file system may show the count of a moment ago, and a decision rests on
// it. False with errno set if it cannot be read.
bool statusOf(int at, const char* name, int flags, struct stat& info);

// The status of what fd holds (AT_FDCWD: the working folder) and, with acl,
// its ACL, and the status as read into status where given; false with errno
// set if its status cannot be read. An ACL that cannot be read leaves
// aclRead false and the bits as its rights; a file system without ACLs has
// only its bits.
bool snapshotOf(int fd, bool acl, FileSnapshot& snapshot, struct stat* status = nullptr);

// Gives the new file fd exactly rights' bits and ACL entries (its owner and
// group are as made); false with errno set if they cannot be given.
bool giveRights(int fd, const Rights& rights);

#endif
