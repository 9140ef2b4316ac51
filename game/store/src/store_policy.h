// Every decision the store makes about files that other people control, as
// pure functions over snapshots of their rights and of the groups the
// system's group database gives their makers; the mechanisms take the
// snapshots (file_snapshot.h, user_groups.h) and act on the answers. The rules:
//
//   1. A symlink on the way to the list is followed only if the player, root
//      or the owner of the folder it stands in made it.
//   2. A file beside the list is trusted as written by one who may write the
//      list if its maker is root, the player, the folder's owner (who may
//      remove any file there anyway), or a user whom the kernel lets write the
//      list now with the groups the database gives them. Beside no list, only
//      root's, the player's and the folder's owner's.
//   3. This game's entry may wait beside the list, and the game end with
//      status 0, only where every writer of the list trusts its maker now and
//      after the next save: the player is root or the folder's owner, or may
//      write the list by their database groups otherwise than as its owner
//      (another's save makes the list theirs), or as its owner in a sticky
//      folder, where no one else may replace it.
//   4. A lock lets in exactly the list's writers: read and write for each
//      class that may write the list, nothing for one that may only read it,
//      so that no reader can open it and hold every save.
//   5. A lock found beside the list is used if it is a regular file with one
//      name, made by someone rule 2 trusts, that fits the list (rule 4, judged
//      for the lock's and the list's owners and the users either names by
//      their database groups, and for anyone else in any groups); a writer
//      puts a new one in place of one that does not fit, or whose maker may
//      no longer write the list: at once, unless every holder it lets in is
//      a writer, whose save the new lock then waits for.
//   6. In a sticky folder only the list's owner, the folder's owner and root
//      may replace the list.
//   7. A file set aside beside the list is entered if it is a regular file
//      with one name, within its size bound, made by someone rule 2 trusts.
//
// Root passes every check of the kernel's; the rules below judge everyone
// else the way the kernel does (an ACL's owner, named users, groups under
// the mask, others). An owner cannot be forged, and the database says which
// groups a user's next login gets: a file is judged by its maker as the
// kernel would judge that user, so that one member's save, which makes the
// list hers, changes nothing of whom the others trust.
#ifndef STORE_STORE_POLICY_H
#define STORE_STORE_POLICY_H

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

struct Access {
    bool read = false;
    bool write = false;
    bool search = false; // execute, for a folder: passing through it
};

struct NamedAccess {
    id_t id = 0;
    Access access;
};

// A file's rights as the kernel judges them: its owner's, owning group's and
// others' classes and, where it has an ACL beyond its bits, the named users
// and groups and the mask over them and the owning group.
struct Rights {
    uid_t owner = 0;
    gid_t group = 0;
    Access ownerAccess;
    Access groupAccess;
    Access otherAccess;
    std::vector<NamedAccess> users;
    std::vector<NamedAccess> groups;
    std::optional<Access> mask;
};

// What a decision knows of a file: which one it is, its type and special
// bits (st_mode), its names, its size and its rights.
struct FileSnapshot {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    Rights rights;
    bool aclRead = true; // false: its ACL could not be read, so rights hold the bits alone
};

// The rights that plain permission bits give.
Rights rightsOfMode(mode_t mode, uid_t owner, gid_t group);

// Whether the kernel grants user, a member of groups and not root, every
// access that wanted asks for.
bool kernelGrants(const Rights& rights, uid_t user, std::span<const gid_t> groups, Access wanted);

// Whether what rights grant user depends on the groups user is in: not for
// its owner, nor for a user its ACL names under a mask that grants something.
// A user for whom it does not is judged without a lookup of their groups.
bool groupsMatter(const Rights& rights, uid_t user);

// Rule 1.
bool followsLink(uid_t linkOwner, const FileSnapshot& folder, uid_t player);

// A user and the groups the database gives them.
struct UserGroups {
    uid_t user = 0;
    std::vector<gid_t> groups;
};

// Rule 2: whose files beside the list a save takes in.
struct WriteTrust {
    uid_t player = 0;
    std::optional<uid_t> folderOwner; // none where the folder's rights could not be read
    std::optional<Rights> list;       // none beside no list
    bool sticky = false;              // nobody but the list's owner may replace the list
};
// The trust beside the list in folder, or beside no list (list null); where
// the folder's rights are unknown (folder null) only the player and root.
WriteTrust writeTrust(const FileSnapshot* folder, const FileSnapshot* list, uid_t player);
// Whether a file made by maker, in makersGroups by the database, is trusted.
bool trusts(const WriteTrust& trust, uid_t maker, std::span<const gid_t> makersGroups);
// Whether trusts needs maker's groups to judge their file.
bool trustNeedsGroups(const WriteTrust& trust, uid_t maker);

// Rule 3, for the player in playersGroups by the database; whether it needs them.
bool mayWaitAside(const WriteTrust& trust, std::span<const gid_t> playersGroups);
bool waitAsideNeedsGroups(const WriteTrust& trust);
// Rule 3 beside a lock the player may neither open nor replace: whether its
// owner, who may always open it, may write the list too (in ownersGroups by
// the database), and so enter with their next save what waits. Else nobody
// who may take the lock may save, and nothing set aside would go in.
bool lockHolderSaves(const WriteTrust& trust, uid_t lockOwner, std::span<const gid_t> ownersGroups);

// Rule 4: the bits of a lock beside a list of mode list: read and write for
// each class that may write it.
mode_t lockModeFor(mode_t list);
// The rights of a new lock owned by owner and group (as far as its maker
// could give it the list's), that let in exactly the list's writers: owner is
// a writer of the list (its maker, or the list's own owner).
Rights lockRightsFor(const Rights& list, uid_t owner, gid_t group);
// The users whom lockFitsList judges by their own groups: the owners of both
// and the users either names, root aside; and of those, the ones whose
// groups matter to either rights, whom the groups named are to hold.
std::vector<uid_t> usersJudgedByName(const Rights& lock, const Rights& list);
std::vector<uid_t> usersWhoseGroupsMatter(const Rights& lock, const Rights& list);
// Whether lock lets in exactly the list's writers: nobody who may not write
// the list may open it, and everyone who may, may open it for writing. Each
// of usersJudgedByName is judged in the groups named gives them (none if
// absent), anyone else in every set of groups.
bool lockFitsList(const Rights& lock, const Rights& list, std::span<const UserGroups> named);
// Whether everyone lock lets in may write the list, judged as lockFitsList
// judges: whoever holds it then is a save, worth waiting for.
bool lockLetsInOnlyWriters(const Rights& lock, const Rights& list,
                           std::span<const UserGroups> named);

// Rule 5. named holds the groups of the lock's owner and of
// usersJudgedByName; beside no list (trust.list none) any trusted lock fits.
// untrusted beside a list is for a writer to put aside at once, as unfit
// (one that lets in someone who may not write the list) is; narrow (one that
// keeps a writer out, and lets in only writers) once the writer holds it, so
// that no save under it is crossed by one under the new.
enum class LockVerdict { use, link, notRegular, severalNames, untrusted, unfit, narrow };
LockVerdict judgeLock(const FileSnapshot& lock, const WriteTrust& trust,
                      std::span<const UserGroups> named);

// Rule 6.
bool mayReplaceList(const FileSnapshot& folder, const FileSnapshot& list, uid_t player);

// Rule 7.
enum class AsideVerdict { enter, notRegular, severalNames, tooLarge, untrusted };
AsideVerdict judgeAside(const FileSnapshot& file, const WriteTrust& trust,
                        std::span<const gid_t> makersGroups, std::size_t bound);

#endif
