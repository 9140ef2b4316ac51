#include "file_rights.h"

#include "file_snapshot.h"
#include "user_groups.h"

#include <algorithm>
#include <vector>

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <unistd.h>

namespace {

// The rights access also for a named entry of id among named, as one it
// already has or a new one.
void keepAsNamed(std::vector<NamedAccess>& named, id_t id, const Access& access)
{
    const auto entry =
        std::ranges::find_if(named, [&](const NamedAccess& one) { return one.id == id; });
    if (entry != named.end()) {
        entry->access = access;
    } else {
        named.push_back({id, access});
    }
}

// A list shared by ACL that a player who could not give it back to its owner
// or its group replaced is the player's now, and the ACL's owner and owning
// group entries theirs: the old owner and group keep their rights as named
// entries, under the ACL's mask as the players it was shared with are. An old
// owner whom the rights give as much anyway (a member of a group it names,
// by the group database) gets no entry: she keeps her rights only as long as
// she is a member. False with errno if the ACL cannot be changed.
bool keepOldOwnersRights(int fd, const struct stat& old)
{
    FileSnapshot made;
    if (!snapshotOf(fd, true, made)) {
        return false;
    }
    Rights& rights = made.rights;
    const bool extended = !rights.users.empty() || !rights.groups.empty() || rights.mask;
    if (!extended || (rights.owner == old.st_uid && rights.group == old.st_gid)) {
        return true; // no ACL: the bits said the rights, and say them still
    }
    GroupBook book;
    if (rights.owner != old.st_uid &&
        !kernelGrants(rights, old.st_uid, groupsOf(book, old.st_uid), rights.ownerAccess)) {
        keepAsNamed(rights.users, old.st_uid, rights.ownerAccess);
    }
    if (rights.group != old.st_gid) {
        keepAsNamed(rights.groups, old.st_gid, rights.groupAccess);
    }
    return giveRights(fd, rights);
}

} // namespace

// The permissions come after, since a change of owner may clear some.
void carryOverOwner(int fd, uid_t owner, gid_t group)
{
    struct stat made = {};
    if (::fstat(fd, &made) == 0 && made.st_uid == owner && made.st_gid == group) {
        return;
    }
    if (::fchown(fd, owner, group) == 0) {
        return;
    }
    // Then the group alone, if the player belongs to it; failing that, the
    // new file is the player's, with the old permissions.
    const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), group);
    static_cast<void>(groupKept);
}

Step copyRights(int made, int modelFd, const struct stat& model)
{
    carryOverOwner(made, model.st_uid, model.st_gid);
    if (perm_copy_fd(nullptr, modelFd, nullptr, made, nullptr) != 0 ||
        !keepOldOwnersRights(made, model)) {
        return Step::rights;
    }
    if (attr_copy_fd(nullptr, modelFd, nullptr, made, nullptr, nullptr) != 0) {
        return Step::attributes;
    }
    return Step::done;
}
