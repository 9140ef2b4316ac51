// The highscore file on disk: bounded reading, a lock with a bounded wait,
// and atomic, durable replacement. Knows nothing of the text inside.
// Every failure is said on the errors stream, prefixed with the path.
#ifndef GAME_HIGHSCORE_FILE_H
#define GAME_HIGHSCORE_FILE_H

#include "file_descriptor.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <csignal>

#include <sys/stat.h>

enum class FileState { missing, read, failed };

// A file's text, at most kMaxHighscoreTextBytes bytes of it.
struct FileText {
    FileState state = FileState::failed;
    std::string text;
};

// Reads the regular file at path (a symlink followed) without locking it.
// missing when there is no such file, failed (said on errors) when it cannot
// be read or is no regular file: a FIFO or device never stalls the read.
FileText readHighscoreFile(const char* path, std::FILE* errors);

// Holds back Ctrl-C, SIGTERM, SIGHUP and SIGQUIT while it lives, so that one
// arriving mid-save takes effect once the save is whole.
struct HeldStopSignals {
    sigset_t previous{};

    HeldStopSignals();
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
    HeldStopSignals(HeldStopSignals&&) = delete;
    HeldStopSignals& operator=(HeldStopSignals&&) = delete;
    ~HeldStopSignals();
};

// The file a save replaces, locked against other games until destroyed.
// Everything happens through the folder it was found in, so a folder swapped
// for a link meanwhile redirects nothing. If there was no file, the lock
// holds an empty placeholder, which goes again unless a new list replaced it.
struct LockedFile {
    std::string path;      // as the caller named it, for messages
    FileDescriptor folder; // where the file itself is, a symlink resolved
    std::string name;      // its name in that folder
    FileDescriptor file;
    struct stat info {};      // the locked file's mode and owner
    bool placeholder = false; // made by this lock and not yet replaced

    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    LockedFile(LockedFile&&) = delete;
    LockedFile& operator=(LockedFile&&) = delete;
    ~LockedFile();
};

// Locks the file that path names for replacing, creating an empty one if
// there is none. Waits at most lockWait for another game's lock, saying on
// errors that it waits, and no longer once a held stop signal is pending.
// Null (said on errors) for a dangling symlink, a file with more than one
// hard link, one the player may not write, no regular file, or a lock that
// stays taken.
std::unique_ptr<LockedFile> lockHighscoreFile(const char* path, std::chrono::milliseconds lockWait,
                                              std::FILE* errors);

// The locked file's text as it is now.
FileText readLockedFile(LockedFile& locked, std::FILE* errors);

// Removes the temporary files that games killed while saving left beside the
// locked file; only names of the exact form replaceLockedFile makes.
void removeStaleTemporaries(const LockedFile& locked);

enum class Replaced {
    no,         // the file is as it was; said why
    notDurable, // the new text is in place, but may not survive a power cut; said why
    yes,
};

// Puts text in place of the locked file at once, with its permissions and, as
// far as the player may, its owner: a new file beside it, synced, renamed over
// it, then the folder synced.
Replaced replaceLockedFile(LockedFile& locked, std::string_view text, std::FILE* errors);

#endif
