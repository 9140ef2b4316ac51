// The game's console dialogue: reading the player's numbers and printing the
// number list.
#ifndef GAME_CONSOLE_H
#define GAME_CONSOLE_H

#include <cstdint>
#include <cstdio>
#include <optional>

// Writes prompt to out and reads one unsigned 32-bit decimal number from in,
// skipping leading white space (line ends too) and dropping the rest of its
// line. A line that does not start with such a number (letters, a minus sign,
// a value above 4294967295) is dropped and the prompt shown again. Gives
// nothing once in ends or fails before a number was read.
std::optional<std::uint32_t> readNumber(std::FILE* in, std::FILE* out, const char* prompt);

// readNumber on standard input and standard output.
std::optional<std::uint32_t> inputNumber(const char* prompt);

// Writes "Numbers:", each entry as " %5d" and a line end to out, then flushes
// it; writes nothing at all for a null array.
void writeNumbers(std::FILE* out, const std::int32_t* numbers, std::uint32_t count);

// writeNumbers on standard output.
void showNumbers(const std::int32_t* numbers, std::uint32_t count);

#endif
