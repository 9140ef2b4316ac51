// The stopwatch that times the player's search, on a monotonic clock so that
// setting the wall clock during a game changes nothing.
#ifndef GAME_STOPWATCH_H
#define GAME_STOPWATCH_H

// Starts (or restarts) the stopwatch.
void startTimer();

// Seconds since the last startTimer; 0 if it was never started.
double stopTimer();

#endif
