#include "store_policy.h"

#include <algorithm>
#include <array>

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

void addOnce(std::vector<uid_t>& users, uid_t user)
{
    if (user != 0 && std::ranges::find(users, user) == users.end()) {
        users.push_back(user);
    }
}

// Every group either rights names, as owner or entry.
std::vector<gid_t> groupsNamed(const Rights& a, const Rights& b)
{
    std::vector<gid_t> groups;
    const auto add = [&](gid_t group) {
        if (std::ranges::find(groups, group) == groups.end()) {
            groups.push_back(group);
        }
    };
    for (const Rights* rights : {&a, &b}) {
        add(rights->group);
        for (const NamedAccess& named : rights->groups) {
            add(static_cast<gid_t>(named.id));
        }
    }
    return groups;
}

// Whether the kernel consults rights' entry for group: Linux passes over an
// ACL whose mask grants nothing, and then only the owning group counts.
bool consults(const Rights& rights, gid_t group)
{
    if (rights.mask && !rights.mask->read && !rights.mask->write && !rights.mask->search) {
        return group == rights.group;
    }
    return group == rights.group ||
           std::ranges::find(rights.groups, group, &NamedAccess::id) != rights.groups.end();
}

// One group of each kind the two rights tell apart, for a user they do not
// name: whether each consults it, and what it alone grants in each. Two
// groups alike in all of that are alike in any set of groups, so that an
// ACL naming hundreds of groups costs a few, not every pair of them.
std::vector<gid_t> groupsThatDiffer(const Rights& lock, const Rights& list, uid_t stranger)
{
    std::vector<gid_t> kept;
    std::vector<unsigned> kinds;
    for (const gid_t group : groupsNamed(lock, list)) {
        unsigned kind = 0;
        const std::array<gid_t, 1> alone = {group};
        for (const Rights* rights : {&lock, &list}) {
            kind = (kind << 1U) | (consults(*rights, group) ? 1U : 0U);
            for (const Access wanted : {Access{true, false, false}, Access{false, true, false},
                                        Access{true, true, false}}) {
                kind = (kind << 1U) | (kernelGrants(*rights, stranger, alone, wanted) ? 1U : 0U);
            }
        }
        if (std::ranges::find(kinds, kind) == kinds.end()) {
            kinds.push_back(kind);
            kept.push_back(group);
        }
    }
    return kept;
}

// Whether holds(groups) for every set of groups a user could be in. For a
// user whom no entry names, each access the kernel grants is "some group
// entry of theirs grants it, or they are in none and others are granted";
// where two such answers differ for some set of groups, they differ for a
// set of at most two of the groups named (one that grants in one answer,
// one that shuts out in the other), so those sets are all to try, and no
// count of groups makes the rule give up.
template <typename Holds> bool forEverySetOfGroups(const std::vector<gid_t>& named, Holds holds)
{
    std::vector<gid_t> set;
    if (!holds(std::span<const gid_t>(set))) {
        return false;
    }
    for (std::size_t first = 0; first < named.size(); ++first) {
        set = {named[first]};
        if (!holds(std::span<const gid_t>(set))) {
            return false;
        }
        for (std::size_t second = first + 1; second < named.size(); ++second) {
            set = {named[first], named[second]};
            if (!holds(std::span<const gid_t>(set))) {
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

bool groupsMatter(const Rights& rights, uid_t user)
{
    if (user == rights.owner) {
        return false;
    }
    const bool maskGrants =
        !rights.mask || rights.mask->read || rights.mask->write || rights.mask->search;
    return !maskGrants || namedIn(rights.users, user) == nullptr;
}

bool followsLink(uid_t linkOwner, const FileSnapshot& folder, uid_t player)
{
    return linkOwner == player || linkOwner == 0 || linkOwner == folder.rights.owner;
}

WriteTrust writeTrust(const FileSnapshot* folder, const FileSnapshot* list, uid_t player)
{
    WriteTrust trust;
    trust.player = player;
    if (folder == nullptr) {
        return trust;
    }
    trust.folderOwner = folder->rights.owner;
    trust.sticky = (folder->mode & S_ISVTX) != 0;
    if (list != nullptr) {
        trust.list = list->rights;
    }
    return trust;
}

bool trusts(const WriteTrust& trust, uid_t maker, std::span<const gid_t> makersGroups)
{
    return maker == 0 || maker == trust.player || trust.folderOwner == maker ||
           (trust.list && kernelGrants(*trust.list, maker, makersGroups, {false, true, false}));
}

bool trustNeedsGroups(const WriteTrust& trust, uid_t maker)
{
    return maker != 0 && maker != trust.player && trust.folderOwner != maker && trust.list &&
           groupsMatter(*trust.list, maker);
}

bool waitAsideNeedsGroups(const WriteTrust& trust)
{
    return trust.player != 0 && trust.folderOwner != trust.player && trust.list;
}

bool mayWaitAside(const WriteTrust& trust, std::span<const gid_t> playersGroups)
{
    if (trust.player == 0 || trust.folderOwner == trust.player) {
        return true;
    }
    if (!trust.list) {
        return false;
    }
    const Access write{false, true, false};
    if (trust.sticky && trust.list->owner == trust.player) {
        return kernelGrants(*trust.list, trust.player, playersGroups, write);
    }
    // Whoever saves next becomes the list's owner, where the folder lets
    // them: what the player may then is what she may as anyone but its owner.
    Rights afterAnother = *trust.list;
    afterAnother.owner = static_cast<uid_t>(-1);
    return kernelGrants(afterAnother, trust.player, playersGroups, write);
}

bool lockHolderSaves(const WriteTrust& trust, uid_t lockOwner, std::span<const gid_t> ownersGroups)
{
    return lockOwner == 0 ||
           (trust.list && kernelGrants(*trust.list, lockOwner, ownersGroups, {false, true, false}));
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

std::vector<uid_t> usersJudgedByName(const Rights& lock, const Rights& list)
{
    std::vector<uid_t> users;
    for (const Rights* rights : {&lock, &list}) {
        addOnce(users, rights->owner);
        for (const NamedAccess& named : rights->users) {
            addOnce(users, static_cast<uid_t>(named.id));
        }
    }
    return users;
}

namespace {

// Whether holds(user, groups) for each user judged by name in the groups named
// gives them, and for anyone else in every set of groups.
template <typename Holds>
bool forEveryone(const Rights& lock, const Rights& list, std::span<const UserGroups> named,
                 Holds fitsFor)
{
    const std::vector<uid_t> byName = usersJudgedByName(lock, list);
    for (const uid_t user : byName) {
        const auto entry = std::ranges::find(named, user, &UserGroups::user);
        const std::span<const gid_t> groups =
            entry == named.end() ? std::span<const gid_t>{} : std::span<const gid_t>(entry->groups);
        if (!fitsFor(user, groups)) {
            return false;
        }
    }
    // Anyone else: a user neither names, in any groups.
    uid_t stranger = 1;
    while (std::ranges::find(byName, stranger) != byName.end()) {
        ++stranger;
    }
    return forEverySetOfGroups(
        groupsThatDiffer(lock, list, stranger),
        [&](std::span<const gid_t> groups) { return fitsFor(stranger, groups); });
}

bool writes(const Rights& list, uid_t user, std::span<const gid_t> groups)
{
    return kernelGrants(list, user, groups, {false, true, false});
}

bool opens(const Rights& lock, uid_t user, std::span<const gid_t> groups)
{
    return kernelGrants(lock, user, groups, {true, false, false}) ||
           kernelGrants(lock, user, groups, {false, true, false});
}

} // namespace

std::vector<uid_t> usersWhoseGroupsMatter(const Rights& lock, const Rights& list)
{
    std::vector<uid_t> users = usersJudgedByName(lock, list);
    std::erase_if(
        users, [&](uid_t user) { return !groupsMatter(lock, user) && !groupsMatter(list, user); });
    return users;
}

bool lockFitsList(const Rights& lock, const Rights& list, std::span<const UserGroups> named)
{
    return forEveryone(lock, list, named, [&](uid_t user, std::span<const gid_t> groups) {
        return writes(list, user, groups) ? kernelGrants(lock, user, groups, kReadWrite)
                                          : !opens(lock, user, groups);
    });
}

bool lockLetsInOnlyWriters(const Rights& lock, const Rights& list,
                           std::span<const UserGroups> named)
{
    return forEveryone(lock, list, named, [&](uid_t user, std::span<const gid_t> groups) {
        return !opens(lock, user, groups) || writes(list, user, groups);
    });
}

LockVerdict judgeLock(const FileSnapshot& lock, const WriteTrust& trust,
                      std::span<const UserGroups> named)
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
    const auto owners = std::ranges::find(named, lock.rights.owner, &UserGroups::user);
    const std::span<const gid_t> ownersGroups =
        owners == named.end() ? std::span<const gid_t>{} : std::span<const gid_t>(owners->groups);
    if (!trusts(trust, lock.rights.owner, ownersGroups)) {
        return LockVerdict::untrusted;
    }
    if (trust.list && !lockFitsList(lock.rights, *trust.list, named)) {
        return lockLetsInOnlyWriters(lock.rights, *trust.list, named) ? LockVerdict::narrow
                                                                      : LockVerdict::unfit;
    }
    return LockVerdict::use;
}

bool mayReplaceList(const FileSnapshot& folder, const FileSnapshot& list, uid_t player)
{
    return (folder.mode & S_ISVTX) == 0 || player == 0 || list.rights.owner == player ||
           folder.rights.owner == player;
}

AsideVerdict judgeAside(const FileSnapshot& file, const WriteTrust& trust,
                        std::span<const gid_t> makersGroups, std::size_t bound)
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
    if (!trusts(trust, file.rights.owner, makersGroups)) {
        return AsideVerdict::untrusted;
    }
    return AsideVerdict::enter;
}
