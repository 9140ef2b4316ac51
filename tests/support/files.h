// Folders and files of the tests: a temporary folder that removes itself,
// whole-file reads and writes, and the highscore lists files hold.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include "file_descriptor.h"
#include "highscore_format.h"

#include <optional>
#include <string>
#include <vector>

// A new empty folder (0700, the test's own), removed with all it holds when
// the object goes, whichever way the test ends. It lies in $TMPDIR where
// every user may pass through it, else in /tmp, so that a game run as
// another user reaches the folders it is handed. Ends the test program if
// no folder can be made.
struct TemporaryFolder {
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    TemporaryFolder(TemporaryFolder&&) = delete;
    TemporaryFolder& operator=(TemporaryFolder&&) = delete;

    const std::string path;
};

// The lock beside the list highscores.txt in folder, made as another game of
// the player's would make it (read and write for each class that may write
// the list, so that it fits the list under any umask; 0600 beside none, with
// extra bits added) and taken; a failed expectation if it cannot be.
FileDescriptor holdListLock(const std::string& folder, mode_t extra = 0);

// Removes all that folder holds, folders locked by a test included, and
// keeps the folder itself.
void emptyFolder(const std::string& folder);

// The whole content of a file, or nothing if it cannot be read.
std::optional<std::string> readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// The names in a folder, sorted.
std::vector<std::string> folderListing(const std::string& folder);

// The entries of a highscore file, read as the game reads it; nothing (and a
// failed expectation if it is damaged) unless it is a whole, valid file.
std::optional<std::vector<Highscore>> entriesIn(const std::string& path);

// The names in a highscore file in their order; none if entriesIn gives none.
std::vector<std::string> namesIn(const std::string& path);

#endif
