/*
 * Answers from the book where it can and asks the system only about a user not yet in it, so
 * repeated questions get the same groups.
 */
#include "user_groups.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::vector<gid_t> lookUp(uid_t user)
{
    struct passwd entry = {};
    struct passwd* found = nullptr;
    std::string buffer(4096, '\0');
    int error = 0;
    // ERANGE means the entry did not fit: the buffer doubles from 4096 bytes to at most 1 MiB, and
    // a user whose entry needs more gets no groups.
    while ((error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) {
        return {};
    }
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // count is now how many there are; glibc asks again with room for them.
        if (count <= static_cast<int>(groups.size()) || count > 65536) {
            // Retrying with no larger count could loop forever, so the primary group stands alone.
            return {found->pw_gid};
        }
        groups.resize(static_cast<std::size_t>(count));
    }
}

} // namespace

std::span<const gid_t> groupsOf(GroupBook& book, uid_t user)
{
    auto known = std::ranges::find(book.known, user, &UserGroups::user);
    if (known == book.known.end()) {
        // An empty result is stored too, so an unknown user is not looked up again.
        book.known.push_back({user, lookUp(user)});
        known = book.known.end() - 1;
    }
    return known->groups;
}

std::vector<UserGroups> groupsOfAll(GroupBook& book, std::span<const uid_t> users)
{
    std::vector<UserGroups> all;
    for (const uid_t user : users) {
        const std::span<const gid_t> groups = groupsOf(book, user);
        // Copied, as the span only views what book holds.
        all.push_back({user, {groups.begin(), groups.end()}});
    }
    return all;
}
