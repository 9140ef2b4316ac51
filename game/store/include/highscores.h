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

#include "highscore_rules.h"
#include "store_waits.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// Enters this game (a null name counts as empty) into the list and returns its
// points. Seconds beyond 0..kLongestGameSeconds and counts beyond the game's
// range are recorded at the nearest bound, so that the file can hold them.
std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count);

// Reads the list at path, for showing, with the entries set aside beside it
// that a save would enter; a missing file is an empty list. On a file that
// cannot be read or holds what no game writes, says so on errors with the
// file and line, shows only this game's entry, and returns false:
// saveHighscores then leaves the file alone.
bool loadHighscores(const char* path, std::FILE* errors = stderr);

// Prints the list as a ranked table, this game's entry marked, to out.
void showHighscores(std::FILE* out = stdout);

// Locks the list at path, merges this game's entry and those set aside into
// its entries as they are now, and replaces it atomically and durably if that
// changes it. waits says how long it waits for another game's lock.
//   true:  this game's entry is safely on disk: in the list, or, where the
//          lock stayed taken, set aside where every writer of the list will
//          enter it (said); or there was nothing to enter (a wrong answer, an
//          entry that did not make the list as loaded, nothing set aside).
//   false: said why on errors; the file is left as it was where the load of
//          path failed, the file is damaged since, it is no list the player
//          may replace (a dangling symlink or another user's, several hard
//          links, not writable, another user's in a sticky folder), or its
//          lock is one nobody need trust.
bool saveHighscores(const char* path, std::FILE* errors = stderr,
                    const StoreWaits& waits = kStoreWaits);

// Empties the list.
void clearHighscores();

// The list as it stands, best first: the loaded entries and this game's.
std::vector<Highscore> highscoreList();

#endif
