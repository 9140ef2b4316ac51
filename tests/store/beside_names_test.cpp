// The names beside a list, by kind, and whether a listing saw them all.
#include "beside_names.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include <fcntl.h>

namespace {

// Plants one temporary file and a row's number of pending files in a fresh folder, then checks
// that the listing accounts for every pending name, kept or left out, and calls itself whole at
// the bound but not one past it.
struct Planted {
    const char* name;
    std::size_t pending;
    bool whole;
};

void PrintTo(const Planted& row, std::ostream* out)
{
    *out << row.name;
}

class NamesBesideTest : public ::testing::TestWithParam<Planted> {};

TEST_P(NamesBesideTest, sayWhetherTheListingSawEveryName)
{
    const Planted& row = GetParam();
    const TemporaryFolder folder;
    writeFile(folder.path + "/.highscores.txt.tmp.Ab3xY9", "");
    for (std::size_t i = 0; i < row.pending; ++i) {
        // Counting from 100000 keeps every suffix distinct and six digits long: i = 42 gives
        // 100042.
        writeFile(folder.path + "/.highscores.txt.pending." + std::to_string(100000 + i), "");
    }
    // An O_PATH descriptor only marks the folder and cannot be read itself, so the listing has to
    // open the folder again through it.
    const FileDescriptor at(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    const NamesBeside names = namesBeside(at.fd, "highscores.txt");
    EXPECT_EQ(names.pending.size() + names.pendingLeftOut, row.pending);
    EXPECT_EQ(names.temporary.size(), 1U);
    EXPECT_EQ(names.whole, row.whole) << "a save keeps the notes of names it did not see by this";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NamesBesideTest,
    ::testing::Values(Planted{"asManyAsASaveReads", kMostPendingNames, true},
                      Planted{"oneMoreThanASaveReads", kMostPendingNames + 1, false}),
    [](const ::testing::TestParamInfo<Planted>& row) { return row.param.name; });

} // namespace
