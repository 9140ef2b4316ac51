// The lock's record of files passed over: its text both ways, and what it
// refuses to read.
#include "passed_over.h"

#include "beside_names.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(PassedOver, readsBackWhatItWrites)
{
    // The two rows cover both ends of the number range: 0 and 18446744073709551615, the largest
    // unsigned 64-bit value, have to survive the trip to text and back unchanged.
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

TEST(PassedOver, aRecordOfEveryNameASaveConsidersIsReadWhole)
{
    // The longest names of the set-aside form, each noted twice (its old file
    // and a new one under the same name), as many as a save reads.
    const std::string list(NAME_MAX - std::string_view("..pending.XXXXXX").size(), 'L');
    std::vector<PassedOver> files;
    for (std::size_t i = 0; i < kMostPendingNames; ++i) {
        // The name fills NAME_MAX exactly while the counter keeps six digits: with 255, the dot,
        // 239 times L, ".pending." (9) and 100000 + i (6) add up to 255.
        std::string name = "." + list + ".pending." + std::to_string(100000 + i);
        files.push_back({name, 18446744073709551615U, 18446744073709551614U});
        // The name is moved only here, after the line above has copied it; the other way round,
        // the first note would get an emptied name.
        files.push_back({std::move(name), 18446744073709551615U, i});
    }
    const int record = ::memfd_create("lock", MFD_CLOEXEC);
    ASSERT_GE(record, 0);
    ASSERT_TRUE(writePassedOver(record, files));
    // Nothing rewinds the descriptor between the write and this read, so the two functions
    // themselves must see to it that reading starts at the record's beginning.
    const std::optional<std::vector<PassedOver>> read = readPassedOver(record);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), files.size());
    EXPECT_TRUE(*read == files);
    ::close(record);
}

TEST(PassedOver, aRecordLongerThanAnySaveWritesIsNotReadInPart)
{
    // Read in part, its last whole lines would be all a save keeps.
    const int record = ::memfd_create("lock", MFD_CLOEXEC);
    ASSERT_GE(record, 0);
    const std::string line = ".highscores.txt.pending.AAAAAA 1 2\n";
    std::string text;
    // Stops at the first whole line past the limit, so the text is at most 35 bytes too long and
    // every line in it is well formed: length is the only ground for refusing it.
    while (text.size() <= kMostPassedOverBytes) {
        text += line;
    }
    ASSERT_EQ(::write(record, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(readPassedOver(record), std::nullopt);
    ::close(record);
}

struct NextRecord {
    // Becomes part of the test's name, so it may hold only letters and digits and must be unique
    // among the rows.
    const char* name;
    std::vector<PassedOver> record; // as read
    std::vector<PassedOver> stillNoted;
    std::vector<PassedOver> passedNow;
    std::vector<std::string> listed;
    // Decides what a name missing from listed means: gone if true, perhaps just not reached if
    // false, in which case its note stays.
    bool listedWhole;
    std::vector<PassedOver> next;
};

void PrintTo(const NextRecord& row, std::ostream* out)
{
    *out << row.name;
}

class NextRecordTest : public ::testing::TestWithParam<NextRecord> {};

TEST_P(NextRecordTest, keepsEveryNoteStillInForce)
{
    const NextRecord& row = GetParam();
    // Vectors compare element by element, so the order of the notes is checked along with their
    // content.
    EXPECT_EQ(nextRecord(row.record, row.stillNoted, row.passedNow, row.listed, row.listedWhole),
              row.next);
}

// kA and kAnew share a name and differ only in the last number, which makes them two files that
// had the same name one after the other.
const PassedOver kA{".highscores.txt.pending.AAAAAA", 1, 10};
const PassedOver kAnew{".highscores.txt.pending.AAAAAA", 1, 11};
const PassedOver kB{".highscores.txt.pending.BBBBBB", 1, 20};
const PassedOver kC{".highscores.txt.pending.CCCCCC", 1, 30};

// The first and last rows show both ways to lose a note: kA is absent from a whole listing, or its
// name is listed but kA is no longer in stillNoted. In the last row kC, unlisted in a partial
// listing, is kept.
INSTANTIATE_TEST_SUITE_P(
    Saves, NextRecordTest,
    ::testing::Values(
        NextRecord{"aNameGoneLosesItsNote", {kA, kB}, {kB}, {}, {kB.name}, true, {kB}},
        NextRecord{
            "aNewFileUnderANotedNameTakesItsNote", {kA}, {}, {kAnew}, {kA.name}, true, {kAnew}},
        NextRecord{"notesComeInOneOrder",
                   {},
                   {kC},
                   {kA, kB},
                   {kA.name, kB.name, kC.name},
                   true,
                   {kA, kB, kC}},
        NextRecord{"aNameNotListedKeepsItsNote",
                   {kA, kC},
                   {kA},
                   {kB},
                   {kA.name, kB.name},
                   false,
                   {kA, kB, kC}},
        NextRecord{"aNameListedUnderAnotherFileDoesNot",
                   {kA, kC},
                   {},
                   {kAnew},
                   {kA.name},
                   false,
                   {kAnew, kC}}),
    [](const ::testing::TestParamInfo<NextRecord>& row) { return row.param.name; });

struct BadLine {
    const char* name;
    const char* text;
};

TEST(PassedOver, leavesOutLinesNoSaveWrites)
{
    // Each row spoils one thing in an otherwise good line: tooLarge has one digit more than 64
    // bits can hold, and cutShort lacks only the newline that marks a line as complete.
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
