// Entries set aside beside a list while another game held its lock: each in
// a file of its own, whole and synced before it has a name, read back only
// where its maker is trusted, and bounded, so that nobody can put into a
// list what they may not write into it.
#ifndef STORE_PENDING_ENTRIES_H
#define STORE_PENDING_ENTRIES_H

#include "file_descriptor.h"
#include "store_step.h"
#include "user_groups.h"
#include "write_trust.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

// A pending entry's file beside the list, and its text.
struct PendingFile {
    std::string name;
    std::string text;
};

// What a look at the files beside the list found.
struct PendingRead {
    std::vector<PendingFile> read;
    std::size_t trusted = 0; // names whose files a save would enter, read or not
    std::size_t leftOut = 0; // of those, beyond what a save reads
};

// The files of those names in folder that are regular, have one name, hold
// at most limit bytes, may be read and belong to someone trust lets in (the
// store's rule 7, the makers' groups looked up in book), at most
// kMostPendingNames of them; the others stay, neither read nor entered. A
// file whose status already shows it would not be entered is not opened.
PendingRead readPending(int folder, const std::vector<std::string>& names, const WriteTrust& trust,
                        GroupBook& book, std::size_t limit);

// Whether a save would enter the file of that name in folder, as readPending
// judges it.
bool wouldEnter(int folder, const std::string& name, const WriteTrust& trust, GroupBook& book,
                std::size_t limit);

// An entry set aside: its name, and its file kept open, so that its maker
// sees on that descriptor when a save has taken it in (no name is left).
struct SetAside {
    std::string name;
    FileDescriptor file;
};

// Leaves text in a new pending file beside the list named list in folder:
// written and synced before it is given its name, then the folder synced;
// with the rights of the list open as listFd (of status listInfo) or, beside
// no list (listFd -1), those the umask gives a new file. done when it is on
// disk; folderSync when it is there but may not last through a power cut (it
// stays: a save may still enter it); else the step that failed, with errno,
// and nothing left behind.
// With Durable::later, nothing is synced: a waiter whose entry the holder
// takes in has it in the holder's synced list, and only one that gives up
// waiting syncs it (makeDurable) before it promises it. A power cut before
// then may leave the name with less than the entry, which no save enters.
enum class Durable { now, later };
Step setAside(int folder, const std::string& list, int listFd, const struct stat& listInfo,
              std::string_view text, Durable durable, SetAside& made);

// Syncs an entry set aside with Durable::later, and its name: done, or sync
// or folderSync (errno set) where it may not last through a power cut.
Step makeDurable(int folder, const SetAside& made);

#endif
