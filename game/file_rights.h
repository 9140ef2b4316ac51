// Rights for a file the game has just made beside another: the other's
// owner, permission bits, ACL and extended attributes, through libacl and
// libattr as cp --preserve carries them. Only ever applied to a file made in
// the same save: one found there may be a hard link to anything.
#ifndef GAME_FILE_RIGHTS_H
#define GAME_FILE_RIGHTS_H

#include <sys/stat.h>

// Gives made the rights of model (open as modelFd, of status info): owner
// and group as far as the player may give them, then its bits and ACL, the
// model's owner kept as a named entry where the player could not give the
// file back, then the other extended attributes. The step that failed, as
// the game says it, or null.
const char* copyRights(int made, int modelFd, const struct stat& model);

// Leaves in the ACL of the new lock fd, where it has one beyond its bits, read
// and write for each entry that may write and nothing for one that may only
// read, so that nobody who may only read the list can open its lock, and
// flock it; false if the ACL cannot be changed.
bool keepOnlyWriters(int fd);

// The bits for a lock beside a list of mode list: read and write for each
// class that may write the list, nothing for a class that may only read it.
mode_t lockModeFor(mode_t list);

#endif
