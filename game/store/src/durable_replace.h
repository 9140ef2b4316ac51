// A file's text replaced whole or not at all, and lasting through a power
// cut: a new file beside it, written, synced and renamed over it, then the
// folder synced; the way git's lockfile and tempfile pair does it, where a
// lock of its own keeps the makers of new files apart.
#ifndef GAME_DURABLE_REPLACE_H
#define GAME_DURABLE_REPLACE_H

#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

struct Replacement {
    const char* step = nullptr; // the step that failed, as the game says it; null if none
    int error = 0;              // its errno
    bool durable = true;        // false: in place, but the folder could not be synced
};

// Puts text in place of the file name in folder, never over another one
// than the file of status old (open as oldFd, whose rights it gets), or, with
// old null, only where there is none: then with the rights the umask gives.
// The new file is named temporaryPrefix and six random characters until it
// is renamed, and never stays behind.
Replacement replaceDurably(int folder, const std::string& name, const std::string& temporaryPrefix,
                           int oldFd, const struct stat* old, std::string_view text);

// Removes the files of those names in folder: new files that games killed
// while saving left behind. Only a holder of the lock calls it, since every
// maker of such a file held the lock.
void removeStale(int folder, const std::vector<std::string>& names);

#endif
