// The highscore file format on arbitrary bytes, in memory. A refused text
// names a line within it and yields no entries; an accepted one yields at
// most a full list, formats to a text that reads back to the same entries
// (seconds bit for bit), and formats again to the very same bytes.
#include "highscore_format.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// A fixed moment, so that a finding replays the same way on any day.
constexpr std::int64_t kNow = 1798761600; // 2027-01-01T00:00:00Z

bool sameEntries(const std::vector<Highscore>& a, const std::vector<Highscore>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Highscore& x, const Highscore& y) {
                          return x.name == y.name && x.points == y.points &&
                                 std::bit_cast<std::uint64_t>(x.seconds) ==
                                     std::bit_cast<std::uint64_t>(y.seconds) &&
                                 x.count == y.count && x.playedAt == y.playedAt;
                      });
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stdout, "highscore_file_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedHighscores parsed = parseHighscoreFile(text, kNow);
    if (parsed.problem) {
        check(parsed.entries.empty(), "a refused text yielded entries");
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        check(parsed.problem->line >= 1 && parsed.problem->line <= lines + 1,
              "a refusal names a line the text does not have");
        check(!parsed.problem->what.empty(), "a refusal says nothing");
        return 0;
    }
    check(parsed.entries.size() <= kHighscoreListSize, "more entries than the list holds");
    const std::string formatted = formatHighscoreFile(parsed.entries);
    check(formatted.size() <= kMaxHighscoreFile, "a formatted list is longer than a file may be");
    const ParsedHighscores again = parseHighscoreFile(formatted, kNow);
    check(!again.problem, "a formatted list was refused");
    check(sameEntries(again.entries, parsed.entries), "a formatted list read back different");
    check(formatHighscoreFile(again.entries) == formatted, "formatting twice gave other bytes");
    return 0;
}
