/*
 * Snapshots open descriptors and passes them to writeTrust by pointer, null standing for a folder
 * or list that could not be read.
 */
#include "write_trust.h"

#include "file_snapshot.h"

#include <unistd.h>

TrustBeside trustBeside(int folder, const FileSnapshot* list)
{
    TrustBeside beside;
    FileSnapshot ofFolder;
    if (snapshotOf(folder, true, ofFolder)) {
        beside.folder = std::move(ofFolder);
    }
    beside.trust = writeTrust(beside.folder ? &*beside.folder : nullptr, list, ::geteuid());
    return beside;
}

WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list)
{
    FileSnapshot ofList;
    // A failed snapshot counts as no list, so listOwner stays empty.
    const bool hasList = list != nullptr && listFd >= 0 && snapshotOf(listFd, true, ofList);
    return trustBeside(folder, hasList ? &ofList : nullptr).trust;
}
