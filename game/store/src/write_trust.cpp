#include "write_trust.h"

#include "file_snapshot.h"

#include <unistd.h>

WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list)
{
    FileSnapshot ofFolder;
    FileSnapshot ofList;
    const bool folderRead = snapshotOf(folder, true, ofFolder);
    const bool hasList = list != nullptr && listFd >= 0 && snapshotOf(listFd, true, ofList);
    return writeTrust(folderRead ? &ofFolder : nullptr, hasList ? &ofList : nullptr, ::geteuid());
}
