// The number list: one repeat among distinct values, in range, found again.
#include "numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <new>
#include <utility>
#include <vector>

// This executable is linked with the nothrow array new wrapped, so a test can
// take away the memory getDuplicate asks for.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's --wrap names
extern "C" void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;

namespace {
// The wrapper can reach nothing but global state.
bool refuseNothrowArrays = false; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int refusedNothrowArrays = 0;     // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

extern "C" void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept
{
    if (refuseNothrowArrays) {
        ++refusedNothrowArrays;
        return nullptr;
    }
    return __real__ZnamRKSt9nothrow_t(size, tag);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

struct Repeat {
    std::int32_t value = -1;
    std::pair<std::uint32_t, std::uint32_t> positions;
};

// Checks that numbers holds values in range, all distinct but exactly one
// value that occurs twice, and gives that value and where it stands.
Repeat checkOneRepeat(const std::int32_t* numbers, std::uint32_t count)
{
    Repeat repeat;
    std::map<std::int32_t, std::vector<std::uint32_t>> where;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_GE(numbers[i], 0);
        EXPECT_LE(numbers[i], kLargestNumber);
        where[numbers[i]].push_back(i);
    }
    EXPECT_EQ(where.size(), count - 1U) << "exactly one value repeats";
    for (const auto& [value, positions] : where) {
        if (positions.size() == 2) {
            repeat = {value, {positions[0], positions[1]}};
        }
        EXPECT_LE(positions.size(), 2U);
    }
    return repeat;
}

class CreateNumbersTest : public ::testing::TestWithParam<std::pair<std::uint32_t, int>> {};

TEST_P(CreateNumbersTest, holdsExactlyOneRepeatThatGetDuplicateFinds)
{
    const auto [count, runs] = GetParam();
    for (int run = 0; run < runs; ++run) {
        const std::unique_ptr<std::int32_t[]> numbers = createNumbers(count);
        ASSERT_NE(numbers, nullptr);
        const std::vector<std::int32_t> before(numbers.get(), numbers.get() + count);
        const Repeat repeat = checkOneRepeat(numbers.get(), count);
        ASSERT_EQ(getDuplicate(numbers.get(), count), repeat.value);
        ASSERT_EQ(std::vector<std::int32_t>(numbers.get(), numbers.get() + count), before)
            << "getDuplicate changed the array";
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, CreateNumbersTest,
                         ::testing::Values(std::pair{3U, 3000}, std::pair{4U, 3000},
                                           std::pair{1000U, 300}, std::pair{100001U, 1}));

TEST(CreateNumbers, placesTheRepeatAtRandomPositions)
{
    // Three numbers hold the repeat at one of three pairs of places; each pair
    // must come up about a third of the time (more than 7 standard deviations
    // of slack each way).
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> seen;
    constexpr int runs = 3000;
    for (int run = 0; run < runs; ++run) {
        const std::unique_ptr<std::int32_t[]> numbers = createNumbers(3);
        ASSERT_NE(numbers, nullptr);
        ++seen[checkOneRepeat(numbers.get(), 3).positions];
    }
    ASSERT_EQ(seen.size(), 3U);
    for (const auto& [positions, times] : seen) {
        EXPECT_GT(times, 800) << positions.first << "," << positions.second;
        EXPECT_LT(times, 1200) << positions.first << "," << positions.second;
    }
}

TEST(CreateNumbers, spreadsValuesOverTheWholeRange)
{
    int low = 0;
    int high = 0;
    constexpr int runs = 200;
    for (int run = 0; run < runs; ++run) {
        const std::unique_ptr<std::int32_t[]> numbers = createNumbers(1000);
        ASSERT_NE(numbers, nullptr);
        for (std::uint32_t i = 0; i < 1000; ++i) {
            low += numbers[i] < 10000 ? 1 : 0;
            high += numbers[i] >= 90000 ? 1 : 0;
        }
    }
    // Each tenth of the range holds about 20000 of the 200000 values.
    EXPECT_NEAR(low, 20000, 1500);
    EXPECT_NEAR(high, 20000, 1500);
}

TEST(CreateNumbers, reachesBothEndsOfTheRange)
{
    // A list of 1000 holds a given value about once in 100 lists; 5000 lists
    // without it would happen by chance less than once in 10^21 runs, and
    // take well under a second.
    bool sawLeast = false;
    bool sawLargest = false;
    for (int run = 0; run < 5000 && !(sawLeast && sawLargest); ++run) {
        const std::unique_ptr<std::int32_t[]> numbers = createNumbers(1000);
        ASSERT_NE(numbers, nullptr);
        const std::int32_t* begin = numbers.get();
        const std::int32_t* end = begin + 1000;
        sawLeast = sawLeast || std::find(begin, end, 0) != end;
        sawLargest = sawLargest || std::find(begin, end, kLargestNumber) != end;
    }
    EXPECT_TRUE(sawLeast);
    EXPECT_TRUE(sawLargest);
}

TEST(CreateNumbers, refusesCountsThatCannotHoldExactlyOneRepeat)
{
    for (const std::uint32_t count : {0U, 1U, 100002U, 4294967295U}) {
        EXPECT_EQ(createNumbers(count), nullptr) << count;
    }
}

struct DuplicateCase {
    const char* name;
    std::vector<std::int32_t> numbers;
    std::int32_t expected; // the first value seen a second time; -1 for none
};

// Values far apart in every bit, many outside 0..kLargestNumber, and a repeat
// only at the very end.
std::vector<std::int32_t> manyOutsideThenRepeat()
{
    std::vector<std::int32_t> numbers;
    for (std::int32_t i = 1; i <= 5000; ++i) {
        numbers.push_back(i % 2 == 0 ? -i : i << 18);
    }
    numbers.push_back(-5000);
    return numbers;
}

// Both ways getDuplicate can search: with its table, and when no memory for
// one could be had.
class GetDuplicateTest : public ::testing::TestWithParam<bool> {
  protected:
    void TearDown() override
    {
        refuseNothrowArrays = false;
    }
};

TEST_P(GetDuplicateTest, findsTheRepeatAmongAnySigned32BitValues)
{
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    const std::vector<DuplicateCase> cases = {
        {"inRange", {7, 3, 7}, 7},
        {"largestInRange", {99999, 0, 99999}, 99999},
        {"zero", {0, 0}, 0},
        {"none", {1, 2, 3}, -1},
        {"negative", {-5, 7, -5}, -5},
        {"minusOne", {3, -1, -1}, -1},
        {"least", {least, 3, least}, least},
        {"most", {most, most}, most},
        {"justAboveRange", {100000, 4, 100000}, 100000},
        {"firstToRepeatWinsOutside", {-5, 2, -5, 2}, -5},
        {"firstToRepeatWinsInside", {2, -5, 2, -5}, 2},
        {"sameLowBitsAreNoRepeat", {5, 100005, -5, 65541, 5 - 65536, least + 5}, -1},
        {"manyOutsideThenRepeat", manyOutsideThenRepeat(), -5000},
    };
    refuseNothrowArrays = GetParam();
    refusedNothrowArrays = 0;
    for (const DuplicateCase& row : cases) {
        EXPECT_EQ(getDuplicate(row.numbers.data(), static_cast<std::uint32_t>(row.numbers.size())),
                  row.expected)
            << row.name;
    }
    EXPECT_EQ(getDuplicate(nullptr, 3), -1);
    EXPECT_EQ(refusedNothrowArrays > 0, GetParam()) << "the allocator seam was not reached";
}

INSTANTIATE_TEST_SUITE_P(Memory, GetDuplicateTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? "withoutMemory" : "withMemory";
                         });

} // namespace
