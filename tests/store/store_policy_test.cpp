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
#include <ctime>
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

constexpr uid_t kTeacher = 1000;
constexpr uid_t kAlice = 1001;
constexpr uid_t kBob = 1002;
constexpr uid_t kMallory = 1003;
constexpr gid_t kPlayers = 2000;
constexpr gid_t kStaff = 2001;

// Access as ls shows it: "rw-", "r-x".
Access access(const char* text)
{
    // Each letter counts only in its own place: "-w-" gives read false, write true, search false.
    // at() throws if the text has fewer than three characters.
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
    // The group digit of mode is the owning group's own entry here: acl(0664, {}, {}, "r--") gives
    // the group rw- before the mask and r-- after it. On a real file with an ACL, stat shows the
    // mask in that place instead.
    Rights rights = rightsOfMode(mode, owner, group);
    rights.users = std::move(users);
    rights.groups = std::move(groups);
    rights.mask = access(mask);
    return rights;
}

FileSnapshot file(mode_t type, const Rights& rights, nlink_t links = 1, off_t size = 0)
{
    FileSnapshot snapshot;
    snapshot.mode = type;
    snapshot.links = links;
    snapshot.size = size;
    snapshot.rights = rights;
    return snapshot;
}

FileSnapshot folder(mode_t mode, uid_t owner = kTeacher, gid_t group = kPlayers)
{
    FileSnapshot snapshot = file(S_IFDIR, bits(mode, owner, group));
    // Puts back what file() left out of mode, above all the sticky bit: folder(0777) and
    // folder(01777) get different answers from mayReplaceList.
    snapshot.mode = S_IFDIR | mode;
    return snapshot;
}

struct GrantRow {
    const char* name;
    Rights rights;
    uid_t user;
    std::vector<gid_t> groups;
    const char* wanted;
    bool granted;
};

// The first class that matches decides, even if a later one would give more: with 0606 a member of
// kPlayers gets the group's 0 and not the others' 6. Among groups, one that grants is enough, so
// kStaff's rw- helps a user whom kPlayers gives only r--. The mask cuts named users and groups,
// but not the owner.
TEST(StorePolicy, grantsAsTheKernelChecksClassByClass)
{
    // With mask "---" the kernel falls back to the plain mode, whose group digit then shows the
    // mask, 0. A named user or group is unknown to the mode and becomes an other, getting the 6 of
    // 0606, while a member of the owning group still meets that 0 and is refused.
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

struct TrustRow {
    const char* name;
    FileSnapshot folder;
    std::optional<Rights> list; // none: beside no list
    uid_t maker;
    std::vector<gid_t> makersGroups; // as the group database gives them
    bool trusted;
};

// Being able to create files in the folder earns a maker nothing; the right to write the list
// does. Beside kBob's 0664 list kMallory is trusted as a member of kPlayers, whose digit is 6, but
// not in kStaff alone, where the others' 4 applies. The player, root and the folder's owner need
// no such right, but the list's owner does: 0444 makes kBob untrusted beside his own list.
TEST(StorePolicy, trustsAFileByItsMakerAsTheKernelWouldJudgeThem)
{
    const std::vector<TrustRow> rows = {
        {"thePlayersOwn", folder(02777), bits(0644, kBob), kAlice, {}, true},
        {"roots", folder(02777), bits(0644, kBob), 0, {}, true},
        {"theFoldersOwnersWhoMayNotWriteTheList",
         folder(02777),
         bits(0644, kBob),
         kTeacher,
         {},
         true},
        {"aMemberOfTheClassWhoseSaveMadeTheListAnothers",
         folder(02775),
         bits(0664, kBob),
         kMallory,
         {kPlayers},
         true},
        {"aMemberWhoLeftTheClass", folder(02775), bits(0664, kBob), kMallory, {kStaff}, false},
        {"aStrangerInAFolderOpenToAll", folder(02777), bits(0664, kBob), kMallory, {}, false},
        {"aStrangerWhereAnyoneMayWriteTheList",
         folder(01777),
         bits(0666, kBob),
         kMallory,
         {},
         true},
        {"theListsOwner", folder(02777), bits(0644, kBob), kBob, {}, true},
        {"theListsOwnerWhoMayNotWriteIt", folder(02777), bits(0444, kBob), kBob, {}, false},
        {"aUserTheListNamesAsAWriter",
         folder(02777),
         acl(0644, {{kMallory, access("rw-")}}, {}, "rw-", kBob),
         kMallory,
         {},
         true},
        {"aNamedWriterUnderAMaskThatTakesTheWrite",
         folder(02777),
         acl(0644, {{kMallory, access("rw-")}}, {}, "r--", kBob),
         kMallory,
         {},
         false},
        {"aMemberOfTheTwelfthGroupTheListNames",
         folder(02777),
         acl(0644, {},
             {{3001, access("r--")},
              {3002, access("r--")},
              {3003, access("r--")},
              {3004, access("r--")},
              {3005, access("r--")},
              {3006, access("r--")},
              {3007, access("r--")},
              {3008, access("r--")},
              {3009, access("r--")},
              {3010, access("r--")},
              {3011, access("r--")},
              {3012, access("rw-")}},
             "rw-", kBob),
         kMallory,
         {3001, 3012},
         true},
        {"aMemberBesideNoList", folder(02775), std::nullopt, kBob, {kPlayers}, false},
        {"theFoldersOwnerBesideNoList", folder(02775), std::nullopt, kTeacher, {}, true},
    };
    for (const TrustRow& row : rows) {
        const FileSnapshot list = file(S_IFREG, row.list.value_or(Rights{}));
        const WriteTrust trust = writeTrust(&row.folder, row.list ? &list : nullptr, kAlice);
        EXPECT_EQ(trusts(trust, row.maker, row.makersGroups), row.trusted) << row.name;
    }
    const FileSnapshot list = file(S_IFREG, bits(0664, kBob));
    // Without the folder, kTeacher is just an other to the list and gets the 4 of 0664, which is
    // no write. The player's own trust does not hang on the folder.
    const WriteTrust unknownFolder = writeTrust(nullptr, &list, kAlice);
    EXPECT_FALSE(trusts(unknownFolder, kTeacher, {})) << "a folder unread has no owner to trust";
    EXPECT_TRUE(trusts(unknownFolder, kAlice, {}));
}

TEST(StorePolicy, looksUpAUsersGroupsOnlyWhereTheyChangeTheAnswer)
{
    // Groups count only if they can change the class a user falls into. The owner's class and a
    // live named entry come before any group. Under an empty mask the named entry is passed over,
    // so with 0606 membership again decides between the group's 0 and the others' 6.
    const Rights named = acl(0640, {{kAlice, access("rw-")}}, {}, "rw-");
    const Rights emptyMask = acl(0606, {{kAlice, access("rw-")}}, {}, "---");
    EXPECT_FALSE(groupsMatter(bits(0664), kTeacher)) << "the owner";
    EXPECT_TRUE(groupsMatter(bits(0664), kAlice)) << "a member or another";
    EXPECT_FALSE(groupsMatter(named, kAlice)) << "a named user";
    EXPECT_TRUE(groupsMatter(emptyMask, kAlice)) << "a named user under a mask that grants nothing";
    const FileSnapshot in = folder(02775);
    const FileSnapshot list = file(S_IFREG, bits(0664, kBob));
    const WriteTrust trust = writeTrust(&in, &list, kAlice);
    EXPECT_FALSE(trustNeedsGroups(trust, kAlice)) << "the player";
    EXPECT_FALSE(trustNeedsGroups(trust, 0)) << "root";
    EXPECT_FALSE(trustNeedsGroups(trust, kTeacher)) << "the folder's owner";
    EXPECT_FALSE(trustNeedsGroups(trust, kBob)) << "the list's owner";
    EXPECT_TRUE(trustNeedsGroups(trust, kMallory));
    // Each owner is looked up for the sake of the other's file: kTeacher is no owner of the list,
    // nor kAlice of the lock. With one owner for both, the owner's digits answer alone. The
    // comparison is exact, so the lock's owner has to come first.
    EXPECT_EQ(usersWhoseGroupsMatter(bits(0660, kAlice), bits(0664, kAlice)), std::vector<uid_t>{})
        << "a player's own lock beside her own list";
    EXPECT_EQ(usersWhoseGroupsMatter(bits(0660, kTeacher), bits(0664, kAlice)),
              (std::vector<uid_t>{kTeacher, kAlice}));
}

struct AsideRow {
    const char* name;
    FileSnapshot folder;
    Rights list;
    uid_t player;
    std::vector<gid_t> playersGroups; // as the group database gives them
    bool mayWait;
};

// Trust now is not enough, since a save replaces the list and may give it a new owner. In 02777
// with her own 0644 list kAlice is trusted as its owner, but once another player's save has made
// the list theirs she is an other with 4 and no write. The sticky bit in 03777 stops such a
// replacement, so there she may wait. A member keeps the right through the group digit 6, whoever
// owns the list.
TEST(StorePolicy, letsAnEntryWaitAsideOnlyWhereEveryWriterTrustsItsMakerNowAndAfterTheNextSave)
{
    const std::vector<AsideRow> rows = {
        {"aMemberOfTheClass", folder(02775), bits(0664, kBob), kAlice, {kPlayers}, true},
        {"aMemberWhoseListItIsNow", folder(02775), bits(0664, kAlice), kAlice, {kPlayers}, true},
        {"aMemberByNewgrpAlone", folder(02775), bits(0664, kBob), kAlice, {}, false},
        {"theListsOwnerAloneWhereAnyoneMayReplaceIt",
         folder(02777),
         bits(0644, kAlice),
         kAlice,
         {},
         false},
        {"theListsOwnerInAStickyFolder", folder(03777), bits(0644, kAlice), kAlice, {}, true},
        {"theFoldersOwner", folder(02777), bits(0644, kBob), kTeacher, {}, true},
        {"root", folder(02777), bits(0644, kBob), 0, {}, true},
        {"anyoneWhereAnyoneMayWriteTheList", folder(01777), bits(0666, kBob), kMallory, {}, true},
        {"aUserTheListNamesAsAWriter",
         folder(02777),
         acl(0644, {{kAlice, access("rw-")}}, {}, "rw-", kBob),
         kAlice,
         {},
         true},
    };
    for (const AsideRow& row : rows) {
        const FileSnapshot list = file(S_IFREG, row.list);
        EXPECT_EQ(mayWaitAside(writeTrust(&row.folder, &list, row.player), row.playersGroups),
                  row.mayWait)
            << row.name;
    }
    const FileSnapshot in = folder(02775);
    EXPECT_FALSE(mayWaitAside(writeTrust(&in, nullptr, kAlice), std::vector<gid_t>{kPlayers}))
        << "beside no list, a member's first list is hers alone";
    EXPECT_TRUE(mayWaitAside(writeTrust(&in, nullptr, kTeacher), {}));
}

TEST(StorePolicy, followsALinkOnlyOfThePlayerRootOrTheFoldersOwner)
{
    // The arguments are the owner of the link, the folder it is in and the player. No groups are
    // passed: the 7 that 02775 gives the folder's group lets a member put a link there, but not
    // have it followed.
    const FileSnapshot in = folder(02775);
    EXPECT_TRUE(followsLink(kAlice, in, kAlice));
    EXPECT_TRUE(followsLink(0, in, kAlice));
    EXPECT_TRUE(followsLink(kTeacher, in, kAlice));
    EXPECT_FALSE(followsLink(kBob, in, kAlice)) << "a member of the folder's group";
    EXPECT_FALSE(followsLink(kMallory, in, kAlice));
}

TEST(StorePolicy, letsOnlyTheOwnersAndRootReplaceTheListInAStickyFolder)
{
    // Replacing a file by rename asks for rights on the folder, not on the file, so 0777 is enough
    // for kAlice. With the sticky bit she is refused even though 0666 lets her write the list's
    // content.
    const FileSnapshot list = file(S_IFREG, bits(0666, kBob));
    EXPECT_TRUE(mayReplaceList(folder(0777), list, kAlice));
    EXPECT_FALSE(mayReplaceList(folder(01777), list, kAlice));
    EXPECT_TRUE(mayReplaceList(folder(01777), list, kBob));
    EXPECT_TRUE(mayReplaceList(folder(01777), list, kTeacher));
    EXPECT_TRUE(mayReplaceList(folder(01777), list, 0));
}

// A class with the write bit gets 6 and one without it gets 0: 0664 becomes 0660 because the
// others' 4 only reads. Read is added where the list lacks it, so 0200 gives 0600; a lock that can
// be written but not read counts as unfit in judgeLock.
TEST(StorePolicy, givesALockReadAndWriteForEachClassThatMayWriteTheList)
{
    EXPECT_EQ(lockModeFor(0644), 0600U);
    EXPECT_EQ(lockModeFor(0664), 0660U) << "a first list in a group folder under umask 002";
    EXPECT_EQ(lockModeFor(0666), 0666U);
    EXPECT_EQ(lockModeFor(0444), 0U);
    EXPECT_EQ(lockModeFor(0200), 0600U);
}

struct LockRightsRow {
    const char* name;
    Rights list;
    uid_t maker;
    gid_t makersGroup;
    Rights lock;
};

// The lock belongs to its maker, so the list's owner may need an entry by name: kAlice's lock for
// kTeacher's 0664 list names kTeacher with rw-. Those who may not write stay listed with nothing
// rather than being dropped. Without an entry kMallory, if in kPlayers, would open the lock
// through the group's 6, although her r-- on the list comes before her groups.
TEST(StorePolicy, makesALockThatLetsInExactlyTheListsWriters)
{
    const Access rw = access("rw-");
    const Access none = access("---");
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
        EXPECT_EQ(lock.mask.has_value(), row.lock.mask.has_value()) << row.name;
        if (lock.mask && row.lock.mask) {
            EXPECT_TRUE(same(*lock.mask, *row.lock.mask)) << row.name;
        }
        // The lock just made also has to pass the judgement of fit. Its maker is given with a
        // group, as the list may let the maker write only through that one.
        const std::vector<UserGroups> named = {{row.maker, {row.makersGroup}}};
        EXPECT_TRUE(lockFitsList(lock, row.list, named)) << row.name;
    }
}

// The player is kAlice in each row. The first reason found is the one reported: a link with 0777
// is called a link, and a stranger's lock that does not fit either is untrusted, not unfit.
struct LockRow {
    const char* name;
    FileSnapshot lock;
    std::optional<Rights> list;    // none: beside no list
    std::vector<UserGroups> named; // as the group database gives them
    LockVerdict verdict;
};

// A lock a teacher's first game made for her class's list, kept while every
// member saves in turn: what must not change is the lock.
TEST(StorePolicy, usesALockFoundThereOnlyIfItIsOneFileOfATrustedMakerThatFitsTheList)
{
    const Access rw = access("rw-");
    // Serves the row with two groups. Taken one by one they look right: kStaff has nothing on the
    // lock and cannot write the list, 2002 has rw- on the lock and writes the list as an other
    // with 6. A user in both is held to kStaff's r-- on the list, as a matching group rules out
    // the others' digit, yet opens the lock through 2002.
    const Access none = access("---");
    const std::vector<UserGroups> classOf = {
        {kTeacher, {kPlayers}}, {kAlice, {kPlayers}}, {kBob, {kPlayers}}};
    std::vector<NamedAccess> twelveGroups;
    for (id_t group = 3001; group <= 3012; ++group) {
        twelveGroups.push_back({group, rw});
    }
    const Rights twelveGroupsList = acl(0640, {}, twelveGroups, "rw-");
    // A lock fits if those who can open it are those who can write the list. 0600 beside 0664
    // shuts out kPlayers, who may write, and is narrow. 0666 beside 0644 lets in readers and is
    // unfit; so is 0640 there, as opening for reading alone is already too much. A trusted maker
    // does not make up for that: kTeacher owns the folder, but without groups has only the others'
    // 4 on kAlice's list and still 6 on the lock.
    const std::vector<LockRow> rows = {
        {"fits", file(S_IFREG, bits(0660)), bits(0664), classOf, LockVerdict::use},
        {"theTeachersAfterAMembersSaveMadeTheListHers", file(S_IFREG, bits(0660)),
         bits(0664, kAlice), classOf, LockVerdict::use},
        {"aMembersAfterAnotherMembersSave", file(S_IFREG, bits(0660, kAlice)), bits(0664, kBob),
         classOf, LockVerdict::use},
        {"ofAMemberWhoLeftTheClass",
         file(S_IFREG, bits(0660, kMallory)),
         bits(0664, kBob),
         {{kMallory, {kStaff}}, {kBob, {kPlayers}}},
         LockVerdict::untrusted},
        {"ofATeacherWhoMayNoLongerWriteTheList",
         file(S_IFREG, bits(0660)),
         bits(0664, kAlice),
         {{kTeacher, {}}, {kAlice, {kPlayers}}},
         LockVerdict::unfit},
        {"madeForAListOfTwelveNamedGroups",
         file(S_IFREG, lockRightsFor(twelveGroupsList, kTeacher, kPlayers)), twelveGroupsList,
         classOf, LockVerdict::use},
        {"aLink", file(S_IFLNK, bits(0777)), bits(0664), classOf, LockVerdict::link},
        {"aFifo", file(S_IFIFO, bits(0660)), bits(0664), classOf, LockVerdict::notRegular},
        {"twoNames", file(S_IFREG, bits(0660), 2), bits(0664), classOf, LockVerdict::severalNames},
        {"aStrangers", file(S_IFREG, bits(0660, kMallory)), bits(0644, kBob), classOf,
         LockVerdict::untrusted},
        {"wideBesideANarrowedList", file(S_IFREG, bits(0666)), bits(0644), classOf,
         LockVerdict::unfit},
        {"narrowBesideAWidenedList", file(S_IFREG, bits(0600)), bits(0664), classOf,
         LockVerdict::narrow},
        {"noRightsAtAll", file(S_IFREG, bits(0)), bits(0644), classOf, LockVerdict::narrow},
        {"readableByAReader", file(S_IFREG, bits(0640)), bits(0644), classOf, LockVerdict::unfit},
        {"writableButNotReadableByOthers", file(S_IFREG, bits(0662)), bits(0664), classOf,
         LockVerdict::unfit},
        // Its only gap is for someone in both groups: let in by the lock, not by the list.
        {"openToAUserInTwoGroupsWhomTheListKeepsOut",
         file(S_IFREG, acl(0666, {}, {{kStaff, none}, {2002, rw}}, "rw-")),
         acl(0666, {}, {{kStaff, access("r--")}}, "rw-"), classOf, LockVerdict::unfit},
        {"besideNoList", file(S_IFREG, bits(0600)), std::nullopt, classOf, LockVerdict::use},
        {"aMembersBesideNoList", file(S_IFREG, bits(0600, kBob)), std::nullopt, classOf,
         LockVerdict::untrusted},
    };
    const FileSnapshot in = folder(02775);
    for (const LockRow& row : rows) {
        // Beside no list there are no writers to compare with, so such a row turns on the maker
        // alone: kTeacher's 0600 lock is used and kBob's is not.
        const FileSnapshot list = file(S_IFREG, row.list.value_or(Rights{}));
        const WriteTrust trust = writeTrust(&in, row.list ? &list : nullptr, kAlice);
        EXPECT_EQ(judgeLock(row.lock, trust, row.named), row.verdict) << row.name;
    }
}

TEST(StorePolicy, entersAnEntrySetAsideOnlyIfItIsOneWholeFileOfATrustedMaker)
{
    const FileSnapshot in = folder(02777);
    const FileSnapshot list = file(S_IFREG, bits(0664));
    // The verdicts on kMallory differ only by the groups passed: with none the others' 4 of the
    // list applies, with kPlayers its group digit 6. The last argument is the largest size taken
    // in, so 100 bytes enter and 101 do not.
    const WriteTrust trust = writeTrust(&in, &list, kAlice);
    const std::vector<gid_t> none;
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kAlice), 1, 100), trust, none, 100),
              AsideVerdict::enter);
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kAlice), 2, 100), trust, none, 100),
              AsideVerdict::severalNames);
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kAlice), 1, 101), trust, none, 100),
              AsideVerdict::tooLarge);
    EXPECT_EQ(judgeAside(file(S_IFIFO, bits(0664, kAlice)), trust, none, 100),
              AsideVerdict::notRegular);
    EXPECT_EQ(judgeAside(file(S_IFREG, bits(0664, kMallory)), trust, none, 100),
              AsideVerdict::untrusted);
    EXPECT_EQ(
        judgeAside(file(S_IFREG, bits(0664, kMallory)), trust, std::vector<gid_t>{kPlayers}, 100),
        AsideVerdict::enter)
        << "a member of the class";
}

TEST(StorePolicy, judgesALockBesideAListOfHundredsOfGroupsInLittleTime)
{
    // A list shared with 400 groups, some writing and some reading: a
    // judgement over every pair of them would take seconds of CPU.
    std::vector<NamedAccess> groups;
    for (id_t group = 5000; group < 5400; ++group) {
        groups.push_back({group, access(group % 3 == 0 ? "r--" : "rw-")});
    }
    const Rights list = acl(0664, {}, groups, "rw-");
    const Rights lock = lockRightsFor(list, kTeacher, kPlayers);
    const std::vector<UserGroups> named = {{kTeacher, {kPlayers}}};
    // clock() counts the processor time of this process, so waiting for a busy machine does not
    // count. The span covers both judgements, the one that fits and the one that does not.
    const std::clock_t before = std::clock();
    EXPECT_TRUE(lockFitsList(lock, list, named));
    Rights keepsOneOut = lock;
    // The last group of the list is 5399, and since 5399 % 3 is 2 it may write; one writer shut
    // out among hundreds has to be noticed too.
    keepsOneOut.groups.back().access = access("---");
    EXPECT_FALSE(lockFitsList(keepsOneOut, list, named));
    const double cpu = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(cpu, 0.5) << "seconds of CPU";
}

// Random rights over a few users and groups, with an ACL half the time.
Rights randomRights(std::mt19937& random, const std::vector<uid_t>& users,
                    const std::vector<gid_t>& groups, bool folder)
{
    // Both bounds are included, hence size - 1, and size must not be 0, where it would wrap round
    // to the largest value.
    const auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    const auto randomAccess = [&] {
        // One number from 0 to 7 gives three bits: 6 is rw-, 3 is -wx. For a file the search bit
        // is drawn but dropped, so 6 and 7 both mean rw-.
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
            if (user != rights.owner && pick(3) == 0) {
                rights.users.push_back({user, randomAccess()});
            }
        }
        for (const gid_t group : groups) {
            if (group != rights.group && pick(3) == 0) {
                rights.groups.push_back({group, randomAccess()});
            }
        }
        // Set even when no user or group was named, so a mask that acts on the owning group alone
        // is tried as well.
        rights.mask = randomAccess();
    }
    return rights;
}

TEST(StorePolicy, aLockMadeForAnyListFitsIt)
{
    std::mt19937 random(20261226); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same lists every run
    const std::vector<uid_t> users = {kTeacher, kAlice, kBob, kMallory};
    const std::vector<gid_t> groups = {kPlayers, kStaff, 2002};
    int tried = 0;
    // Up to 8000 pairs of list and maker. round % 3 walks through the groups, so within a round
    // the makers share one group.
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
            ++tried;
            const Rights lock = lockRightsFor(list, maker, makersGroups.front());
            const std::vector<UserGroups> named = {{maker, makersGroups}};
            EXPECT_TRUE(lockFitsList(lock, list, named))
                << "round " << round << ", maker " << maker;
        }
    }
    // Skipped pairs check nothing, so without this a generator that gave hardly any writers would
    // let the test pass unnoticed.
    EXPECT_GT(tried, 1000);
}

// What a user could do, as the kernel answered in a child of theirs.
struct Done {
    // These answers cross from the child in one exit status as 1, 2, 4 and 8: a player who may do
    // all but create gives 14. The sum is at most 15, which leaves 255 free to say that the child
    // could not become the user.
    bool created = false;
    bool wroteList = false;
    bool openedLock = false;     // for reading or for writing
    bool openedLockBoth = false; // for reading and writing
};

Done triedBy(uid_t user, const std::vector<gid_t>& groups, const std::string& folder,
             const std::string& list, const std::string& lock)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // setgid needs a group even for a user in none. 62999 is given to no file here, so it adds
        // no right; otherwise the first group of the set serves, which the user is in anyway.
        const gid_t primary = groups.empty() ? 62999 : groups.front();
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(primary) != 0 ||
            ::setuid(user) != 0) {
            ::_exit(255);
        }
        const std::string probe = folder + "/probe";
        // O_EXCL makes success mean that a new file was made. The probe is removed at once, or the
        // next child's attempt would fail for the name and not for want of rights.
        const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) {
            ::close(made);
            ::unlink(probe.c_str());
        }
        const auto opens = [](const std::string& path, int flags) {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            return fd >= 0 && ::close(fd) == 0;
        };
        const bool wrote = opens(list, O_WRONLY);
        // Read and write are tried apart because O_RDWR fails for a user who has just one of them,
        // and such a user still gets a descriptor on the lock.
        const bool opened = opens(lock, O_RDONLY) || opens(lock, O_WRONLY);
        const bool both = opens(lock, O_RDWR);
        ::_exit((made >= 0 ? 1 : 0) | (wrote ? 2 : 0) | (opened ? 4 : 0) | (both ? 8 : 0));
    }
    int status = 0;
    // EXPECT and not ASSERT, which returns without a value and so cannot stand in a function that
    // returns Done.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255)
        << "the child could not drop to " << user;
    const int got = WEXITSTATUS(status);
    return {(got & 1) != 0, (got & 2) != 0, (got & 4) != 0, (got & 8) != 0};
}

// Gives path (a file, or with folder a folder) these rights, owner and group.
void give(const std::string& path, const Rights& rights, bool folder)
{
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    // These two only record a failure, so close is reached in any case; a failed open is fatal,
    // since there is no descriptor to go on with. ASSERT_NO_FATAL_FAILURE in the caller stops for
    // that one alone.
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
    // Each user tried must be able to search this folder, or the kernel would refuse for its sake
    // and not for the rights under test. Likewise the list and the lock are in files, with 0755,
    // apart from folder, whose rights change at random.
    ASSERT_EQ(::chmod(temporary.path.c_str(), 0755), 0);
    const std::string folder = temporary.path + "/folder";
    const std::string files = temporary.path + "/files";
    const std::string list = files + "/highscores.txt";
    const std::string lock = files + "/.highscores.txt.lock";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
    writeFile(list, "");
    writeFile(lock, "");
    const std::vector<uid_t> users = {61001, 61002, 61003, 61004};
    const std::vector<gid_t> groups = {62001, 62002, 62003};
    // 61009 is named in none of the rights drawn from users, so it is judged by its groups or as
    // an other.
    const std::vector<uid_t> players = {61001, 61002, 61003, 61004, 61009};
    std::mt19937 random(20261226); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same rights every run
    int fitted = 0;
    int fitsChecked = 0;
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
                // Once ofLock is set the remaining pairs are passed over, so the order of users
                // and groups picks the maker.
                if (!ofLock && toldApart &&
                    kernelGrants(ofList, maker, makersGroups, access("-w-"))) {
                    ofLock = lockRightsFor(ofList, maker, group);
                }
            }
        }
        // value_or works out its argument even when ofLock is set, so random rights are drawn in
        // each round either way. A list for which no maker was found gets that random lock, on
        // which kernelGrants is still compared with the kernel.
        const Rights lockRights = ofLock.value_or(randomRights(random, users, groups, false));
        ASSERT_NO_FATAL_FAILURE(give(lock, lockRights, false));
        for (const uid_t player : players) {
            // Bit at of set stands for groups[at]: 5 is binary 101 and gives 62001 and 62003, 0
            // gives no group.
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
                EXPECT_EQ(done.created, kernelGrants(ofFolder, player, in, access("-wx"))) << who;
                EXPECT_EQ(done.wroteList, kernelGrants(ofList, player, in, access("-w-"))) << who;
                EXPECT_EQ(done.openedLockBoth, kernelGrants(lockRights, player, in, access("rw-")))
                    << who;
                // Everyone the lock and the list name is in the groups
                // this player is in now; whoever else, in any.
                std::vector<UserGroups> named;
                for (const uid_t user : usersJudgedByName(lockRights, ofList)) {
                    named.push_back({user, in});
                }
                // Only a yes is checked: then this player opens the lock for both exactly if the
                // list may be written, and one who may not write cannot open it even one way. A no
                // proves nothing about this player, as the misfit may concern someone else.
                if (lockFitsList(lockRights, ofList, named)) {
                    ++fitsChecked;
                    EXPECT_EQ(done.openedLockBoth, done.wroteList)
                        << who << ": a writer opens the lock";
                    EXPECT_TRUE(!done.openedLock || done.wroteList)
                        << who << ": a reader opens the lock";
                }
            }
        }
        fitted += ofLock ? 1 : 0;
    }
    // More than 20 of the 60 rounds must have had a lock made for the list, and more than 500 of
    // the 2400 attempts a fitting one, or the checks on fit would hardly have been run.
    EXPECT_GT(fitted, 20);
    EXPECT_GT(fitsChecked, 500);
}

} // namespace
