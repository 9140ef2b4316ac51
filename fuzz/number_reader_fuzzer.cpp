// The console number reader on arbitrary input. It must always end, read only
// what it was given, and give what a person reading the input line by line
// would expect: the number that starts a line, or the prompt again.
#include "console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kPrompt = "? ";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// What one line means to a reader: a number, nothing at all (blank), or junk.
enum class LineKind { number, blank, junk };

LineKind readLine(std::string_view line, std::uint32_t& value)
{
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
    if (at == line.size()) {
        return LineKind::blank;
    }
    if (line[at] == '-') {
        return LineKind::junk;
    }
    if (line[at] == '+') {
        ++at;
    }
    const std::size_t digits = at;
    std::uint64_t number = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        number = number * 10 + static_cast<std::uint64_t>(line[at] - '0');
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            return LineKind::junk;
        }
        ++at;
    }
    if (at == digits) {
        return LineKind::junk;
    }
    value = static_cast<std::uint32_t>(number);
    return LineKind::number;
}

struct Expected {
    std::vector<std::uint32_t> values;
    std::size_t prompts = 0;
};

// The reader's behaviour, told line by line: each read shows the prompt, skips
// blank lines, asks again after each junk line, and gives up at the end.
Expected expectedReads(std::string_view input)
{
    Expected expected;
    std::size_t at = 0;
    for (;;) {
        ++expected.prompts;
        for (;;) {
            if (at >= input.size()) {
                return expected;
            }
            const std::size_t end = input.find('\n', at);
            const std::string_view line =
                input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            const bool lineEnded = end != std::string_view::npos;
            at = lineEnded ? end + 1 : input.size();
            std::uint32_t value = 0;
            const LineKind kind = readLine(line, value);
            if (kind == LineKind::number) {
                expected.values.push_back(value);
                break;
            }
            if (kind == LineKind::junk) {
                if (!lineEnded) {
                    return expected;
                }
                ++expected.prompts;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A private copy, so reading one byte past the input is an overflow.
    std::vector<char> input(data, data + size);
    std::FILE* in = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(input.data(), size, "r");
    char* written = nullptr;
    std::size_t writtenSize = 0;
    std::FILE* out = open_memstream(&written, &writtenSize);
    if (in == nullptr || out == nullptr) {
        std::abort();
    }

    std::vector<std::uint32_t> values;
    while (const std::optional<std::uint32_t> value = readNumber(in, out, kPrompt)) {
        values.push_back(*value);
        if (values.size() > size) {
            std::abort(); // more numbers than bytes: the reader does not end
        }
    }
    std::fclose(in);
    std::fclose(out);
    const std::string output(written, writtenSize);
    std::free(written);

    const Expected expected = expectedReads(std::string_view(input.data(), size));
    std::string prompts;
    for (std::size_t i = 0; i < expected.prompts; ++i) {
        prompts += kPrompt;
    }
    if (values != expected.values || output != prompts) {
        std::abort();
    }
    return 0;
}
