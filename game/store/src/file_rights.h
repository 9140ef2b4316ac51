// Rights for a file the game has just made beside another: the other's
// owner, permission bits, ACL and extended attributes, through libacl and
// libattr as cp --preserve carries them. Only ever applied to a file made in
// the same save: one found there may be a hard link to anything.
#ifndef STORE_FILE_RIGHTS_H
#define STORE_FILE_RIGHTS_H

#include "store_step.h"

#include <sys/stat.h>

// Gives the new file fd that owner and group as far as the player may:
// both (root), the group alone (a member of it), or neither.
void carryOverOwner(int fd, uid_t owner, gid_t group);

// Gives made the rights of model (open as modelFd, of status info): owner
// and group as far as the player may give them, then its bits and ACL, the
// model's owner kept as a named entry where the player could not give the
// file back, then the other extended attributes. done, or the step that
// failed (rights, attributes), with errno.
Step copyRights(int made, int modelFd, const struct stat& model);

#endif
