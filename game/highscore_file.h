// The highscore file on disk: finding it, bounded reading, and updates under
// a lock of its own. Knows nothing of the text inside. Every failure is said
// on the errors stream, prefixed with the path.
//
// An update, in the manner of a lock file:
//
//   beginHighscoreUpdate ─┬─> locked:  text and pending texts read; commit(text) puts text in
//                         │            place and removes the pending files read; destroyed
//                         │            without commit, it leaves the list as it was
//                         ├─> busy:    no lock within the wait, or a lock the player may not
//                         │            open; setEntryAside(text) leaves the entry in a
//                         │            pending file of its own for the next update
//                         └─> refused: nothing to do but say so (already said)
//
// In every state the update holds the stop signals back until it is destroyed,
// and the lock, once taken, until then.
//
// The lock lives on ".NAME.lock" beside the list, a file never replaced nor
// removed, so a waiter never holds a lock on a list that was renamed away.
#ifndef GAME_HIGHSCORE_FILE_H
#define GAME_HIGHSCORE_FILE_H

#include "file_descriptor.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <sys/stat.h>

enum class FileState { missing, read, failed };

// A file's text, at most kMaxHighscoreTextBytes bytes of it.
struct FileText {
    FileState state = FileState::failed;
    std::string text;
    bool throughLink = false; // the path reached the file through a symlink
    struct stat info {};      // the file's status, when read
};

// A pending entry's file beside the list, and its text.
struct PendingFile {
    std::string name;
    std::string text;
};

// The list as a load sees it: its text and the pending entries beside it.
struct HighscoreFiles {
    FileText list;
    std::vector<PendingFile> pending;
};

// Reads the list at path without locking it, with the pending files beside
// it that someone who may write the list made. list.state is missing when
// there is no list, failed (said on errors) when it cannot be read, is no
// regular file, or the path follows a symlink that someone other than the
// player, root or the owner of its folder made.
HighscoreFiles readHighscoreFiles(const char* path, std::FILE* errors);

// Holds back Ctrl-C, SIGTERM, SIGHUP, SIGQUIT and Ctrl-Z while it lives, so
// that one arriving mid-save takes effect once the save is whole.
struct HeldStopSignals {
    sigset_t previous{};

    HeldStopSignals();
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
    HeldStopSignals(HeldStopSignals&&) = delete;
    HeldStopSignals& operator=(HeldStopSignals&&) = delete;
    ~HeldStopSignals();
};

enum class UpdateState { locked, busy, refused };

struct HighscoreUpdate {
    HeldStopSignals held;
    UpdateState state = UpdateState::refused;
    std::string path;         // as the caller named it, for messages
    FileDescriptor folder;    // where the list itself is, every symlink resolved
    std::string name;         // the list's name in that folder
    bool throughLink = false; // the path reached it through a symlink
    FileDescriptor lock;      // the lock file, locked when state is locked
    FileDescriptor listFile;  // the list as read under the lock, if there was one
    struct stat list {};      // its status (st_nlink 0: there was none)
    HighscoreFiles read;      // what was read under the lock
    bool committed = false;
};

// Starts an update of the list at path: finds it, waits for the lock, and
// reads the list and its pending files. The wait ends once nothing moved for
// quietWait (no game took or passed on the lock, the list stayed), or at once
// on a held stop signal; it is said on errors. refused (said) for a dangling
// or foreign symlink, a list with several hard links, one the player may not
// write or replace, no regular file, or one that cannot be read.
std::unique_ptr<HighscoreUpdate>
beginHighscoreUpdate(const char* path, std::chrono::milliseconds quietWait, std::FILE* errors);

enum class Replaced {
    no,         // the list is as it was; said why
    notDurable, // the new text is in place, but may not survive a power cut; said why
    yes,
};

// In a locked update: puts text in place of the list, unless it is the text
// read, with the list's permissions, ACL and extended attributes and, as far
// as the player may, its owner: a new file beside it, synced, renamed over it,
// then the folder synced. Then removes the pending files named in merged.
Replaced commitHighscoreUpdate(HighscoreUpdate& update, std::string_view text,
                               const std::vector<std::string>& merged, std::FILE* errors);

// In a busy update: leaves text, synced, in a new pending file beside the
// list, readable as the list is; its name, or empty (said) if that failed.
std::string setEntryAside(HighscoreUpdate& update, std::string_view text, std::FILE* errors);

#endif
