/*
 * Turns notes of skipped files into text lines and back, and works out which notes the next record
 * holds. readPassedOver loads a bounded record from a descriptor and hands it to parsePassedOver;
 * nextRecord merges old and new notes and sorts them through inRecordOrder; writePassedOver
 * formats the result and syncs it. No state is kept between calls, so reading and writing both
 * move the descriptor back to the start first.
 */
#include "passed_over.h"

#include "descriptor_io.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// value is overwritten even when this returns false, so it counts only on true. For an unsigned
// type from_chars takes no sign or leading space, and stop == end refuses trailing characters, as
// in "12x". The cast back catches a number too wide for Number: in 32 bits 4294967296 would become
// 0, which differs from what was read.
template <typename Number> bool parseNumber(std::string_view text, Number& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    std::uintmax_t read = 0;
    const auto [stop, error] = std::from_chars(begin, end, read);
    value = static_cast<Number>(read);
    return error == std::errc{} && stop == end && !text.empty() &&
           static_cast<std::uintmax_t>(value) == read;
}

} // namespace

std::string formatPassedOver(const std::vector<PassedOver>& files)
{
    std::string text;
    for (const PassedOver& file : files) {
        text +=
            file.name + ' ' + std::to_string(file.device) + ' ' + std::to_string(file.inode) + '\n';
    }
    return text;
}

std::vector<PassedOver> parsePassedOver(std::string_view text)
{
    std::vector<PassedOver> files;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            break; // a last line cut short
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // For "a 5 77", first is 1 and second is 3, which gives name "a", device 5 and inode 77; a
        // third space would make the inode fail to parse.
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first == std::string_view::npos ? 0 : first + 1);
        PassedOver file;
        if (first == 0 || first == std::string_view::npos || second == std::string_view::npos ||
            !parseNumber(line.substr(first + 1, second - first - 1), file.device) ||
            !parseNumber(line.substr(second + 1), file.inode)) {
            continue;
        }
        file.name = line.substr(0, first);
        files.push_back(std::move(file));
    }
    return files;
}

bool isPassedOver(const std::vector<PassedOver>& files, const PassedOver& file)
{
    return std::ranges::find(files, file) != files.end();
}

std::vector<PassedOver> inRecordOrder(std::vector<PassedOver> record)
{
    // Each field that operator== compares takes part, so records with the same notes end up
    // identical whatever order they came in.
    std::ranges::sort(record, [](const PassedOver& a, const PassedOver& b) {
        return std::tie(a.name, a.device, a.inode) < std::tie(b.name, b.device, b.inode);
    });
    return record;
}

std::vector<PassedOver> nextRecord(const std::vector<PassedOver>& record,
                                   std::vector<PassedOver> stillNoted,
                                   const std::vector<PassedOver>& passedNow,
                                   const std::vector<std::string>& listed, bool listedWhole)
{
    std::vector<PassedOver> next = std::move(stillNoted);
    next.insert(next.end(), passedNow.begin(), passedNow.end());
    // Old notes come last and only fill the room left: the limit never trims stillNoted or
    // passedNow. The binary search relies on listed being sorted.
    for (const PassedOver& file : record) {
        if (!listedWhole && next.size() < kMostPassedOverNotes &&
            !std::ranges::binary_search(listed, file.name)) {
            next.push_back(file);
        }
    }
    return inRecordOrder(std::move(next));
}

std::optional<std::vector<PassedOver>> readPassedOver(int fd)
{
    if (fd < 0) {
        return std::vector<PassedOver>{};
    }
    struct stat info = {};
    std::string text;
    if (::fstat(fd, &info) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    // A record longer than any a save writes is not read in part.
    if (!S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > kMostPassedOverBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    if (!readAll(fd, info.st_size, kMostPassedOverBytes, text)) {
        return std::nullopt;
    }
    return parsePassedOver(text);
}

// Written over the old record, then cut to its length: a game killed between
// the two leaves the new lines with the old one's tail after them, which holds
// more names passed over, never fewer.
bool writePassedOver(int fd, const std::vector<PassedOver>& files)
{
    const std::string text = formatPassedOver(files);
    // Each step runs only if the one before it succeeded, so a failed write never leads to the
    // cut; fsync comes last to cover both the text and the new length.
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, text) &&
           ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
}
