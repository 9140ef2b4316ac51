#include "write_trust.h"

#include <acl/libacl.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Who may do what needs is asked of one file: the owner (if its class may),
// the named users and the groups (owning and named, under the mask), others.
struct Writers {
    std::optional<uid_t> owner;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    bool others = false;
};

bool grants(acl_entry_t entry, bool needsSearch)
{
    acl_permset_t permissions = nullptr;
    return acl_get_permset(entry, &permissions) == 0 && acl_get_perm(permissions, ACL_WRITE) == 1 &&
           (!needsSearch || acl_get_perm(permissions, ACL_EXECUTE) == 1);
}

// The writers an ACL names, for a file owned by info's owner and group.
Writers writersOfAcl(acl_t acl, const struct stat& info, bool needsSearch)
{
    Writers writers;
    bool mask = true;
    bool owningGroup = false;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0) {
            continue;
        }
        const bool granted = grants(entry, needsSearch);
        id_t qualified = static_cast<id_t>(-1);
        if (tag == ACL_USER || tag == ACL_GROUP) {
            auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
            if (qualifier != nullptr) {
                qualified = *qualifier;
                acl_free(qualifier);
            }
        }
        if (tag == ACL_USER_OBJ && granted) {
            writers.owner = info.st_uid;
        } else if (tag == ACL_USER && granted) {
            users.push_back(qualified);
        } else if (tag == ACL_GROUP_OBJ) {
            owningGroup = granted;
        } else if (tag == ACL_GROUP && granted) {
            groups.push_back(qualified);
        } else if (tag == ACL_MASK) {
            mask = granted;
        } else if (tag == ACL_OTHER) {
            writers.others = granted;
        }
    }
    if (mask) {
        writers.users = std::move(users);
        writers.groups = std::move(groups);
        if (owningGroup) {
            writers.groups.push_back(info.st_gid);
        }
    }
    return writers;
}

Writers writersOfBits(const struct stat& info, bool needsSearch)
{
    const auto may = [&](mode_t write, mode_t search) {
        return (info.st_mode & write) != 0 && (!needsSearch || (info.st_mode & search) != 0);
    };
    Writers writers;
    if (may(S_IWUSR, S_IXUSR)) {
        writers.owner = info.st_uid;
    }
    if (may(S_IWGRP, S_IXGRP)) {
        writers.groups.push_back(info.st_gid);
    }
    writers.others = may(S_IWOTH, S_IXOTH);
    return writers;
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

std::optional<Writers> writersOf(int fd, const struct stat& info, bool needsSearch)
{
    const acl_t acl = aclOf(fd);
    if (acl == nullptr) {
        return std::nullopt;
    }
    Writers writers = acl_equiv_mode(acl, nullptr) == 0 ? writersOfBits(info, needsSearch)
                                                        : writersOfAcl(acl, info, needsSearch);
    acl_free(acl);
    return writers;
}

template <typename Id> bool contains(const std::vector<Id>& ids, Id id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether everyone the folder lets create files may write the list too.
bool letsInOnlyWriters(const Writers& folder, const Writers& list)
{
    if (list.others) {
        return true;
    }
    return !folder.others && std::ranges::all_of(folder.users, [&](uid_t user) {
        return contains(list.users, user) || list.owner == user;
    }) && std::ranges::all_of(folder.groups, [&](gid_t group) {
        return contains(list.groups, group);
    });
}

} // namespace

WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list)
{
    WriteTrust trust;
    trust.player = ::geteuid();
    struct stat folderInfo {};
    if (::fstatat(folder, "", &folderInfo, AT_EMPTY_PATH) != 0) {
        trust.folderOwner = 0;
        return trust;
    }
    trust.folderOwner = folderInfo.st_uid;
    if (list == nullptr || listFd < 0) {
        return trust;
    }
    trust.listOwner = list->st_uid;
    const std::optional<Writers> ofFolder = writersOf(folder, folderInfo, true);
    const std::optional<Writers> ofList = writersOf(listFd, *list, false);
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
    return trust.everyone || trust.player == 0 || trust.player == trust.folderOwner ||
           trust.listOwner == trust.player;
}
