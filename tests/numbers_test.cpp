// The number list: one repeat among distinct values, in range, found again.
#include "numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

// This executable is linked with the nothrow array new wrapped, so a test can
// take away the memory getDuplicate asks for. Its mangled name spells the
// size_t it takes: unsigned long (m) on 64-bit machines, unsigned int (j) on
// 32-bit ones; CMake wraps the same one.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's --wrap names
#if SIZE_MAX == UINT32_MAX
#define NOTHROW_ARRAY_NEW(prefix) prefix##_ZnajRKSt9nothrow_t
#else
#define NOTHROW_ARRAY_NEW(prefix) prefix##_ZnamRKSt9nothrow_t
#endif
extern "C" void* NOTHROW_ARRAY_NEW(__real_)(std::size_t size, const std::nothrow_t& tag) noexcept;

namespace {
// The wrapper can reach nothing but global state.
bool refuseNothrowArrays = false; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int refusedNothrowArrays = 0;     // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

extern "C" void* NOTHROW_ARRAY_NEW(__wrap_)(std::size_t size, const std::nothrow_t& tag) noexcept
{
    if (refuseNothrowArrays) {
        ++refusedNothrowArrays;
        return nullptr;
    }
    return NOTHROW_ARRAY_NEW(__real_)(size, tag);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {
// Where the bytes of getrandom come from in this process.
enum class Entropy {
    system,          // the kernel, as in a game
    pattern,         // known bytes, all that is asked for at once
    patternInPieces, // known bytes, after one EINTR, at most 100 a call
    failing,         // none: ENOSYS, as under a filter that forbids the call
};
Entropy entropy = Entropy::system; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
unsigned patternSeed = 0;          // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::size_t patternGiven = 0;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool interrupted = false;          // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

// This executable's getrandom takes the place of the C library's for the
// code linked into it, so a test decides what the seed is made of.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags)
{
    switch (entropy) {
    case Entropy::system:
        return ::syscall(SYS_getrandom, buffer, length, flags);
    case Entropy::failing:
        errno = ENOSYS;
        return -1;
    case Entropy::patternInPieces:
        if (!interrupted) {
            interrupted = true;
            errno = EINTR;
            return -1;
        }
        length = std::min<std::size_t>(length, 100);
        break;
    case Entropy::pattern:
        break;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < length; ++i, ++patternGiven) {
        bytes[i] = static_cast<unsigned char>((patternGiven * 2654435761U + patternSeed) >> 11U);
    }
    return static_cast<ssize_t>(length);
}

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

// Keeps the text it is given and accepts any.
class KeepsText : public ::testing::MatcherInterface<const std::string&> {
  public:
    explicit KeepsText(std::string* kept) : kept_(kept) {}
    bool MatchAndExplain(const std::string& text,
                         ::testing::MatchResultListener* /*listener*/) const override
    {
        *kept_ = text;
        return true;
    }
    void DescribeTo(std::ostream* os) const override
    {
        *os << "any text";
    }

  private:
    std::string* kept_;
};

// Every list here is made by a process of its own, started afresh as a game
// is (a threadsafe death test runs the test program again), so that the
// seed is drawn for it; the list comes back on its standard error.
class SeedTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // 1000 numbers from a fresh process whose getrandom is source.
    static std::string listOfAFreshProcess(Entropy source, unsigned seed)
    {
        std::string list;
        EXPECT_EXIT(
            {
                entropy = source;
                patternSeed = seed;
                const std::unique_ptr<std::int32_t[]> numbers = createNumbers(1000);
                for (std::uint32_t i = 0; i < 1000; ++i) {
                    std::fprintf(stderr, " %d", numbers[i]);
                }
                std::fflush(stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::MakeMatcher(new KeepsText(&list)));
        return list;
    }
};

TEST_F(SeedTest, givesEveryGameItsOwnList)
{
    const std::string first = listOfAFreshProcess(Entropy::system, 0);
    const std::string second = listOfAFreshProcess(Entropy::system, 0);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first != second) << "two processes made the same list";
}

TEST_F(SeedTest, isMadeOfTheSystemsBytesAloneAndAllOfThem)
{
    // The same bytes give the same list in every process, so nothing else
    // (the clock, the process number) goes into the seed; bytes handed out
    // in pieces after an interruption give that list too, so the seed is
    // filled to its end; other bytes give another list.
    const std::string whole = listOfAFreshProcess(Entropy::pattern, 1);
    const std::string inPieces = listOfAFreshProcess(Entropy::patternInPieces, 1);
    const std::string other = listOfAFreshProcess(Entropy::pattern, 2);
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(inPieces == whole) << "the same bytes in pieces made another list";
    EXPECT_TRUE(other != whole) << "other bytes made the same list";
}

TEST_F(SeedTest, endsTheProcessWithItsReasonWhenTheSystemGivesNoBytes)
{
    EXPECT_EXIT(
        {
            entropy = Entropy::failing;
            const std::unique_ptr<std::int32_t[]> numbers = createNumbers(3);
            std::_Exit(numbers ? 0 : 1);
        },
        ::testing::KilledBySignal(SIGABRT),
        "^Das System liefert keine Zufallszahlen \\(Function not implemented\\); das Spiel "
        "endet.\n$");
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
