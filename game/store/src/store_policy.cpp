#include "store_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr Access kReadWrite{true, true, false};

bool covers(const Access& have, const Access& wanted)
{
    return (!wanted.read || have.read) && (!wanted.write || have.write) &&
           (!wanted.search || have.search);
}

Access under(const Access& access, const std::optional<Access>& mask)
{
    if (!mask) {
        return access;
    }
    return {access.read && mask->read, access.write && mask->write, access.search && mask->search};
}

Access accessOfBits(mode_t mode, mode_t read, mode_t write, mode_t search)
{
    return {(mode & read) != 0, (mode & write) != 0, (mode & search) != 0};
}

// Every user the kernel could tell apart by these rights: each uid they name
// and one they do not, each with every set of the groups they name. Beyond
// kMostGroups groups the sets are too many to try; then there are none.
constexpr std::size_t kMostGroups = 10;

struct UserClasses {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    bool tooMany = false;
};

UserClasses classesOf(std::initializer_list<const Rights*> all)
{
    UserClasses classes;
    const auto addUser = [&](uid_t user) {
        if (user != 0 && std::ranges::find(classes.users, user) == classes.users.end()) {
            classes.users.push_back(user);
        }
    };
    const auto addGroup = [&](gid_t group) {
        if (std::ranges::find(classes.groups, group) == classes.groups.end()) {
            classes.groups.push_back(group);
        }
    };
    for (const Rights* rights : all) {
        addUser(rights->owner);
        addGroup(rights->group);
        for (const NamedAccess& named : rights->users) {
            addUser(static_cast<uid_t>(named.id));
        }
        for (const NamedAccess& named : rights->groups) {
            addGroup(static_cast<gid_t>(named.id));
        }
    }
    // Someone none of them names.
    uid_t stranger = 1;
    while (std::ranges::find(classes.users, stranger) != classes.users.end()) {
        ++stranger;
    }
    classes.users.push_back(stranger);
    classes.tooMany = classes.groups.size() > kMostGroups;
    return classes;
}

// Whether holds(user, groups) for every user of the classes.
template <typename Holds> bool forEveryUser(const UserClasses& classes, Holds holds)
{
    if (classes.tooMany) {
        return false;
    }
    std::vector<gid_t> groups;
    const std::uint32_t sets = std::uint32_t{1} << classes.groups.size();
    for (const uid_t user : classes.users) {
        for (std::uint32_t set = 0; set < sets; ++set) {
            groups.clear();
            for (std::size_t at = 0; at < classes.groups.size(); ++at) {
                if ((set & (std::uint32_t{1} << at)) != 0) {
                    groups.push_back(classes.groups[at]);
                }
            }
            if (!holds(user, std::span<const gid_t>(groups))) {
                return false;
            }
        }
    }
    return true;
}

const NamedAccess* namedIn(const std::vector<NamedAccess>& entries, id_t id)
{
    const auto found = std::ranges::find(entries, id, &NamedAccess::id);
    return found == entries.end() ? nullptr : &*found;
}

} // namespace

Rights rightsOfMode(mode_t mode, uid_t owner, gid_t group)
{
    Rights rights;
    rights.owner = owner;
    rights.group = group;
    rights.ownerAccess = accessOfBits(mode, S_IRUSR, S_IWUSR, S_IXUSR);
    rights.groupAccess = accessOfBits(mode, S_IRGRP, S_IWGRP, S_IXGRP);
    rights.otherAccess = accessOfBits(mode, S_IROTH, S_IWOTH, S_IXOTH);
    return rights;
}

bool kernelGrants(const Rights& rights, uid_t user, std::span<const gid_t> groups, Access wanted)
{
    if (user == rights.owner) {
        return covers(rights.ownerAccess, wanted);
    }
    // Linux consults no ACL whose mask grants nothing: its named users and
    // groups are then others, and only the owning group's bits (the mask) count.
    if (rights.mask && !rights.mask->read && !rights.mask->write && !rights.mask->search) {
        const bool member = std::ranges::find(groups, rights.group) != groups.end();
        return covers(member ? *rights.mask : rights.otherAccess, wanted);
    }
    if (const NamedAccess* named = namedIn(rights.users, user); named != nullptr) {
        return covers(under(named->access, rights.mask), wanted);
    }
    // Any group that grants is enough; a member of one that does not is no other.
    const auto member = [&](id_t group) {
        return std::ranges::find(groups, group) != groups.end();
    };
    bool inAGroup = false;
    if (member(rights.group)) {
        inAGroup = true;
        if (covers(under(rights.groupAccess, rights.mask), wanted)) {
            return true;
        }
    }
    for (const NamedAccess& named : rights.groups) {
        if (member(named.id)) {
            inAGroup = true;
            if (covers(under(named.access, rights.mask), wanted)) {
                return true;
            }
        }
    }
    return !inAGroup && covers(rights.otherAccess, wanted);
}

bool followsLink(uid_t linkOwner, const FileSnapshot& folder, uid_t player)
{
    return linkOwner == player || linkOwner == 0 || linkOwner == folder.rights.owner;
}

bool letsInOnlyWriters(const Rights& folder, const Rights& list)
{
    return forEveryUser(classesOf({&folder, &list}),
                        [&](uid_t user, std::span<const gid_t> groups) {
                            return user == folder.owner || user == list.owner ||
                                   !kernelGrants(folder, user, groups, {false, true, true}) ||
                                   kernelGrants(list, user, groups, {false, true, false});
                        });
}

WriteTrust writeTrust(const FileSnapshot* folder, const FileSnapshot* list, uid_t player)
{
    WriteTrust trust;
    trust.player = player;
    if (folder == nullptr) {
        return trust;
    }
    trust.folderOwner = folder->rights.owner;
    if (list == nullptr) {
        return trust;
    }
    trust.listOwner = list->rights.owner;
    trust.listOwnerStays = (folder->mode & S_ISVTX) != 0;
    trust.everyone =
        folder->aclRead && list->aclRead && letsInOnlyWriters(folder->rights, list->rights);
    return trust;
}

bool trusts(const WriteTrust& trust, uid_t maker)
{
    return trust.everyone || maker == trust.player || maker == 0 || maker == trust.folderOwner ||
           trust.listOwner == maker;
}

bool mayWaitAside(const WriteTrust& trust)
{
    // Whoever replaces the list next becomes its owner, where the folder lets
    // them: being its owner now then promises nothing.
    return trust.everyone || trust.player == 0 || trust.player == trust.folderOwner ||
           (trust.listOwnerStays && trust.listOwner == trust.player);
}

mode_t lockModeFor(mode_t list)
{
    mode_t mode = 0;
    for (const mode_t write : std::array<mode_t, 3>{S_IWUSR, S_IWGRP, S_IWOTH}) {
        if ((list & write) != 0) {
            mode |= write | (write << 1); // the read bit sits just above
        }
    }
    return mode;
}

Rights lockRightsFor(const Rights& list, uid_t owner, gid_t group)
{
    // The list as Linux reads it: under a mask that grants nothing, its bits alone.
    Rights read = list;
    if (read.mask && !read.mask->read && !read.mask->write && !read.mask->search) {
        read.users.clear();
        read.groups.clear();
        read.groupAccess = {};
        read.mask.reset();
    }
    const auto entry = [](bool writes) { return writes ? kReadWrite : Access{}; };
    const auto userWrites = [&](uid_t user) {
        if (user == read.owner) {
            return read.ownerAccess.write;
        }
        const NamedAccess* named = namedIn(read.users, user);
        return named != nullptr && under(named->access, read.mask).write;
    };
    // A member of group alone: the list's entry for it, else its others'.
    const auto groupWrites = [&](gid_t of) {
        const NamedAccess* named = namedIn(read.groups, of);
        if (of != read.group && named == nullptr) {
            return read.otherAccess.write;
        }
        return (of == read.group && under(read.groupAccess, read.mask).write) ||
               (named != nullptr && under(named->access, read.mask).write);
    };
    Rights lock;
    lock.owner = owner;
    lock.group = group;
    lock.ownerAccess = entry(owner == read.owner ? read.ownerAccess.write : true);
    lock.groupAccess = entry(groupWrites(group));
    lock.otherAccess = entry(read.otherAccess.write);
    if (owner != read.owner) {
        lock.users.push_back({read.owner, entry(read.ownerAccess.write)});
    }
    for (const NamedAccess& named : read.users) {
        if (named.id != owner && named.id != read.owner) {
            lock.users.push_back({named.id, entry(userWrites(named.id))});
        }
    }
    if (group != read.group) {
        lock.groups.push_back({read.group, entry(groupWrites(read.group))});
    }
    for (const NamedAccess& named : read.groups) {
        if (named.id != group && named.id != read.group) {
            lock.groups.push_back({named.id, entry(groupWrites(static_cast<gid_t>(named.id)))});
        }
    }
    // A mask that grants nothing would make Linux pass over the ACL and let
    // the named readers in as others: where no entry writes, it grants reading,
    // which no entry has.
    if (!lock.users.empty() || !lock.groups.empty()) {
        const auto writes = [](const NamedAccess& named) { return named.access.write; };
        const bool anyWrites = lock.groupAccess.write || std::ranges::any_of(lock.users, writes) ||
                               std::ranges::any_of(lock.groups, writes);
        lock.mask = anyWrites ? kReadWrite : Access{true, false, false};
    }
    return lock;
}

bool lockFitsList(const Rights& lock, const Rights& list)
{
    return forEveryUser(classesOf({&lock, &list}), [&](uid_t user, std::span<const gid_t> groups) {
        // Its maker gave it its group as a member of it (or the folder did):
        // whether they still are, nobody but they can tell.
        if (user == lock.owner && std::ranges::find(groups, lock.group) == groups.end()) {
            return true;
        }
        const bool writes = kernelGrants(list, user, groups, {false, true, false});
        const bool opens = kernelGrants(lock, user, groups, {true, false, false}) ||
                           kernelGrants(lock, user, groups, {false, true, false});
        return writes ? kernelGrants(lock, user, groups, kReadWrite) : !opens;
    });
}

LockVerdict judgeLock(const FileSnapshot& lock, const WriteTrust& trust, const FileSnapshot* list)
{
    if (S_ISLNK(lock.mode)) {
        return LockVerdict::link;
    }
    if (!S_ISREG(lock.mode)) {
        return LockVerdict::notRegular;
    }
    // Another name for it may be anybody's file: a lock is never that.
    if (lock.links != 1) {
        return LockVerdict::severalNames;
    }
    if (!trusts(trust, lock.rights.owner)) {
        return LockVerdict::untrusted;
    }
    if (list != nullptr && !lockFitsList(lock.rights, list->rights)) {
        return LockVerdict::unfit;
    }
    return LockVerdict::use;
}

bool mayReplaceList(const FileSnapshot& folder, const FileSnapshot& list, uid_t player)
{
    return (folder.mode & S_ISVTX) == 0 || player == 0 || list.rights.owner == player ||
           folder.rights.owner == player;
}

AsideVerdict judgeAside(const FileSnapshot& file, const WriteTrust& trust, std::size_t bound)
{
    if (!S_ISREG(file.mode)) {
        return AsideVerdict::notRegular;
    }
    // One name only: a hard link's owner says nothing of who put it here.
    if (file.links != 1) {
        return AsideVerdict::severalNames;
    }
    if (file.size < 0 || static_cast<std::size_t>(file.size) > bound) {
        return AsideVerdict::tooLarge;
    }
    if (!trusts(trust, file.rights.owner)) {
        return AsideVerdict::untrusted;
    }
    return AsideVerdict::enter;
}
