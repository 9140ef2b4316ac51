#include "numbers.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <new>
#include <random>

namespace {

constexpr std::size_t kValueCount = static_cast<std::size_t>(kLargestNumber) + 1;

std::mt19937& randomEngine()
{
    static std::mt19937 engine = [] {
        std::random_device device;
        std::array<std::random_device::result_type, std::mt19937::state_size> words{};
        std::generate(words.begin(), words.end(), std::ref(device));
        std::seed_seq seed(words.begin(), words.end());
        return std::mt19937(seed);
    }();
    return engine;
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

    // Drawing until unused gives every set of distinct values the same
    // chance; the repeat is one of them, and the shuffle places both copies.
    std::uniform_int_distribution<std::int32_t> anyValue(0, kLargestNumber);
    std::bitset<kValueCount> used;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        std::int32_t value = 0;
        do {
            value = anyValue(engine);
        } while (used.test(static_cast<std::size_t>(value)));
        used.set(static_cast<std::size_t>(value));
        numbers[i] = value;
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
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t value = numbers[i];
        if (value < 0 || value > kLargestNumber) {
            continue;
        }
        if (seen.test(static_cast<std::size_t>(value))) {
            return value;
        }
        seen.set(static_cast<std::size_t>(value));
    }
    return -1;
}
