// The update of the list on disk, by group commit: the list read without a
// lock for showing, and changed only under its lock. Knows nothing of the
// text inside; its byte bounds are the caller's.
//
// Calling sequence
//   1. readHighscoreList: the list alone, unlocked, for showing.
//   2. beginHighscoreUpdate, with this game's entry (or none), makes an update in one state:
//        locked:  the list and the trusted pending texts read under the lock; go on to 3
//        aside:   the lock stayed taken; the entry waits in a pending file that every
//                 writer of the list trusts (said); done
//        merged:  the game that held the lock took the entry in; done
//        busy:    the lock is taken and there was no entry to wait with; done
//        refused: nothing to do but say so (already said); done
//      (moved never leaves it: it takes the lock now in the place of the one it took.)
//   3. commitHighscoreUpdate(text) puts text in place, removes the pending files taken in
//      and lets the lock go; where it fails, setEntryAside leaves this game's entry beside
//      the list for the next save; where a writer put a new lock in place meanwhile
//      (moved), the list is as it was: begin again at 2, under the new lock.
//   4. pendingArrivedSince: entries set aside meanwhile, for another update from 2.
//
// Error handling
//   Every failure is said on the errors stream, prefixed with the path; the
//   results say what is on disk (UpdateState, Replaced, an empty name).
//   An update dropped uncommitted changes nothing of the list: its members
//   close in reverse order, the list's descriptor and then the lock (which
//   lets the lock go), and an entry set aside stays whole on disk for the
//   next save. The stop signals it holds are its first member, so that they
//   are held before anything is opened and let through only once everything
//   else has closed: Ctrl-C mid-save ends the game after the save, never
//   inside it.
//
// The three principles it keeps: it changes the owner, mode or ACL only of a file
// it made in this save; it decides on descriptors, never on a name looked up
// again; and it judges a file beside the list by its maker, as the kernel
// would judge that user with the groups the group database gives them.
#ifndef STORE_HIGHSCORE_UPDATE_H
#define STORE_HIGHSCORE_UPDATE_H

#include "file_descriptor.h"
#include "pending_entries.h"
#include "stop_signals.h"
#include "store_waits.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

enum class FileState { missing, read, failed };

// A file's text, at most the list's bound of it.
struct FileText {
    FileState state = FileState::failed;
    std::string text;
    bool throughLink = false;    // the path reached the file through a symlink
    bool entriesMayWait = false; // the lock says entries may wait beside it
};

// The list as a save reads it under the lock: its text and the pending
// entries beside it.
struct HighscoreFiles {
    FileText list;
    std::vector<PendingFile> pending;
};

// The most a list and a pending file may hold; anything longer is cut there.
struct FileBounds {
    std::size_t list = 0;
    std::size_t pending = 0;
};

// Reads the list at path without locking it, at most bound bytes of it, and
// of what is beside it only whether the lock says entries may wait there: a
// save enters them. state is
// missing when there is no list, failed (said on errors) when it cannot be
// read, is no regular file, or the path follows a symlink that someone other
// than the player, root or the owner of its folder made.
FileText readHighscoreList(const char* path, std::size_t bound, std::FILE* errors);

enum class UpdateState { locked, aside, merged, busy, refused, moved };

struct HighscoreUpdate {
    HeldStopSignals held;
    UpdateState state = UpdateState::refused;
    std::string path;                       // as the caller named it, for messages
    FileDescriptor folder;                  // where the list itself is (empty: the working folder)
    std::string name;                       // the list's name in that folder
    bool throughLink = false;               // the path reached it through a symlink
    FileDescriptor lock;                    // the lock file, locked when state is locked
    std::optional<FileSnapshot> replaceFor; // the list whose writers a new lock is to let in, where
                                            // the lock opened does not fit
    FileDescriptor listFile;                // the list as read under the lock, open for writing
    struct stat list = {};                  // its status (st_nlink 0: there was none)
    HighscoreFiles read;                    // what was read under the lock
    std::vector<std::string> namesSeen;     // every pending name the update listed
    SetAside entry;                         // this game's entry, where it was set aside
    WriteTrust trust; // whose files beside the list it takes, as judged under the lock
    GroupBook book;   // the groups of the users it judged, looked up once each
    FileBounds bounds;
    std::chrono::steady_clock::time_point longestEnds; // when its wait gives up, at the latest
    bool saidWaiting = false;                          // that it waits, once however often

    [[nodiscard]] int at() const;
};

// Starts an update of the list at path for this game's entry, the text of a
// pending file (empty for none): finds the list, takes its lock or sets the
// entry aside and waits for either, and reads the list and its pending files
// under the lock. refused (said) for a dangling or foreign symlink, a list
// with several hard links, one the player may not write or replace, no
// regular file, one that cannot be read, or a lock that cannot be used; and
// where the lock stayed taken and the entry could not be left where every
// writer of the list will take it in.
// A wait for the lock ends at longestEnds at the latest, the one clock of the
// game's whole save.
std::unique_ptr<HighscoreUpdate>
beginHighscoreUpdate(const char* path, std::string_view entry, const FileBounds& bounds,
                     const StoreWaits& waits, std::chrono::steady_clock::time_point longestEnds,
                     std::FILE* errors);

enum class Replaced {
    no,         // the list is as it was; said why
    moved,      // this save's list is not in place: a writer put a new lock in place meanwhile,
                // or another list came meanwhile; to save again (not said)
    notDurable, // the new text is in place, but may not survive a power cut; said why
    yes,
};

// In a locked update: puts text in place of the list, unless it is the text
// read, with the list's permissions, ACL and extended attributes and, as far
// as the player may, its owner. Then removes the pending files named in
// merged and this game's own, and lets the lock go.
Replaced commitHighscoreUpdate(HighscoreUpdate& update, std::string_view text,
                               const std::vector<std::string>& merged, std::FILE* errors);

// After a commit: whether pending files have appeared beside the list that
// the update did not see, set aside by games that found the lock taken
// after it had looked.
bool pendingArrivedSince(HighscoreUpdate& update);

// In a locked update whose commit failed: leaves the entry in a pending file
// beside the list, if it is not there already, readable as the list is; its
// name, or empty (said) if that failed.
std::string setEntryAside(HighscoreUpdate& update, std::string_view entry, std::FILE* errors);

#endif
