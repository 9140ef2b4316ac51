// The store's rules in memory, a row per rule and per edge of it, for any
// user who runs the tests; and, where the tests run as root, the rules'
// model of the kernel against the kernel itself, for generated folders,
// lists and locks that users of generated groups try to create in, write
// and open.
#include "file_snapshot.h"
#include "store_policy.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The rows only compare these ids in memory, so no such accounts need to exist. The helpers below
// take kTeacher and kPlayers as owner and group unless a row says otherwise.
constexpr uid_t kTeacher = 1000;
constexpr uid_t kAlice = 1001;
constexpr uid_t kBob = 1002;
constexpr uid_t kMallory = 1003;
constexpr gid_t kPlayers = 2000;
constexpr gid_t kStaff = 2001;

// Access as ls shows it: "rw-", "r-x".
Access access(const char* text)
{
    // Each letter counts only in its own place, and at() throws on a text shorter than three
    // characters.
    const std::string bits(text);
    return {bits.at(0) == 'r', bits.at(1) == 'w', bits.at(2) == 'x'};
}

Rights bits(mode_t mode, uid_t owner = kTeacher, gid_t group = kPlayers)
{
    return rightsOfMode(mode, owner, group);
}

// Rights with an ACL: the bits' classes (the group bits as the owning
// group's entry), named entries, and the mask.
Rights acl(mode_t mode, std::vector<NamedAccess> users, std::vector<NamedAccess> groups,
           const char* mask, uid_t owner = kTeacher, gid_t group = kPlayers)
{
    Rights rights = rightsOfMode(mode, owner, group);
    rights.users = std::move(users);
    rights.groups = std::move(groups);
    // The mask is a field of its own here, while stat would show it in place of the group bits. So
    // acl(0664, {}, {}, "r--") holds rw- for the owning group, which the mask cuts to r-- when
    // rights are checked.
    rights.mask = access(mask);
    return rights;
}

FileSnapshot file(mode_t type, const Rights& rights, nlink_t links = 1, off_t size = 0)
{
    FileSnapshot snapshot;
    // mode gets the type alone; the permissions are in rights.
    snapshot.mode = type;
    snapshot.links = links;
    snapshot.size = size;
    snapshot.rights = rights;
    return snapshot;
}

FileSnapshot folder(mode_t mode, uid_t owner = kTeacher, gid_t group = kPlayers)
{
    FileSnapshot snapshot = file(S_IFDIR, bits(mode, owner, group));
    // A folder needs its whole mode, not just its type: 0777 and 01777 differ by the sticky bit
    // alone, and the answer of mayReplaceList turns on it.
    snapshot.mode = S_IFDIR | mode;
    return snapshot;
}

// One question to kernelGrants: whether user, being in groups, gets all of wanted at once. Having
// part of it counts as refused, as with write but no search on a folder.
struct GrantRow {
    const char* name;
    Rights rights;
    uid_t user;
    std::vector<gid_t> groups;
    const char* wanted;
    bool granted;
};

TEST(StorePolicy, grantsAsTheKernelChecksClassByClass)
{
    // The first class that matches decides, and a refusal there does not fall through to a later
    // one: owner, named user, the groups, then others. Under 0464 the owner is refused writing
    // although its group has rw-, and under 0606 a member is refused although others have rw-. The
    // groups are the one class with several chances, as one granting entry is enough. A mask cuts
    // named entries and the owning group, so rw- under r-- leaves r--, but it does not touch the
    // owner or others.
    const std::vector<GrantRow> rows = {
        {"theOwnerByItsBits", bits(0644), kTeacher, {}, "rw-", true},
        {"theOwnerNotByTheGroups", bits(0464), kTeacher, {kPlayers}, "-w-", false},
        {"aMemberByTheGroupBits", bits(0664), kAlice, {kPlayers}, "rw-", true},
        {"aMemberWhomTheGroupDeniesIsNoOther", bits(0606), kAlice, {kPlayers}, "-w-", false},
        {"anotherByTheOthersBits", bits(0666), kMallory, {}, "-w-", true},
        {"aFolderNeedsSearchToo", bits(0772), kMallory, {}, "-wx", false},
        {"aNamedUserUnderTheMask",
         acl(0644, {{kAlice, access("rw-")}}, {}, "r--"),
         kAlice,
         {},
         "-w-",
         false},
        {"aNamedUserBeforeTheGroups",
         acl(0664, {{kAlice, access("r--")}}, {}, "rw-"),
         kAlice,
         {kPlayers},
         "-w-",
         false},
        {"aNamedGroupUnderTheMask",
         acl(0644, {}, {{kStaff, access("rw-")}}, "rw-"),
         kBob,
         {kStaff},
         "-w-",
         true},
        {"theOwningGroupUnderTheMask", acl(0664, {}, {}, "r--"), kAlice, {kPlayers}, "-w-", false},
        {"anyGroupThatGrantsIsEnough",
         acl(0644, {}, {{kStaff, access("rw-")}}, "rw-"),
         kBob,
         {kPlayers, kStaff},
         "-w-",
         true},
        {"theOwnerIsNotMasked", acl(0644, {}, {}, "---"), kTeacher, {}, "rw-", true},
        // Linux passes over an ACL whose mask grants nothing.
        {"aNamedUserIsAnOtherUnderAnEmptyMask",
         acl(0606, {{kAlice, access("---")}}, {}, "---"),
         kAlice,
         {},
         "rw-",
         true},
        {"aNamedGroupIsAnOtherUnderAnEmptyMask",
         acl(0606, {}, {{kStaff, access("rw-")}}, "---"),
         kBob,
         {kStaff},
         "rw-",
         true},
        {"theOwningGroupKeepsTheEmptyMask",
         acl(0666, {}, {}, "---"),
         kBob,
         {kPlayers},
         "-w-",
         false},
    };
    for (const GrantRow& row : rows) {
        EXPECT_EQ(kernelGrants(row.rights, row.user, row.groups, access(row.wanted)), row.granted)
            << row.name;
    }
}

struct OnlyWritersRow {
    const char* name;
    Rights folder;
    Rights list;
    bool onlyWriters;
};

TEST(StorePolicy, trustsAnyMakerOnlyWhereNoOneMayCreateFilesWhoMayNotWriteTheList)
{
    // Creating a file takes write and search on the folder, so 02772 lets others create nothing,
    // while 02777 lets in strangers who may only read a 0664 list. Whoever can create is then
    // looked up in the list by the same class order: a member of kStaff is an other there, and a
    // named reader stays a reader even as a member of kPlayers, unless the folder's own entry for
    // that user withholds write. In the last row kBob owns the folder and may not write the list,
    // yet the answer is true, because owners are left out of the question.
    const std::vector<OnlyWritersRow> rows = {
        {"aClassFolderOfItsWriters", bits(02775), bits(0664), true},
        {"aClassFolderOpenToAll", bits(02777), bits(0664), false},
        {"othersWithoutSearch", bits(02772), bits(0664), true},
        {"aListAnyoneMayWrite", bits(01777), bits(0666), true},
        {"aGroupTheListDoesNotName", bits(02775, kTeacher, kStaff), bits(0664), false},
        {"aGroupThatMayOnlyRead", bits(02775), bits(0644), false},
        {"aUserTheFolderNamesAndTheListDoesNot", acl(0755, {{kMallory, access("rwx")}}, {}, "rwx"),
         bits(0664), false},
        {"aUserBothName", acl(0755, {{kBob, access("rwx")}}, {}, "rwx"),
         acl(0644, {{kBob, access("rw-")}}, {}, "rw-"), true},
        {"aUserTheMaskTakesTheWriteFrom", acl(0755, {{kBob, access("rwx")}}, {}, "rwx"),
         acl(0644, {{kBob, access("rw-")}}, {}, "r--"), false},
        {"aMemberTheListNamesAsAReader", bits(02775),
         acl(0664, {{kAlice, access("r--")}}, {}, "rw-"), false},
        {"aReaderTheFolderKeepsOutByName", acl(02775, {{kAlice, access("r-x")}}, {}, "rwx"),
         acl(0664, {{kAlice, access("r--")}}, {}, "rw-"), true},
        {"theOwnersAreTrustedAnyway", bits(0755, kBob), bits(0644), true},
    };
    for (const OnlyWritersRow& row : rows) {
        EXPECT_EQ(letsInOnlyWriters(row.folder, row.list), row.onlyWriters) << row.name;
    }
}

TEST(StorePolicy, trustsTheFilesOfThePlayerRootAndTheOwnersAndOnlyWhereAnyoneIsAWriterOthers)
{
    const FileSnapshot list = file(S_IFREG, bits(0664, kBob));
    const FileSnapshot open = folder(02777);
    const FileSnapshot closed = folder(02775);
    // In the open folder others may create files but not write the 0664 list, so trust shrinks to
    // single users. In the closed one whoever may create may also write, so trust widens to
    // everyone, kMallory included.
    const WriteTrust inOpen = writeTrust(&open, &list, kAlice);
    const WriteTrust inClosed = writeTrust(&closed, &list, kAlice);
    // With no list there is nobody to compare the folder's makers with, so even the closed folder
    // does not widen trust to everyone.
    const WriteTrust besideNone = writeTrust(&closed, nullptr, kAlice);
    const WriteTrust unknownFolder = writeTrust(nullptr, &list, kAlice);
    // Each of the four is trusted for a different reason: the player, root, the folder's owner and
    // the list's owner. Root is spelled uid_t{0} because the braced list needs one common type.
    for (const uid_t maker : {kAlice, uid_t{0}, kTeacher, kBob}) {
        EXPECT_TRUE(trusts(inOpen, maker)) << maker;
    }
    EXPECT_FALSE(trusts(inOpen, kMallory));
    EXPECT_TRUE(trusts(inClosed, kMallory));
    EXPECT_FALSE(trusts(besideNone, kBob)) << "beside no list, no list owner";
    EXPECT_FALSE(trusts(besideNone, kMallory));
    EXPECT_FALSE(trusts(unknownFolder, kTeacher)) << "a folder unread has no owner to trust";
    // This list beside the closed folder let in everyone above, so the cleared flag alone changes
    // the answer.
    FileSnapshot unread = list;
    unread.aclRead = false;
    EXPECT_FALSE(writeTrust(&closed, &unread, kAlice).everyone) << "an ACL unread lets in no one";
}

struct AsideRow {
    const char* name;
    FileSnapshot folder;
    uid_t listOwner;
    uid_t player;
    bool mayWait;
};

TEST(StorePolicy, letsAnEntryWaitAsideOnlyWhereEveryWriterTrustsItsMaker)
{
    // A waiting entry may be picked up by a different player later, so its maker must be trusted
    // whoever that is. The folder's owner and root are, even under 02777. The list's owner is
    // trusted only as long as the list stays that user's, and under 02777 anyone may put another
    // file in its place; the sticky bit in 03777 prevents that, so there the owner's entry may
    // wait.
    const std::vector<AsideRow> rows = {
        {"whereAnyoneIsAWriter", folder(02775), kBob, kAlice, true},
        {"anOpenFolderTrustsNoStranger", folder(02777), kBob, kAlice, false},
        {"theFoldersOwner", folder(02777), kBob, kTeacher, true},
        {"root", folder(02777), kBob, 0, true},
        {"theListsOwnerWhereAnyoneMayReplaceIt", folder(02777), kAlice, kAlice, false},
        {"theListsOwnerInAStickyFolder", folder(03777), kAlice, kAlice, true},
    };
    for (const AsideRow& row : rows) {
        const FileSnapshot list = file(S_IFREG, bits(0664, row.listOwner));
        EXPECT_EQ(mayWaitAside(writeTrust(&row.folder, &list, row.player)), row.mayWait)
            << row.name;
    }
}

TEST(StorePolicy, followsALinkOnlyOfThePlayerRootOrTheFoldersOwner)
{
    // The link's owner is the first argument and the player the last. The 02775 folder lets its
    // group create links, and beside a group-writable list writeTrust would accept files from all
    // its makers, but that wider trust does not extend to links.
    const FileSnapshot in = folder(02775);
    EXPECT_TRUE(followsLink(kAlice, in, kAlice));
    EXPECT_TRUE(followsLink(0, in, kAlice));
    EXPECT_TRUE(followsLink(kTeacher, in, kAlice));
    EXPECT_FALSE(followsLink(kBob, in, kAlice)) << "a member of the folder's group";
    EXPECT_FALSE(followsLink(kMallory, in, kAlice));
}

TEST(StorePolicy, letsOnlyTheOwnersAndRootReplaceTheListInAStickyFolder)
{
    // The list is 0666, so writing into it is open to all and the folder alone decides here.
    // Replacing means renaming over the old file, which the kernel allows in a sticky folder only
    // to the file's owner, the folder's owner or root.
    const FileSnapshot list = file(S_IFREG, bits(0666, kBob));
    EXPECT_TRUE(mayReplaceList(folder(0777), list, kAlice));
    EXPECT_FALSE(mayReplaceList(folder(01777), list, kAlice));
    EXPECT_TRUE(mayReplaceList(folder(01777), list, kBob));
    EXPECT_TRUE(mayReplaceList(folder(01777), list, kTeacher));
    EXPECT_TRUE(mayReplaceList(folder(01777), list, 0));
}

TEST(StorePolicy, givesALockReadAndWriteForEachClassThatMayWriteTheList)
{
    // Each octal digit is judged alone: one with the write bit becomes 6, one without becomes 0.
    // So 0644 gives 0600, as group and others only read, and 0200 gives 0600, as a writer gets
    // read as well. A list nobody may write gives a lock with no rights.
    EXPECT_EQ(lockModeFor(0644), 0600U);
    EXPECT_EQ(lockModeFor(0664), 0660U) << "a first list in a group folder under umask 002";
    EXPECT_EQ(lockModeFor(0666), 0666U);
    EXPECT_EQ(lockModeFor(0444), 0U);
    EXPECT_EQ(lockModeFor(0200), 0600U);
}

// lock is what lockRightsFor should give when maker, with makersGroup as its group, creates the
// lock beside list. The lock belongs to its maker, who need not own the list.
struct LockRightsRow {
    const char* name;
    Rights list;
    uid_t maker;
    gid_t makersGroup;
    Rights lock;
};

TEST(StorePolicy, makesALockThatLetsInExactlyTheListsWriters)
{
    const Access rw = access("rw-");
    const Access none = access("---");
    // A change of owner or group moves people between classes, and named entries put them back.
    // When kAlice makes the lock, kTeacher no longer owns it and needs an rw- entry. A named
    // reader gets an entry of --- instead of none, since without it kMallory could come in through
    // the group's rw-. Masks count first: kStaff's rw- under r-- leaves no write, so it gets
    // nothing, and the owning group loses its 6 the same way. In the last row kStaff is an other
    // to the list, and others may write, so the lock's group gets rw-.
    const std::vector<LockRightsRow> rows = {
        {"theOwnersLockOfAGroupList", bits(0664), kTeacher, kPlayers, bits(0660)},
        {"theOwnersLockOfAPrivateList", bits(0644), kTeacher, kPlayers, bits(0600)},
        {"aMembersLockNamesTheListsOwner", bits(0664), kAlice, kPlayers,
         acl(0660, {{kTeacher, rw}}, {}, "rw-", kAlice)},
        {"aReaderNamedGetsNothing", acl(0664, {{kMallory, access("r--")}}, {}, "rw-"), kTeacher,
         kPlayers, acl(0660, {{kMallory, none}}, {}, "rw-")},
        {"aMaskedGroupGetsNothing", acl(0664, {}, {{kStaff, rw}}, "r--"), kTeacher, kPlayers,
         acl(0600, {}, {{kStaff, none}}, "r--")},
        {"anotherGroupOfTheMakerFallsToOthers", bits(0666), kAlice, kStaff,
         acl(0666, {{kTeacher, rw}}, {{kPlayers, rw}}, "rw-", kAlice, kStaff)},
    };
    for (const LockRightsRow& row : rows) {
        const Rights lock = lockRightsFor(row.list, row.maker, row.makersGroup);
        const auto same = [](const Access& a, const Access& b) {
            return a.read == b.read && a.write == b.write && a.search == b.search;
        };
        const auto sameEntries = [&](const std::vector<NamedAccess>& a,
                                     const std::vector<NamedAccess>& b) {
            // The sizes are compared first because this form of std::equal reads as many elements
            // of b as a has. Entries must also come in the same order.
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(), [&](auto& x, auto& y) {
                       return x.id == y.id && same(x.access, y.access);
                   });
        };
        EXPECT_TRUE(same(lock.ownerAccess, row.lock.ownerAccess)) << row.name;
        EXPECT_TRUE(same(lock.groupAccess, row.lock.groupAccess)) << row.name;
        EXPECT_TRUE(same(lock.otherAccess, row.lock.otherAccess)) << row.name;
        EXPECT_TRUE(sameEntries(lock.users, row.lock.users)) << row.name;
        EXPECT_TRUE(sameEntries(lock.groups, row.lock.groups)) << row.name;
        // A mask on one side only is a failure of its own; the values are read only when both
        // exist.
        EXPECT_EQ(lock.mask.has_value(), row.lock.mask.has_value()) << row.name;
        if (lock.mask && row.lock.mask) {
            EXPECT_TRUE(same(*lock.mask, *row.lock.mask)) << row.name;
        }
        // The rule that makes a lock and the rule that judges one found there must agree, or a
        // game could refuse the lock another has just made.
        EXPECT_TRUE(lockFitsList(lock, row.list)) << row.name;
    }
}

// Without besideAList the judge is handed a null list, and the row's list is ignored.
struct LockRow {
    const char* name;
    FileSnapshot lock;
    bool besideAList;
    Rights list;
    LockVerdict verdict;
};

TEST(StorePolicy, usesALockFoundThereOnlyIfItIsOneFileOfATrustedMakerThatFitsTheList)
{
    // Most rows break one condition and keep the others. kMallory's lock sits beside a 0644 list
    // because beside a 0664 one this folder would make everyone trusted. Fit is tested in both
    // directions: 0666 beside 0644 would let in users who may not write the list, 0600 beside 0664
    // would shut out the group that may, and 0640 beside 0644 is refused because a mere reader
    // could open the lock. With no list there is nothing to fit, so 0600 is used.
    const std::vector<LockRow> rows = {
        {"fits", file(S_IFREG, bits(0660)), true, bits(0664), LockVerdict::use},
        {"aLink", file(S_IFLNK, bits(0777)), true, bits(0664), LockVerdict::link},
        {"aFifo", file(S_IFIFO, bits(0660)), true, bits(0664), LockVerdict::notRegular},
        {"twoNames", file(S_IFREG, bits(0660), 2), true, bits(0664), LockVerdict::severalNames},
        {"aStrangers", file(S_IFREG, bits(0660, kMallory)), true, bits(0644, kBob),
         LockVerdict::untrusted},
        {"wideBesideANarrowedList", file(S_IFREG, bits(0666)), true, bits(0644),
         LockVerdict::unfit},
        {"narrowBesideAWidenedList", file(S_IFREG, bits(0600)), true, bits(0664),
         LockVerdict::unfit},
        {"noRightsAtAll", file(S_IFREG, bits(0)), true, bits(0644), LockVerdict::unfit},
        {"readableByAReader", file(S_IFREG, bits(0640)), true, bits(0644), LockVerdict::unfit},
        {"besideNoList", file(S_IFREG, bits(0600)), false, {}, LockVerdict::use},
    };
    const FileSnapshot in = folder(02775);
    for (const LockRow& row : rows) {
        const FileSnapshot list = file(S_IFREG, row.list);
        const FileSnapshot* beside = row.besideAList ? &list : nullptr;
        const WriteTrust trust = writeTrust(&in, beside, kAlice);
        EXPECT_EQ(judgeLock(row.lock, trust, beside), row.verdict) << row.name;
    }
}

TEST(StorePolicy, entersAnEntrySetAsideOnlyIfItIsOneWholeFileOfATrustedMaker)
{
    const FileSnapshot in = folder(02777);
    const FileSnapshot list = file(S_IFREG, bits(0664));
    // The open folder keeps trust narrow: besides kAlice only root and kTeacher, who owns both
    // folder and list, are trusted.
    const WriteTrust trust = writeTrust(&in, &list, kAlice);
    // The limit is inclusive: 100 bytes are entered with a limit of 100, and 101 are too large.
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kAlice), 1, 100), trust, 100),
              AsideVerdict::enter);
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kAlice), 2, 100), trust, 100),
              AsideVerdict::severalNames);
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kAlice), 1, 101), trust, 100),
              AsideVerdict::tooLarge);
    EXPECT_EQ(judgeAside(file(S_IFIFO, bits(0664, kAlice)), trust, 100), AsideVerdict::notRegular);
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kMallory)), trust, 100), AsideVerdict::untrusted);
}

// Random rights over a few users and groups, with an ACL half the time.
Rights randomRights(std::mt19937& random, const std::vector<uid_t>& users,
                    const std::vector<gid_t>& groups, bool folder)
{
    // Gives an index from 0 to size - 1. size must not be 0, as the subtraction would wrap round
    // to a huge upper bound.
    const auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    const auto randomAccess = [&] {
        // Three bits give the eight accesses: 5 is r-x for a folder and r-- for a list, where the
        // search bit is drawn but dropped.
        const unsigned bitsSet = static_cast<unsigned>(pick(8));
        return Access{(bitsSet & 4U) != 0, (bitsSet & 2U) != 0,
                      folder ? (bitsSet & 1U) != 0 : false};
    };
    Rights rights;
    rights.owner = users.at(pick(users.size()));
    rights.group = groups.at(pick(groups.size()));
    rights.ownerAccess = randomAccess();
    rights.groupAccess = randomAccess();
    rights.otherAccess = randomAccess();
    if (pick(2) == 0) {
        for (const uid_t user : users) {
            // The owner and, below, the owning group get no second entry by name; each of the rest
            // is named one time in three.
            if (user != rights.owner && pick(3) == 0) {
                rights.users.push_back({user, randomAccess()});
            }
        }
        for (const gid_t group : groups) {
            if (group != rights.group && pick(3) == 0) {
                rights.groups.push_back({group, randomAccess()});
            }
        }
        // Set even if no entry was named. It comes out empty one time in eight for a folder and
        // one in four for a list, so the rule about an empty mask is reached too.
        rights.mask = randomAccess();
    }
    return rights;
}

TEST(StorePolicy, aLockMadeForAnyListFitsIt)
{
    // The generator's numbers are fixed by the C++ standard, but the distribution's are up to the
    // library, so another standard library may draw other lists from this seed.
    std::mt19937 random(20261226); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same lists every run
    const std::vector<uid_t> users = {kTeacher, kAlice, kBob, kMallory};
    // The count of three is relied on below, where round % 3 picks the maker's group.
    const std::vector<gid_t> groups = {kPlayers, kStaff, 2002};
    int tried = 0;
    for (int round = 0; round < 2000; ++round) {
        const Rights list = randomRights(random, users, groups, false);
        for (const uid_t maker : users) {
            // A maker is a writer of the list; its group is one the maker is in.
            const std::vector<gid_t> makersGroups = {
                groups.at(static_cast<std::size_t>(round) % 3)};
            if (!kernelGrants(list, maker, makersGroups, access("-w-"))) {
                continue;
            }
            // Others writing where a group of the maker's may not cannot be told apart.
            if (list.otherAccess.write && makersGroups.front() != list.group) {
                continue;
            }
            // Counts the pairs that were really checked, out of 2000 rounds with 4 makers, or 8000
            // at most. The final check fails if the two skips above leave too few for the test to
            // mean anything.
            ++tried;
            const Rights lock = lockRightsFor(list, maker, makersGroups.front());
            EXPECT_TRUE(lockFitsList(lock, list)) << "round " << round << ", maker " << maker;
        }
    }
    EXPECT_GT(tried, 1000);
}

// What a user could do, as the kernel answered in a child of theirs.
struct Done {
    bool created = false;
    bool wroteList = false;
    bool openedLock = false;     // for reading or for writing
    bool openedLockBoth = false; // for reading and writing
};

// Asks the kernel itself by dropping to user in a forked child and trying each open there. The
// answers come back as bits of the exit status, 15 at most, which leaves 255 free to say that the
// drop failed. The child must leave by _exit, so that it neither runs on into the parent's test
// nor flushes its copied output buffers.
Done triedBy(uid_t user, const std::vector<gid_t>& groups, const std::string& folder,
             const std::string& list, const std::string& lock)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // A process has a primary group whether or not it is given others, so a user in no groups
        // gets an id outside the generated ones. Otherwise the first group serves as both.
        const gid_t primary = groups.empty() ? 62999 : groups.front();
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(primary) != 0 ||
            ::setuid(user) != 0) {
            ::_exit(255);
        }
        const std::string probe = folder + "/probe";
        // With O_EXCL success means the file was created, not just opened. The probe is removed at
        // once, or the next user's attempt would fail because the name is taken.
        const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) {
            ::close(made);
            ::unlink(probe.c_str());
        }
        // Neither O_CREAT nor O_TRUNC is passed, so a try changes nothing and the same files serve
        // the next user.
        const auto opens = [](const std::string& path, int flags) {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            return fd >= 0 && ::close(fd) == 0;
        };
        const bool wrote = opens(list, O_WRONLY);
        const bool opened = opens(lock, O_RDONLY) || opens(lock, O_WRONLY);
        const bool both = opens(lock, O_RDWR);
        ::_exit((made >= 0 ? 1 : 0) | (wrote ? 2 : 0) | (opened ? 4 : 0) | (both ? 8 : 0));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255)
        << "the child could not drop to " << user;
    // For example, 5 is 1 + 4: a file was created and the lock opened one way, but the list could
    // not be written.
    const int got = WEXITSTATUS(status);
    return {(got & 1) != 0, (got & 2) != 0, (got & 4) != 0, (got & 8) != 0};
}

// Gives path (a file, or with folder a folder) these rights, owner and group.
void give(const std::string& path, const Rights& rights, bool folder)
{
    // A folder cannot be opened for writing, hence O_RDONLY for it. Root may open either, whatever
    // rights the round before left on it.
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    // These are EXPECTs so that the descriptor is closed after a failure too; only the failed open
    // above stops the caller.
    EXPECT_EQ(::fchown(fd, rights.owner, rights.group), 0) << path;
    EXPECT_TRUE(giveRights(fd, rights)) << path << ": " << std::strerror(errno);
    ::close(fd);
}

TEST(StorePolicyKernel, agreesWithTheKernelOnWhoMayCreateWriteTheListAndOpenItsLock)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give files to other users and act as each of them";
    }
    const TemporaryFolder temporary;
    // The children of other users must be able to pass through to what lies inside.
    ASSERT_EQ(::chmod(temporary.path.c_str(), 0755), 0);
    const std::string folder = temporary.path + "/folder";
    // The list and lock lie apart from the folder with random rights. Otherwise a folder without
    // search would make opening them fail, and the answer would not be about the files' own
    // rights.
    const std::string files = temporary.path + "/files";
    const std::string list = files + "/highscores.txt";
    const std::string lock = files + "/.highscores.txt.lock";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
    writeFile(list, "");
    writeFile(lock, "");
    const std::vector<uid_t> users = {61001, 61002, 61003, 61004};
    const std::vector<gid_t> groups = {62001, 62002, 62003};
    // 61009 owns nothing and is named in no entry, so it is let in only through a group or as an
    // other.
    const std::vector<uid_t> players = {61001, 61002, 61003, 61004, 61009};
    std::mt19937 random(20261226); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same rights every run
    int fitted = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Rights ofFolder = randomRights(random, users, groups, true);
        const Rights ofList = randomRights(random, users, groups, false);
        ASSERT_NO_FATAL_FAILURE(give(folder, ofFolder, true));
        ASSERT_NO_FATAL_FAILURE(give(list, ofList, false));
        // The lock a writer of the list would make: the first user and group that write it.
        std::optional<Rights> ofLock;
        for (const uid_t maker : users) {
            for (const gid_t group : groups) {
                const std::vector<gid_t> makersGroups = {group};
                // Others writing where the maker's group may not cannot be told apart.
                const bool toldApart = !ofList.otherAccess.write || group == ofList.group;
                // The first pair that fits is kept and later ones are passed over; a round may
                // also end with none.
                if (!ofLock && toldApart &&
                    kernelGrants(ofList, maker, makersGroups, access("-w-"))) {
                    ofLock = lockRightsFor(ofList, maker, group);
                }
            }
        }
        // The argument of value_or is evaluated even when a lock was found, so each round draws
        // equally often from random. A random lock still serves to compare kernelGrants with the
        // kernel.
        const Rights lockRights = ofLock.value_or(randomRights(random, users, groups, false));
        ASSERT_NO_FATAL_FAILURE(give(lock, lockRights, false));
        const bool onlyWriters = letsInOnlyWriters(ofFolder, ofList);
        for (const uid_t player : players) {
            // The bits of set choose the groups, so 0 to 7 covers every combination: 5 is binary
            // 101 and gives 62001 and 62003. With 5 players that makes 40 children a round.
            for (std::uint32_t set = 0; set < 8; ++set) {
                std::vector<gid_t> in;
                for (std::size_t at = 0; at < groups.size(); ++at) {
                    if ((set & (1U << at)) != 0) {
                        in.push_back(groups[at]);
                    }
                }
                const Done done = triedBy(player, in, folder, list, lock);
                const std::string who =
                    "user " + std::to_string(player) + " in set " + std::to_string(set);
                // These three comparisons hold for any rights, so they run in each round, whatever
                // lock was given.
                EXPECT_EQ(done.created, kernelGrants(ofFolder, player, in, access("-wx"))) << who;
                EXPECT_EQ(done.wroteList, kernelGrants(ofList, player, in, access("-w-"))) << who;
                EXPECT_EQ(done.openedLockBoth, kernelGrants(lockRights, player, in, access("rw-")))
                    << who;
                // The lock was made for an owner who is in its group. Tried without that group,
                // the same user may have lost the right to write the list but still opens the lock
                // as its owner, so the comparison would not be fair.
                const bool makersGroupLeft = player == lockRights.owner &&
                                             std::ranges::find(in, lockRights.group) == in.end();
                if (ofLock && !makersGroupLeft) {
                    EXPECT_EQ(done.openedLockBoth, done.wroteList)
                        << who << ": a writer opens the lock";
                    // Opening for both is not enough to test: a lock with r-- for readers would
                    // pass the check above, yet they could open it for reading.
                    EXPECT_TRUE(!done.openedLock || done.wroteList)
                        << who << ": a reader opens the lock";
                }
                // The two owners are left out, as letsInOnlyWriters leaves them out. For the
                // others a true answer must mean that whoever created the probe could also write
                // the list.
                if (onlyWriters && player != ofFolder.owner && player != ofList.owner) {
                    EXPECT_TRUE(!done.created || done.wroteList)
                        << who << ": a maker who may not write";
                }
            }
        }
        fitted += ofLock ? 1 : 0;
    }
    // The checks on a fitting lock are skipped in rounds without one, so more than 20 of the 60
    // must have had it.
    EXPECT_GT(fitted, 20);
}

} // namespace
