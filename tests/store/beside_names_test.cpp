// The names beside a list, by kind: every entry set aside, and of the files
// killed games leave no more than a save clears at once.
#include "beside_names.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>

#include <fcntl.h>

namespace {

struct Planted {
    const char* name;
    std::size_t pending;
    std::size_t leftovers; // of each kind
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const Planted& row, std::ostream* out)
{
    *out << row.name;
}

class NamesBesideTest : public ::testing::TestWithParam<Planted> {};

TEST_P(NamesBesideTest, listEveryEntrySetAsideAndLeftoversUpToTheBound)
{
    const Planted& row = GetParam();
    const TemporaryFolder folder;
    // Counting from 100000 gives every suffix six characters, the length of a real one such as
    // Ab3xY9.
    for (std::size_t i = 0; i < row.leftovers; ++i) {
        writeFile(folder.path + "/.highscores.txt.tmp." + std::to_string(100000 + i), "");
        writeFile(folder.path + "/.highscores.txt.new." + std::to_string(100000 + i), "");
    }
    for (std::size_t i = 0; i < row.pending; ++i) {
        writeFile(folder.path + "/.highscores.txt.pending." + std::to_string(100000 + i), "");
    }
    // Neither of these two may be counted: the first has eight characters after the last dot, the
    // second a well-formed suffix but another list's name.
    writeFile(folder.path + "/.highscores.txt.pending.toolong1", "");
    writeFile(folder.path + "/.other.txt.pending.Ab3xY9", "");
    const FileDescriptor at(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    const NamesBeside names = namesBeside(at.fd, "highscores.txt");
    // No cap here: with kMostPendingNames + 1 planted, all of them must come back.
    EXPECT_EQ(names.pending.size(), row.pending);
    EXPECT_TRUE(std::is_sorted(names.pending.begin(), names.pending.end()));
    // Each kind has a bound of its own: 2 planted give 2, kMostLeftoverNames + 1 of both give
    // kMostLeftoverNames in each.
    EXPECT_EQ(names.temporary.size(), std::min(row.leftovers, kMostLeftoverNames));
    EXPECT_EQ(names.unplaced.size(), std::min(row.leftovers, kMostLeftoverNames));
}

// Row names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Folders, NamesBesideTest,
    ::testing::Values(Planted{"afewOfEach", 3, 2},
                      Planted{"moreEntriesThanASaveReads", kMostPendingNames + 1, 0},
                      Planted{"moreLeftoversThanASaveClears", 0, kMostLeftoverNames + 1}),
    [](const ::testing::TestParamInfo<Planted>& row) { return row.param.name; });

} // namespace
