#include "numbers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <span>

#include <sys/random.h>
#include <sys/types.h>

namespace {

constexpr std::size_t kValueCount = static_cast<std::size_t>(kLargestNumber) + 1;

// Fills bytes from the kernel's generator; 0, or the errno of the call that
// failed. One call serves a whole seed: a request above 256 bytes comes back
// short only when a signal arrives, and then the rest is asked for again.
int fillFromSystem(std::span<std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0 && errno != EINTR) {
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    return 0;
}

// The engine's whole state comes from one request to the system. Drawing it
// word by word from std::random_device costs one hardware draw a word, 624 of
// them: 0.3 ms where they succeed, 50 ms on processors whose RDSEED keeps
// failing and is retried. Numbers from a seed the system did not give would
// be predictable, so without one the game ends before showing any.
std::mt19937& randomEngine()
{
    static std::mt19937 engine = [] {
        std::array<std::uint32_t, std::mt19937::state_size> words{};
        if (const int failed = fillFromSystem(std::as_writable_bytes(std::span(words)));
            failed != 0) {
            std::fprintf(stderr, "Das System liefert keine Zufallszahlen (%s); das Spiel endet.\n",
                         std::strerror(failed));
            std::abort();
        }
        std::seed_seq seed(words.begin(), words.end());
        return std::mt19937(seed);
    }();
    return engine;
}

// The numbers outside 0..kLargestNumber met so far, in an open-addressing
// table of their indexes plus one (0 marks a free slot), made when the first
// one is met. Twice as many slots as numbers keep the probes few; without
// memory for them the earlier numbers are searched one by one: slow, but
// still right.
struct SeenOutside {
    const std::int32_t* numbers;
    std::uint32_t count;
    unsigned bits;
    std::unique_ptr<std::uint32_t[]> slots;
};

// Whether numbers[index] occurs before index; remembers it if not.
bool seenBefore(SeenOutside& seen, std::uint32_t index)
{
    const std::int32_t value = seen.numbers[index];
    if (seen.bits == 0) {
        seen.bits = static_cast<unsigned>(std::bit_width(seen.count)) + 1;
        seen.slots = std::unique_ptr<std::uint32_t[]>(
            new (std::nothrow) std::uint32_t[std::size_t{1} << seen.bits]());
    }
    if (!seen.slots) {
        return std::find(seen.numbers, seen.numbers + index, value) != seen.numbers + index;
    }
    // Fibonacci hashing: the top bits of the product depend on every bit of
    // the value, so runs of near values spread over the table.
    const std::uint64_t mixed =
        std::uint64_t{static_cast<std::uint32_t>(value)} * 0x9E3779B97F4A7C15U;
    const std::size_t mask = (std::size_t{1} << seen.bits) - 1;
    for (std::size_t slot = static_cast<std::size_t>(mixed >> (64U - seen.bits));;
         slot = (slot + 1) & mask) {
        if (seen.slots[slot] == 0) {
            seen.slots[slot] = index + 1;
            return false;
        }
        if (seen.numbers[seen.slots[slot] - 1] == value) {
            return true;
        }
    }
}

} // namespace

std::unique_ptr<std::int32_t[]> createNumbers(std::uint32_t count)
{
    if (count < 2 || count > kValueCount + 1) {
        return nullptr;
    }
    std::unique_ptr<std::int32_t[]> numbers(new (std::nothrow) std::int32_t[count]);
    if (!numbers) {
        return nullptr;
    }
    std::mt19937& engine = randomEngine();

    // Floyd's sampling: exactly one draw per value, never a retry that could
    // spin, and every set of count - 1 distinct values equally likely. The
    // repeat is one of them, and the shuffle places both copies.
    const std::uint32_t distinct = count - 1;
    std::bitset<kValueCount> used;
    for (std::uint32_t i = 0; i < distinct; ++i) {
        const std::size_t last = kValueCount - distinct + i;
        const std::size_t drawn = std::uniform_int_distribution<std::size_t>(0, last)(engine);
        const std::size_t value = used.test(drawn) ? last : drawn;
        used.set(value);
        numbers[i] = static_cast<std::int32_t>(value);
    }
    std::uniform_int_distribution<std::uint32_t> anyDrawn(0, count - 2);
    numbers[count - 1] = numbers[anyDrawn(engine)];
    std::shuffle(numbers.get(), numbers.get() + count, engine);
    return numbers;
}

std::int32_t getDuplicate(const std::int32_t* numbers, std::uint32_t count)
{
    if (numbers == nullptr) {
        return -1;
    }
    std::bitset<kValueCount> seen;
    SeenOutside outside{numbers, count, 0, nullptr};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t value = numbers[i];
        if (value < 0 || value > kLargestNumber) {
            if (seenBefore(outside, i)) {
                return value;
            }
            continue;
        }
        if (seen.test(static_cast<std::size_t>(value))) {
            return value;
        }
        seen.set(static_cast<std::size_t>(value));
    }
    return -1;
}
