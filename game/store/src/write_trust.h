// Whose files beside the list a save takes in (the store's rule 2), judged
// on descriptors of the folder and the list from their own rights.
#ifndef STORE_WRITE_TRUST_H
#define STORE_WRITE_TRUST_H

#include "store_policy.h"

#include <optional>

#include <sys/stat.h>

// The folder as read, and the trust in it.
struct TrustBeside {
    std::optional<FileSnapshot> folder; // none where its rights cannot be read
    WriteTrust trust;
};

// The trust in the folder open as folder (O_PATH is enough), beside the list
// of snapshot list (its ACL read), or beside no list (null): then only the
// player, root and the folder's owner are trusted. Where the folder's rights
// cannot be read, nobody but the player and root is.
TrustBeside trustBeside(int folder, const FileSnapshot* list);

// As trustBeside, beside the list open as listFd with status list (listFd -1
// and null for none), whose rights it reads.
WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list);

#endif
