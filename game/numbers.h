// The number list the player searches: random values with exactly one repeat.
#ifndef GAME_NUMBERS_H
#define GAME_NUMBERS_H

#include <cstdint>
#include <memory>

// Every value lies from 0 to this, so that each fits its five-wide column.
inline constexpr std::int32_t kLargestNumber = 99999;

// count values from 0 to kLargestNumber in random order, all distinct except
// one value that occurs exactly twice; null when count is below 2, above the
// kLargestNumber + 2 values that allows, or memory runs out. The first call
// seeds from the system's entropy source; when the system gives none, it says
// so on standard error and aborts: no numbers come from a guessable seed.
std::unique_ptr<std::int32_t[]> createNumbers(std::uint32_t count);

// The first value that occurs a second time among count numbers of any
// signed 32-bit values, in linear time; values from 0 to kLargestNumber need no
// memory, others a table of up to 16 bytes a number (without it, quadratic
// time). -1 for a null array or when no value repeats, as for a repeated -1.
std::int32_t getDuplicate(const std::int32_t* numbers, std::uint32_t count);

#endif
