// The files beside a list that a save passed over (not trusted, not one
// file, too large, unreadable): kept in the lock, which only the list's
// writers may open, so that no later save enters one of them because rights
// changed meanwhile. Each is known by its name and its inode, so that a new
// file under a name once used is judged afresh.
#ifndef STORE_PASSED_OVER_H
#define STORE_PASSED_OVER_H

#include "beside_names.h"

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

struct PassedOver {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const PassedOver&) const = default;
};

// The most bytes of a lock's record: room for every name a save considers,
// each at its longest and noted once (for the file under it now), with the
// two numbers at theirs, twice over.
inline constexpr std::size_t kMostPassedOverBytes = 2 * kMostPendingNames * (NAME_MAX + 43);
// The most notes a save keeps: those of the names it read, and as many of
// the names it did not read where the folder held more.
inline constexpr std::size_t kMostPassedOverNotes = 2 * kMostPendingNames;

// The record as text, a line each ("NAME DEVICE INODE"), and back; lines that
// are no such record are left out.
std::string formatPassedOver(const std::vector<PassedOver>& files);
std::vector<PassedOver> parsePassedOver(std::string_view text);

// Whether file is among files.
bool isPassedOver(const std::vector<PassedOver>& files, const PassedOver& file);

// The record a save writes after the record it read: the notes still in
// force (of the files under their names now), those it passed over now, and,
// where its listing (sorted names) left names out, the old notes of names it
// did not list, up to kMostPassedOverNotes in all; in one order, so that
// records alike compare equal.
std::vector<PassedOver> nextRecord(const std::vector<PassedOver>& record,
                                   std::vector<PassedOver> stillNoted,
                                   const std::vector<PassedOver>& passedNow,
                                   const std::vector<std::string>& listed, bool listedWhole);

// record in the order nextRecord gives.
std::vector<PassedOver> inRecordOrder(std::vector<PassedOver> record);

// The record in the lock open as fd: empty for no lock (fd -1), none (errno
// set) if it cannot be read.
std::optional<std::vector<PassedOver>> readPassedOver(int fd);

// Puts files in the lock open for writing as fd, synced; false with errno set.
bool writePassedOver(int fd, const std::vector<PassedOver>& files);

#endif
