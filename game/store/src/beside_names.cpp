/*
 * Builds the dot-prefixed names of the files kept beside a list, and finds such files again in its
 * folder. The prefix functions serve both directions: randomName appends a suffix to the prefix it
 * is given, and namesBeside sorts folder entries into kinds by the same prefixes, through
 * hasRandomSuffix. Both directions share the suffix length and alphabet, so changing the length or
 * dropping a character hides files already on disk from the scan.
 */
#include "beside_names.h"

#include "file_descriptor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// For the prefix ".best.tmp." the name ".best.tmp.aB3xY9" passes; ".best.tmp.aB3xY" is too short
// and ".best.tmp.aB3-Y9" holds a character outside the alphabet.
bool hasRandomSuffix(std::string_view name, const std::string& prefix)
{
    if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    return name.find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

} // namespace

std::string lockName(const std::string& list)
{
    return "." + list + ".lock";
}
std::string temporaryPrefix(const std::string& list)
{
    return "." + list + ".tmp.";
}
std::string pendingPrefix(const std::string& list)
{
    return "." + list + ".pending.";
}
std::string newFilePrefix(const std::string& list)
{
    return "." + list + ".new.";
}

std::string randomName(const std::string& prefix)
{
    std::array<unsigned char, kRandomLength> random{};
    if (::getentropy(random.data(), random.size()) != 0) {
        return {};
    }
    std::string name = prefix;
    for (const unsigned char byte : random) {
        // The remainder keeps the index within the 62 characters: a byte of 200 gives 14, the
        // letter o.
        name += kRandomAlphabet[byte % kRandomAlphabet.size()];
    }
    return name;
}

NamesBeside namesBeside(int folder, const std::string& list)
{
    NamesBeside names;
    // getdents64 itself: a listing costs its open, its reads and its close,
    // which a load pays on every game.
    const FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) {
        return names;
    }
    const std::string temporary = temporaryPrefix(list);
    const std::string pending = pendingPrefix(list);
    const std::string unplaced = newFilePrefix(list);
    std::array<char, 32768> buffer{};
    for (;;) {
        const ssize_t got = ::getdents64(listing.fd, buffer.data(), buffer.size());
        // 0 is the end of the folder, a negative result an error; either way the names found so
        // far are returned.
        if (got <= 0) {
            break;
        }
        // Each record read field by field: the buffer holds them unaligned to any type.
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            unsigned short length = 0;
            std::memcpy(&length, buffer.data() + at + offsetof(struct dirent64, d_reclen),
                        sizeof length);
            // The view ends at the terminating NUL, so padding in the record cannot upset the
            // exact length test.
            const std::string_view name(buffer.data() + at + offsetof(struct dirent64, d_name));
            if (hasRandomSuffix(name, pending)) {
                names.pending.emplace_back(name);
            } else if (hasRandomSuffix(name, temporary)) {
                if (names.temporary.size() < kMostLeftoverNames) {
                    names.temporary.emplace_back(name);
                }
            } else if (hasRandomSuffix(name, unplaced)) {
                if (names.unplaced.size() < kMostLeftoverNames) {
                    names.unplaced.emplace_back(name);
                }
            }
            // A record of length 0 would repeat for ever; stepping by got ends this batch instead.
            at += length == 0 ? static_cast<std::size_t>(got) : length;
        }
    }
    // The folder yields its entries in no promised order.
    std::sort(names.pending.begin(), names.pending.end());
    return names;
}
