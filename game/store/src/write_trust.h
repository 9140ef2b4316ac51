// Whose files beside the list a save takes in (the store's rule 2), judged
// on descriptors of the folder and the list from their own rights.
#ifndef STORE_WRITE_TRUST_H
#define STORE_WRITE_TRUST_H

#include "store_policy.h"

#include <sys/stat.h>

// The trust in the folder open as folder (O_PATH is enough), beside the list
// open as listFd with status list, or beside no list (listFd -1): then only
// the player, root and the folder's owner are trusted. Where the folder's
// rights cannot be read, nobody but the player and root is.
WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list);

#endif
