// One game of duplicate_game, from the command line to the saved highscores.
#ifndef GAME_GAME_H
#define GAME_GAME_H

// How a run ends, as its exit status.
enum ExitStatus {
    kExitPlayed = 0,        // a game was played and the highscores saved
    kExitUsage = 1,         // not exactly one argument, the player's name
    kExitInputEnded = 2,    // input ended or failed before an answer
    kExitHighscoreFile = 3, // played, but the highscore file could not be read or written
    kExitOutOfMemory = 4,   // no memory for the numbers
    kExitOutputFailed = 5,  // played and saved, but standard output could not be written
};

// The file the highscores are kept in, in the working directory.
inline constexpr const char* kHighscoreFile = "highscores.txt";

// Plays one game on the console for argv[1] and returns the exit status. Sets
// the process's LC_MESSAGES from the environment, so the C library's error
// texts come in the player's language; other categories stay "C". Standard
// streams closed at the start are held on /dev/null, unusable as before, so
// that no file the game opens takes their place.
int playGame(int argc, const char* const* argv);

#endif
