#include "write_trust.h"

#include <acl/libacl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What one file's rights say of who may do what needs is asked of it (write,
// and for a folder search too), class by class as the kernel checks them:
// the owner, then a named user's entry, then the groups (the owning one and
// the named ones: any that grants is enough), then others. Named entries and
// the owning group count under the mask.
struct Rights {
    uid_t owner = 0;
    std::vector<std::pair<uid_t, bool>> users;
    std::vector<std::pair<gid_t, bool>> groups;
    bool others = false;
};

bool grants(acl_entry_t entry, bool needsSearch)
{
    acl_permset_t permissions = nullptr;
    return acl_get_permset(entry, &permissions) == 0 && acl_get_perm(permissions, ACL_WRITE) == 1 &&
           (!needsSearch || acl_get_perm(permissions, ACL_EXECUTE) == 1);
}

id_t qualifierOf(acl_entry_t entry)
{
    id_t qualified = static_cast<id_t>(-1);
    auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
    if (qualifier != nullptr) {
        qualified = *qualifier;
        acl_free(qualifier);
    }
    return qualified;
}

Rights rightsOfAcl(acl_t acl, const struct stat& info, bool needsSearch)
{
    Rights rights;
    rights.owner = info.st_uid;
    bool mask = true;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0) {
            continue;
        }
        const bool granted = grants(entry, needsSearch);
        if (tag == ACL_USER) {
            rights.users.emplace_back(qualifierOf(entry), granted);
        } else if (tag == ACL_GROUP_OBJ) {
            rights.groups.emplace_back(info.st_gid, granted);
        } else if (tag == ACL_GROUP) {
            rights.groups.emplace_back(qualifierOf(entry), granted);
        } else if (tag == ACL_MASK) {
            mask = granted;
        } else if (tag == ACL_OTHER) {
            rights.others = granted;
        }
    }
    if (!mask) {
        for (auto& user : rights.users) {
            user.second = false;
        }
        for (auto& group : rights.groups) {
            group.second = false;
        }
    }
    return rights;
}

Rights rightsOfBits(const struct stat& info, bool needsSearch)
{
    const auto may = [&](mode_t write, mode_t search) {
        return (info.st_mode & write) != 0 && (!needsSearch || (info.st_mode & search) != 0);
    };
    Rights rights;
    rights.owner = info.st_uid;
    rights.groups.emplace_back(info.st_gid, may(S_IWGRP, S_IXGRP));
    rights.others = may(S_IWOTH, S_IXOTH);
    return rights;
}

// The ACL of what fd holds, read through the descriptor (an O_PATH one
// through /proc); null if it has none that can be read.
acl_t aclOf(int fd)
{
    if (fd == AT_FDCWD) {
        return acl_get_file(".", ACL_TYPE_ACCESS);
    }
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr) {
        acl = acl_get_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), ACL_TYPE_ACCESS);
    }
    return acl;
}

std::optional<Rights> rightsOf(int fd, const struct stat& info, bool needsSearch)
{
    // Freed however the reading ends: running out of memory throws.
    const std::unique_ptr<std::remove_pointer_t<acl_t>, decltype(&acl_free)> acl(aclOf(fd),
                                                                                 &acl_free);
    if (!acl) {
        return std::nullopt;
    }
    return acl_equiv_mode(acl.get(), nullptr) == 0 ? rightsOfBits(info, needsSearch)
                                                   : rightsOfAcl(acl.get(), info, needsSearch);
}

// The entry for id among entries: none, or whether it grants.
template <typename Id>
std::optional<bool> entryFor(const std::vector<std::pair<Id, bool>>& entries, Id id)
{
    const auto found = std::ranges::find(entries, id, &std::pair<Id, bool>::first);
    return found == entries.end() ? std::nullopt : std::optional<bool>(found->second);
}

bool grantsAll(const Rights& rights)
{
    const auto granted = [](const auto& entry) { return entry.second; };
    return rights.others && std::ranges::all_of(rights.users, granted) &&
           std::ranges::all_of(rights.groups, granted);
}

// Whether everyone the folder lets create files may write the list too,
// whatever groups they are in: the owners of both are trusted anyway.
bool letsInOnlyWriters(const Rights& folder, const Rights& list)
{
    if (grantsAll(list)) {
        return true;
    }
    const std::optional<bool> yes(true);
    const std::optional<bool> no(false);
    const bool folderLetsInByGroup =
        std::ranges::any_of(folder.groups, [](const auto& group) { return group.second; });
    const auto trustedAnyway = [&](uid_t user) {
        return user == list.owner || user == folder.owner;
    };
    // One the folder names may make files: the list must name them as a writer.
    const auto namedMayWrite = [&](const auto& named) {
        return !named.second || trustedAnyway(named.first) ||
               entryFor(list.users, named.first) == yes;
    };
    // A member of a group the folder lets in may write the list if that group may...
    const auto groupMayWrite = [&](const auto& group) {
        return !group.second || entryFor(list.groups, group.first) == yes;
    };
    // ...unless the list names them as one who may not: then the folder must
    // name them too and keep them out, or let nobody in by a group.
    const auto readerKeptOut = [&](const auto& named) {
        const std::optional<bool> inFolder = entryFor(folder.users, named.first);
        return named.second || trustedAnyway(named.first) || inFolder == no ||
               (!folderLetsInByGroup && inFolder != yes);
    };
    return !folder.others && std::ranges::all_of(folder.users, namedMayWrite) &&
           std::ranges::all_of(folder.groups, groupMayWrite) &&
           std::ranges::all_of(list.users, readerKeptOut);
}

} // namespace

WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list)
{
    WriteTrust trust;
    trust.player = ::geteuid();
    struct stat folderInfo = {};
    if (::fstatat(folder, "", &folderInfo, AT_EMPTY_PATH) != 0) {
        trust.folderOwner = 0;
        return trust;
    }
    trust.folderOwner = folderInfo.st_uid;
    if (list == nullptr || listFd < 0) {
        return trust;
    }
    trust.listOwner = list->st_uid;
    // In a sticky folder nobody but the list's owner, the folder's and root
    // may replace the list, so its owner stays who it is.
    trust.listOwnerStays = (folderInfo.st_mode & S_ISVTX) != 0;
    const std::optional<Rights> ofFolder = rightsOf(folder, folderInfo, true);
    const std::optional<Rights> ofList = rightsOf(listFd, *list, false);
    trust.everyone = ofFolder && ofList && letsInOnlyWriters(*ofFolder, *ofList);
    return trust;
}

bool trusts(const WriteTrust& trust, uid_t maker)
{
    return trust.everyone || maker == trust.player || maker == 0 || maker == trust.folderOwner ||
           trust.listOwner == maker;
}

bool everyWriterTrustsThePlayer(const WriteTrust& trust)
{
    // Whoever replaces the list next becomes its owner, where the folder lets
    // them: being its owner now then promises nothing.
    return trust.everyone || trust.player == 0 || trust.player == trust.folderOwner ||
           (trust.listOwnerStays && trust.listOwner == trust.player);
}
