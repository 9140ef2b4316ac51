// A new file beside others that nobody sees half-made: unnamed (O_TMPFILE)
// while its maker gives it its rights and contents, then synced and linked
// under its name. Where the file system has no unnamed files, or there is no
// /proc to link one through, or the file is to be renamed over another, it is
// made under a temporary name instead, synced, then renamed into place; a
// killed maker leaves only the temporary name.
//
//   makeNewFile ──> made (unnamed, or temporary): rights, text, fsync by the maker
//                     ──┬─ placeNewFile, placeUnderRandomName ──> placed under a new name
//                       ├─ placeOver ──> placed under a name in place of the file there (a lock)
//                       ├─ the maker exchanges the temporary with another (the list)
//                       └─ goes (destructor): nothing left
//
// Each returns done or the step that failed (name, with errno EEXIST, where
// the name is taken), with errno.
#ifndef STORE_NEW_FILE_H
#define STORE_NEW_FILE_H

#include "file_descriptor.h"
#include "store_step.h"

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

// A temporary name is held by its maker's flock while it lives, so that
// removeAbandoned leaves it alone.
enum class WhileMade {
    unnamedWhereItCan, // else under a temporary name
    temporaryName,     // to be renamed over another file
};

// Makes a new file in folder with mode (less the umask), named
// temporaryPrefix and six random characters where it has a name.
Step makeNewFile(int folder, const std::string& temporaryPrefix, mode_t mode, WhileMade how,
                 NewFile& made);

// Gives made, synced by its maker, name in its folder, never in place of
// another file.
Step placeNewFile(NewFile& made, const std::string& name);

// As placeNewFile, under prefix and six random characters, retrying names
// that are taken; name is the one given.
Step placeUnderRandomName(NewFile& made, const std::string& prefix, std::string& name);

// Gives made, synced by its maker, name in its folder in place of the file
// there, if any: where it is unnamed, first under a random name of prefix,
// held meanwhile so that no save clears it away, then renamed over.
Step placeOver(NewFile& made, const std::string& prefix, const std::string& name);

// What removeAbandoned does with a file the player cannot open, and so
// cannot tell whether its maker still holds it.
enum class Unopened {
    keep,   // made by anyone at any time: its maker may still be at it
    remove, // made only under the lock the player holds: its maker is gone
};

// Removes the files of those names in folder (temporary names of new files)
// that nobody is making any more: left by games killed while making them.
void removeAbandoned(int folder, const std::vector<std::string>& names, Unopened unopened);

#endif
