// A new file beside others that nobody sees half-made: unnamed (O_TMPFILE)
// while its maker gives it its rights and contents, then synced and linked
// under its name. Where the file system has no unnamed files, or there is no
// /proc to link one through, it is made under a temporary name that its maker
// holds locked (so that a save clearing stale files leaves it alone), synced,
// then renamed into place; a killed maker leaves only the temporary name.
//
//   makeNewFile ──> made (unnamed, or temporary): rights, text, fsync
//                     ──┬─ placeNewFile ──> placed under its name
//                       └─ goes (destructor): nothing left
#ifndef GAME_NEW_FILE_H
#define GAME_NEW_FILE_H

#include "file_descriptor.h"

#include <string>
#include <vector>

#include <sys/types.h>

struct NewFile {
    int folder = -1;
    FileDescriptor file;   // open for reading and writing
    std::string temporary; // its name until placed, where it has one; empty while unnamed
    bool placed = false;

    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile(NewFile&&) = delete;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile(); // removes the temporary name unless placed
};

// Makes a new file in folder with mode (less the umask), unnamed where it can,
// else named temporaryPrefix and six random characters; false with errno set.
bool makeNewFile(int folder, const std::string& temporaryPrefix, mode_t mode, NewFile& made);

enum class Placement {
    placed, // synced and given the name
    taken,  // a file of that name is there already; made stays unplaced
    failed, // errno says why
};

// Gives made, synced by its maker, name in its folder, never in place of
// another file.
Placement placeNewFile(NewFile& made, const std::string& name);

// As placeNewFile, under prefix and six random characters, retrying names
// that are taken; name is the one given.
Placement placeUnderRandomName(NewFile& made, const std::string& prefix, std::string& name);

// Removes the files of those names in folder (temporary names of new files)
// that nobody is making any more: left by games killed while making them.
void removeAbandoned(int folder, const std::vector<std::string>& names);

#endif
