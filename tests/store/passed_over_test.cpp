// The lock's record of files passed over: its text both ways, and what it
// refuses to read.
#include "passed_over.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PassedOver, readsBackWhatItWrites)
{
    const std::vector<PassedOver> files = {
        {".highscores.txt.pending.AAAAAA", 2049, 12},
        {".highscores.txt.pending.b1C2d3", 0, 18446744073709551615U}};
    EXPECT_EQ(formatPassedOver(files), ".highscores.txt.pending.AAAAAA 2049 12\n"
                                       ".highscores.txt.pending.b1C2d3 0 18446744073709551615\n");
    EXPECT_EQ(parsePassedOver(formatPassedOver(files)), files);
    EXPECT_TRUE(isPassedOver(files, files.back()));
    EXPECT_FALSE(isPassedOver(files, {".highscores.txt.pending.AAAAAA", 2049, 13}))
        << "a new file under a name once used is judged afresh";
}

struct BadLine {
    const char* name;
    const char* text;
};

TEST(PassedOver, leavesOutLinesNoSaveWrites)
{
    const std::vector<BadLine> rows = {
        {"noInode", "x 1\n"},
        {"noName", " 1 2\n"},
        {"letters", "x 1 a\n"},
        {"aSign", "x -1 2\n"},
        {"tooLarge", "x 1 184467440737095516150\n"},
        {"cutShort", "x 1 2"},
        {"empty", "\n"},
    };
    for (const BadLine& row : rows) {
        EXPECT_EQ(parsePassedOver(row.text), std::vector<PassedOver>{}) << row.name;
    }
    EXPECT_EQ(parsePassedOver("x 1\ny 2 3\n"), (std::vector<PassedOver>{{"y", 2, 3}}))
        << "a bad line leaves the others";
}

} // namespace
