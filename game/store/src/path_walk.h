// Finds the file a path names, one name at a time on descriptors, following
// a symlink only where the kernel's rule for shared folders would: so no
// folder above needs to be searchable, no length limit applies but the file
// system's, and no name is judged on one lookup and used on another.
//
//   the path                                   walkPath returns, with walked
//   ---------------------------------------    ------------------------------------------------
//   "", "dir/", "/"                            noFileName
//   a/b/list, list there                       done: folder a/b, name list, file opened
//   a/b/list, nothing there                    done: folder a/b, name list, no file
//   a name on the way no folder, or missing    unresolved (errno ENOTDIR, ENOENT, ...)
//   a link the player, root or the owner of    followed: its target's names take its place,
//     its folder made                            from "/" for an absolute one; throughLink
//   a link someone else made (rule 1)          foreignLink, nothing of it followed
//   more than 40 links                         unresolved (errno ELOOP)
//   a link to nothing                          danglingLink
//   a link to "/"                              notRegular
//   a last name that is a folder, where        notRegular (opened for reading, a folder or a
//     openFlags ask to write                     FIFO is done: the caller judges what opened)
//   a last name the player may not write,      notWritable (errno EACCES, EPERM, EROFS)
//     where openFlags ask to write
//   a last name that fails to open otherwise   unopened (errno)
#ifndef STORE_PATH_WALK_H
#define STORE_PATH_WALK_H

#include "file_descriptor.h"
#include "store_step.h"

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

// Walks path, opening its last name with openFlags (O_NOFOLLOW is added) if
// it exists: done, or the step that ended the walk, with errno.
Step walkPath(const std::string& path, int openFlags, WalkedPath& walked);

// The step for a last name that did not open with openFlags for error (not
// ENOENT, not ELOOP), as the table above gives it.
Step lastNameUnopened(int openFlags, int error);

#endif
