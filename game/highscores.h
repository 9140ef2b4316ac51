// The highscore list: the best games, kept in a text file that concurrent
// games, crashes, full disks and hostile files cannot damage.
//
// One game's sequence is addHighscore (after a correct answer), then
// loadHighscores, showHighscores, saveHighscores and clearHighscores; the
// list lives in this module from the first of them until clearHighscores.
// The file is locked only inside saveHighscores, which merges this game's
// entry into the file as it is then, so games that end at the same moment
// all keep their entries and none waits on another's table.
#ifndef GAME_HIGHSCORES_H
#define GAME_HIGHSCORES_H

#include "highscore_format.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// How long a save waits for another game's lock before it gives up.
inline constexpr std::chrono::milliseconds kHighscoreLockWait{10000};

// Enters this game (a null name counts as empty) into the list and returns its
// points. Seconds beyond 0..kLongestGameSeconds and counts beyond the game's
// range are recorded at the nearest bound, so that the file can hold them.
std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count);

// Reads the entries of the file at path into the list, for showing; a missing
// file adds none. On a file that cannot be read or is damaged, says so on
// errors with the file and line, keeps the list as it was and returns false;
// saveHighscores then leaves the file alone.
bool loadHighscores(const char* path, std::FILE* errors = stderr);

// Prints the list as a ranked table, this game's entry marked, to out.
void showHighscores(std::FILE* out = stdout);

// Locks the file at path (waiting at most lockWait for another game), merges
// this game's entry into its entries as they are now, and replaces it
// atomically and durably. Returns true only when the new list is safely on
// disk; otherwise says why on errors. Leaves the file as it was when the
// preceding loadHighscores of path failed, when it has become damaged since,
// and when it is no list the player may replace: a dangling symlink, a file
// with several hard links, or one the player may not write.
bool saveHighscores(const char* path, std::FILE* errors = stderr,
                    std::chrono::milliseconds lockWait = kHighscoreLockWait);

// Empties the list.
void clearHighscores();

// The list as it stands, best first: the loaded entries and this game's.
std::vector<Highscore> highscoreList();

// stored and, if given, extra, ranked best first and cut to
// kHighscoreListSize: more points, then fewer seconds, then the older game;
// extra ranks after stored entries that tie with it in all three.
struct RankedHighscores {
    std::vector<Highscore> entries;
    std::optional<std::size_t> extraAt; // where extra ranks, unless cut
};
RankedHighscores rankHighscores(std::vector<Highscore> stored,
                                const std::optional<Highscore>& extra);

#endif
