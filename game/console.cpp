#include "console.h"

#include <cstdint>
#include <limits>

namespace {

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads up to the end of the current line without keeping any of it, so a
// line of any length or content costs no memory.
int dropRestOfLine(std::FILE* in, int c)
{
    while (c != '\n' && c != EOF) {
        c = std::getc(in);
    }
    return c;
}

} // namespace

std::optional<std::uint32_t> readNumber(std::FILE* in, std::FILE* out, const char* prompt)
{
    for (;;) {
        std::fputs(prompt, out);
        std::fflush(out);

        int c = std::getc(in);
        while (isSpace(c)) {
            c = std::getc(in);
        }
        if (c == EOF) {
            return std::nullopt;
        }

        // A sign is accepted as "%u" accepts it, but a negative number is
        // refused rather than wrapped round to a huge positive one.
        const bool negative = c == '-';
        if (c == '+' || c == '-') {
            c = std::getc(in);
        }
        bool sawDigit = false;
        bool tooLarge = false;
        std::uint64_t value = 0;
        while (isDigit(c)) {
            sawDigit = true;
            if (!tooLarge) {
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                tooLarge = value > std::numeric_limits<std::uint32_t>::max();
            }
            c = std::getc(in);
        }
        c = dropRestOfLine(in, c);

        if (sawDigit && !negative && !tooLarge) {
            return static_cast<std::uint32_t>(value);
        }
        if (c == EOF) {
            return std::nullopt;
        }
    }
}

std::optional<std::uint32_t> inputNumber(const char* prompt)
{
    return readNumber(stdin, stdout, prompt);
}

void writeNumbers(std::FILE* out, const std::int32_t* numbers, std::uint32_t count)
{
    if (numbers == nullptr) {
        return;
    }
    std::fputs("Numbers:", out);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::fprintf(out, " %5d", numbers[i]);
    }
    std::fputs("\n", out);
    // The stopwatch starts next: the player must already see the list.
    std::fflush(out);
}

void showNumbers(const std::int32_t* numbers, std::uint32_t count)
{
    writeNumbers(stdout, numbers, count);
}
