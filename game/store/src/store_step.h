// How the store's mechanisms fail: each returns the step that failed, or
// done, with errno holding the system's reason; they say nothing themselves.
// The layer above says it (store_messages.h), prefixed with the file. Below
// them, the thin wrappers of system calls (descriptor_io.h, file_snapshot.h)
// fail as the calls do: false, and errno.
#ifndef STORE_STORE_STEP_H
#define STORE_STORE_STEP_H

enum class Step : unsigned char {
    done,
    // finding a file by its path (path_walk.h)
    noFileName,   // the path names no file: empty, or ends in a slash
    rootUnopened, // "/" could not be opened
    unresolved,   // a name on the way is no folder, or leads nowhere or too far
    foreignLink,  // a link that rule 1 does not let the walk follow
    danglingLink, // a link to a file that is not there
    notRegular,   // a folder, a device, a FIFO where a regular file belongs
    notWritable,  // the player may not write it
    unopened,     // it cannot be opened, for another reason
    // making a new file and putting it in place (new_file.h, durable_replace.h)
    make,              // creating it
    rights,            // giving it its owner, bits and ACL
    attributes,        // giving it the extended attributes
    write,             // writing its text
    sync,              // syncing it
    close,             // closing it (where a network file system reports late write errors)
    name,              // giving it its name (EEXIST: the name is taken)
    rename,            // renaming it over the old file
    replacedMeanwhile, // the old file was replaced by someone who ignores the lock
    folderSync,        // in place, but the folder could not be synced: not yet sure to last
    // taking a lock (lock_file.h, lock_wait.h)
    lock, // opening it for writing, or flock
};

#endif
