// The highscore list: the best games, kept in a text file that concurrent
// games, crashes, full disks and hostile files cannot damage.
//
// One game's sequence is addHighscore (after a correct answer), then
// loadHighscores, showHighscores, saveHighscores and clearHighscores; the
// list lives in this module from the first of them until clearHighscores.
// The file is locked only inside saveHighscores, which merges this game's
// entry into the file as it is then, so games that end at the same moment
// all keep their entries and none waits on another's table. A game that
// finds the lock taken leaves its entry in a pending file beside the list,
// which every load shows and the game holding the lock, or the next save,
// enters.
#ifndef STORE_HIGHSCORES_H
#define STORE_HIGHSCORES_H

#include "highscore_format.h"
#include "highscore_ranking.h"
#include "store_waits.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// Enters this game (a null name counts as empty) into the list and returns its
// points. Seconds beyond 0..kLongestGameSeconds and counts beyond the game's
// range are recorded at the nearest bound, so that the file can hold them.
std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count);

// Reads the entries of the file at path into the list, for showing, with the
// pending entries beside it; a missing file adds none. On a file that cannot be read or is damaged,
// says so on errors with the file and line, keeps the list as it was and returns false;
// saveHighscores then leaves the file alone.
bool loadHighscores(const char* path, std::FILE* errors = stderr);

// Prints the list as a ranked table, this game's entry marked, to out.
void showHighscores(std::FILE* out = stdout);

// Locks the list at path, merges this game's entry and the pending ones into
// its entries as they are now, and replaces it atomically and durably if that
// changes it; does nothing for a game without an entry that makes the list
// as loaded, where nothing waits beside it. Returns true when this game's entry is safely on disk:
// in the list, or, when the lock stayed taken, in a pending file of its own that every writer of
// the list will enter (said on errors); otherwise says why on errors. Leaves the file as it was
// when the preceding loadHighscores of path failed, when it has become damaged since, and when it
// is no list the player may replace: a dangling symlink or one another user made, a file with
// several hard links, one the player may not write, or another user's in a sticky folder; and when
// its lock is one nobody need trust, which is refused at once. How long it waits for another
// game's lock, and how often it looks, is waits' to say.
bool saveHighscores(const char* path, std::FILE* errors = stderr,
                    const StoreWaits& waits = kStoreWaits);

// Empties the list.
void clearHighscores();

// The list as it stands, best first: the loaded entries and this game's.
std::vector<Highscore> highscoreList();

#endif
