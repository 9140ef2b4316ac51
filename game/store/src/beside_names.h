// The names of the files a save keeps beside a list NAME: ".NAME.lock",
// ".NAME.tmp.XXXXXX", ".NAME.new.XXXXXX" and ".NAME.pending.XXXXXX". A leading dot keeps them out
// of plain listings, and the infix out of reach of any name a player would
// give a file of theirs.
#ifndef STORE_BESIDE_NAMES_H
#define STORE_BESIDE_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

std::string lockName(const std::string& list);
std::string temporaryPrefix(const std::string& list);
std::string pendingPrefix(const std::string& list);
std::string newFilePrefix(const std::string& list);

// prefix and six random letters or digits; empty if there is no entropy.
std::string randomName(const std::string& prefix);

// The most entries set aside that a load or a save reads: names planted by
// a stranger cost a status each, never more, and do not count.
inline constexpr std::size_t kMostPendingNames = 1000;
// The most files left by killed games that a save clears: the next save
// clears more, and names planted by the thousand cost a save little.
inline constexpr std::size_t kMostLeftoverNames = 64;

// The names of exactly those forms in the folder open as folder (O_PATH is
// enough), by kind: every pending one, at most kMostLeftoverNames of each
// kind of leftover; none where the player may not list it.
struct NamesBeside {
    std::vector<std::string> temporary;
    std::vector<std::string> unplaced; // new files not yet given their names
    std::vector<std::string> pending;  // sorted
};
NamesBeside namesBeside(int folder, const std::string& list);

#endif
