// The highscore list: the best games, kept in a text file that concurrent
// games, crashes and full disks cannot damage.
//
// One game's sequence is addHighscore (after a correct answer), then
// loadHighscores, showHighscores, saveHighscores and clearHighscores. The file
// stays locked from loadHighscores until saveHighscores or clearHighscores, so
// games that end at the same moment take their turns and none loses its entry.
#ifndef GAME_HIGHSCORES_H
#define GAME_HIGHSCORES_H

#include "highscore_format.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// How many entries the list keeps: more points first, then fewer seconds, then
// the older entry.
inline constexpr std::size_t kHighscoreListSize = 10;

// The points for finding the repeat among count numbers in seconds:
// count * 100 / (1 + seconds), rounded down, at least 1, at most 4294967295.
std::uint32_t highscorePoints(double seconds, std::uint32_t count);

// Enters this game (a null name counts as empty) into the list and returns its
// points.
std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count);

// Locks the file at path and merges its entries into the list; a missing or
// empty file adds none. On a file that cannot be read or is damaged, says so
// on standard error with the file and line, keeps the list as it was, leaves
// the file alone and returns false.
bool loadHighscores(const char* path);

// Prints the list as a ranked table, this game's entry marked, to out.
void showHighscores(std::FILE* out = stdout);

// Replaces the file at path with the list, atomically and durably, and
// releases the lock. Returns false and leaves the old file intact when writing
// fails (saying why on standard error) or when the preceding loadHighscores
// did not succeed for this path, so that a file it could not read is never
// overwritten.
bool saveHighscores(const char* path);

// Empties the list and releases the lock, if still held.
void clearHighscores();

// The list as it stands, best first.
const std::vector<Highscore>& highscoreList();

#endif
