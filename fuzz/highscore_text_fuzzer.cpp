// The highscore text format on arbitrary bytes, in memory. A refused text
// names a line within it and yields no entries; an accepted one yields at
// most a full list of entries a game can make, best first, formats to a text
// that reads back to the same entries (seconds bit for bit), and formats
// again to the very same bytes.
#include "highscore_format.h"
#include "highscore_ranking.h"
#include "support/highscore_entries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stdout, "highscore_text_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedHighscores parsed = parseHighscoreText(text);
    if (parsed.problem) {
        check(parsed.entries.empty(), "a refused text yielded entries");
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        check(parsed.problem->line >= 1 && parsed.problem->line <= lines + 1,
              "a refusal names a line the text does not have");
        check(!parsed.problem->what.empty(), "a refusal says nothing");
        return 0;
    }
    check(parsed.entries.size() <= kHighscoreListSize, "more entries than the list holds");
    check(std::all_of(
              parsed.entries.begin(), parsed.entries.end(),
              [](const Highscore& entry) { return highscoreFlaw(entry) == HighscoreFlaw::none; }),
          "an accepted entry is one no game can make");
    check(std::is_sorted(parsed.entries.begin(), parsed.entries.end(), highscoreRanksBefore),
          "an accepted list is not best first");
    const std::string formatted = formatHighscoreText(parsed.entries);
    check(formatted.size() <= kMaxHighscoreTextBytes,
          "a formatted list is longer than a file may be");
    const ParsedHighscores again = parseHighscoreText(formatted);
    check(!again.problem, "a formatted list was refused");
    check(sameEntries(again.entries, parsed.entries), "a formatted list read back different");
    check(formatHighscoreText(again.entries) == formatted, "formatting twice gave other bytes");
    return 0;
}
