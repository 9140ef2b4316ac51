// Finds the file a path names, one name at a time on descriptors, following
// a symlink only where the kernel's rule for shared folders would: so no
// folder above needs to be searchable, no length limit applies but the file
// system's, and no name is judged on one lookup and used on another.
#ifndef GAME_PATH_WALK_H
#define GAME_PATH_WALK_H

#include "file_descriptor.h"

#include <cstdio>
#include <string>

#include <fcntl.h>

// Where a path leads: the folder the file itself is in, every symlink
// resolved, its name there, and the file if it was opened.
struct WalkedPath {
    FileDescriptor folderOpened; // empty while the folder is the working one
    std::string name;
    FileDescriptor file; // opened with the walk's flags; empty if there is none
    bool throughLink = false;

    // The folder, for the *at calls.
    [[nodiscard]] int folder() const
    {
        return folderOpened ? folderOpened.fd : AT_FDCWD;
    }
};

// Walks path; opens its last name with openFlags (O_NOFOLLOW is added) if it
// exists. False, said on errors with path, where a link belongs to someone
// other than the player, root or the owner of the folder it stands in, leads
// nowhere or too far, or a name on the way is no folder; and where the last
// name cannot be opened for a reason other than not being there.
bool walkPath(const std::string& path, int openFlags, WalkedPath& walked, std::FILE* errors);

#endif
