// Reading the player's numbers from a stream, and printing the number list.
#include "console.h"

#include "support/captured_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kPrompt = "Zahl: ";

// The output is that of the first read alone; of the second one just the value is kept.
struct Dialogue {
    std::string output;
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> second;
};

// Two readNumber calls on one stream, so a test also sees what the first one
// left behind for the next.
Dialogue converse(const std::string& input)
{
    Dialogue dialogue;
    std::string copy = input; // fmemopen wants a buffer it may call its own
    // The size leaves out the string's closing null, so the stream ends right after the last input
    // byte and a null byte inside the input still arrives.
    std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
    if (in == nullptr) {
        ADD_FAILURE() << "no memory stream";
        return dialogue;
    }
    CapturedStream out;
    dialogue.first = readNumber(in, out.stream(), kPrompt);
    // Taken between the two reads, or the prompt of the second one would be counted with those of
    // the first.
    dialogue.output = out.text();
    dialogue.second = readNumber(in, out.stream(), kPrompt);
    std::fclose(in);
    return dialogue;
}

std::string prompts(int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += kPrompt;
    }
    return text;
}

// One row of the table below. An empty value means the input ended before a number came; an empty
// next means the first read left no further number behind.
struct ReadCase {
    const char* name;
    std::string input;
    std::optional<std::uint32_t> value;
    int promptsShown;
    std::optional<std::uint32_t> next; // what a second read then gives
};

// GoogleTest finds this overload by the row's type and prints the short name in place of the
// fields, which keeps a line of three million letters out of its messages.
void PrintTo(const ReadCase& row, std::ostream* out)
{
    *out << row.name;
}

class ReadNumberTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumberTest, readsAsThePlayerMeantIt)
{
    const ReadCase& row = GetParam();
    const Dialogue dialogue = converse(row.input);
    EXPECT_EQ(dialogue.first, row.value);
    EXPECT_EQ(dialogue.output, prompts(row.promptsShown));
    EXPECT_EQ(dialogue.second, row.next);
}

// 3 << 20 is 3145728 letters in a single line: however it is read, it is one bad answer and may
// bring one repeated prompt, not several.
const std::string kLongJunkLine = std::string(3 << 20, 'x') + "\n";

// A refused line costs one more prompt: "abc\n7\n" shows two. The rest of an accepted line is
// dropped, so after "12 abc\n99\n" the second read gives 99. "abc" without a line end shows one
// prompt, as the input is over, while "abc\n" shows a second before the end is found. Strings with
// null bytes need their length spelled out (8 and 6), or they would be cut at the first one.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadNumberTest,
    ::testing::Values(
        ReadCase{"lettersThenNumber", "abc\n7\n", 7, 2, std::nullopt},
        ReadCase{"textAfterTheNumberIsDropped", "12 abc\n99\n", 12, 1, 99},
        ReadCase{"lettersRightAfterTheNumber", "12abc\n", 12, 1, std::nullopt},
        ReadCase{"leadingBlanksAndTabs", " \t  42\n", 42, 1, std::nullopt},
        ReadCase{"everyBlankScanfSkips", " \t\v\f\r\n42\n", 42, 1, std::nullopt},
        ReadCase{"controlsBesideTheBlanksAreNone", "\b7\n\x0e 7\n\x1f 7\n6\n", 6, 4, std::nullopt},
        ReadCase{"slashAndColonAreNoDigits", "12:3\n45/6\n", 12, 1, 45},
        ReadCase{"emptyLinesDoNotRepeatThePrompt", "\n\n\n5\n", 5, 1, std::nullopt},
        ReadCase{"plusSign", "+7\n", 7, 1, std::nullopt},
        ReadCase{"loneSign", "+\n4\n", 4, 2, std::nullopt},
        ReadCase{"negativeIsUnreadable", "-5\n8\n", 8, 2, std::nullopt},
        ReadCase{"minusZeroIsUnreadable", "-0\n8\n", 8, 2, std::nullopt},
        ReadCase{"signApartFromDigits", "- 5\n4\n", 4, 2, std::nullopt},
        ReadCase{"largest", "4294967295\n", 4294967295U, 1, std::nullopt},
        ReadCase{"oneTooLarge", "4294967296\n9\n", 9, 2, std::nullopt},
        ReadCase{"farTooLarge", "99999999999999999999999999999\n1\n", 1, 2, std::nullopt},
        ReadCase{"leadingZeros", "0000000000000000000042\n", 42, 1, std::nullopt},
        ReadCase{"zero", "0\n", 0, 1, std::nullopt},
        ReadCase{"nulBytesInALine", std::string("\0\0abc\n3\n", 8), 3, 2, std::nullopt},
        ReadCase{"nulAfterTheNumber", std::string("7\0x\n6\n", 6), 7, 1, 6},
        ReadCase{"hugeJunkLine", kLongJunkLine + "6\n", 6, 2, std::nullopt},
        ReadCase{"crlfLineEnds", "7\r\n8\r\n", 7, 1, 8},
        ReadCase{"numberAtEndWithoutLineEnd", "7", 7, 1, std::nullopt},
        ReadCase{"emptyInput", "", std::nullopt, 1, std::nullopt},
        ReadCase{"onlyBlankLines", "  \n \n", std::nullopt, 1, std::nullopt},
        ReadCase{"junkThenEnd", "abc", std::nullopt, 1, std::nullopt},
        ReadCase{"junkLineThenEnd", "abc\n", std::nullopt, 2, std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return row.param.name; });

TEST(ReadNumber, givesNothingWhenReadingFails)
{
    // Reading a folder as a stream fails on the first character.
    std::FILE* in = std::fopen(".", "r");
    ASSERT_NE(in, nullptr);
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(readNumber(in, out, kPrompt), std::nullopt);
    // The empty result is the same at the end of the input and after a failed read; the error flag
    // left on the stream is what tells them apart.
    EXPECT_TRUE(std::ferror(in));
    std::fclose(out);
    std::fclose(in);
}

struct ListCase {
    const char* name;
    std::vector<std::int32_t> numbers;
    std::string expected;
};

void PrintTo(const ListCase& row, std::ostream* out)
{
    *out << row.name;
}

class WriteNumbersTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(WriteNumbersTest, printsEachInAFiveWideColumn)
{
    CapturedStream out;
    // An empty vector may have no storage; the list must still be non-null.
    const std::vector<std::int32_t>& numbers = GetParam().numbers;
    const std::int32_t none = 0;
    writeNumbers(out.stream(), numbers.empty() ? &none : numbers.data(),
                 static_cast<std::uint32_t>(numbers.size()));
    EXPECT_EQ(out.text(), GetParam().expected);
}

// Each number takes a blank and then at least five places: 5 becomes five blanks and the digit, -3
// four blanks and two characters. 123456 needs six places and is printed whole, with the blank
// still keeping it apart from its neighbour.
INSTANTIATE_TEST_SUITE_P(
    Lists, WriteNumbersTest,
    ::testing::Values(ListCase{"positiveAndNegative", {5, -3}, "Numbers:     5    -3\n"},
                      ListCase{"noEntries", {}, "Numbers:\n"},
                      ListCase{"wideValuesPrintedWhole",
                               {12345, 123456, -12345},
                               "Numbers: 12345 123456 -12345\n"}),
    [](const ::testing::TestParamInfo<ListCase>& row) { return row.param.name; });

// The count of 5 claims entries, yet the null pointer decides: not even the heading or the line
// end is printed.
TEST(WriteNumbers, printsNothingForANullArray)
{
    CapturedStream out;
    writeNumbers(out.stream(), nullptr, 5);
    EXPECT_EQ(out.text(), "");
}

} // namespace
