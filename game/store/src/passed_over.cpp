#include "passed_over.h"

#include "descriptor_io.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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

std::vector<PassedOver> readPassedOver(int fd)
{
    struct stat info = {};
    std::string text;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::lseek(fd, 0, SEEK_SET) != 0 || !readAll(fd, info.st_size, kMostPassedOverBytes, text)) {
        return {};
    }
    return parsePassedOver(text);
}

bool writePassedOver(int fd, const std::vector<PassedOver>& files)
{
    const std::string text = formatPassedOver(files);
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, text) &&
           ::fsync(fd) == 0;
}
