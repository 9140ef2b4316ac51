/*
 * Reads an open file's status and ACL into a FileSnapshot, and writes a Rights back onto a file as
 * mode bits and, where needed, an ACL. Reading starts from the rights the mode bits give and
 * replaces them only once an extended ACL has been read, so the bits stand wherever an ACL is
 * absent, unreadable or not asked for. Writing follows the same order: bits first, then an ACL if
 * the bits alone cannot say it. Failures travel as null handles or false, with errno left by the
 * call that failed.
 */
#include "file_snapshot.h"

#include "file_descriptor.h"

#include <acl/libacl.h>

#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Freed however its user ends.
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, decltype(&acl_free)>;

AclHandle aclOf(int fd)
{
    // AT_FDCWD is no real descriptor, so acl_get_fd could not take it; the working folder is
    // reached by name instead.
    if (fd == AT_FDCWD) {
        return {acl_get_file(".", ACL_TYPE_ACCESS), &acl_free};
    }
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr && errno == EBADF) { // an O_PATH descriptor: through /proc
        acl = acl_get_file(throughProc(fd).c_str(), ACL_TYPE_ACCESS);
    }
    return {acl, &acl_free};
}

Access accessOf(acl_entry_t entry)
{
    acl_permset_t permissions = nullptr;
    if (acl_get_permset(entry, &permissions) != 0) {
        return {};
    }
    // acl_get_perm may also return -1, so comparing with 1 counts an error as a right not given.
    return {acl_get_perm(permissions, ACL_READ) == 1, acl_get_perm(permissions, ACL_WRITE) == 1,
            acl_get_perm(permissions, ACL_EXECUTE) == 1};
}

id_t qualifierOf(acl_entry_t entry)
{
    // Stays -1, the id chown takes for "leave unchanged", if the qualifier cannot be read; the
    // entry is still listed under it.
    id_t qualified = static_cast<id_t>(-1);
    auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
    if (qualifier != nullptr) {
        qualified = *qualifier;
        acl_free(qualifier);
    }
    return qualified;
}

// The rights an extended ACL gives a file of that owner and group.
Rights rightsOfAcl(acl_t acl, uid_t owner, gid_t group)
{
    Rights rights;
    rights.owner = owner;
    rights.group = group;
    acl_entry_t entry = nullptr;
    // acl_get_entry gives 1 for an entry, 0 at the end and -1 on error, so an error ends the walk
    // with what was read so far.
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0) {
            continue;
        }
        const Access access = accessOf(entry);
        switch (tag) {
        case ACL_USER_OBJ:
            rights.ownerAccess = access;
            break;
        case ACL_USER:
            rights.users.push_back({qualifierOf(entry), access});
            break;
        case ACL_GROUP_OBJ:
            // Kept unmasked: with group::r-- and mask::rw- the mode's group bits show rw, but this
            // holds read alone.
            rights.groupAccess = access;
            break;
        case ACL_GROUP:
            rights.groups.push_back({qualifierOf(entry), access});
            break;
        case ACL_MASK:
            rights.mask = access;
            break;
        case ACL_OTHER:
            rights.otherAccess = access;
            break;
        default:
            break;
        }
    }
    return rights;
}

// Takes acl by reference because acl_create_entry may move it; id is null for the tags that carry
// no qualifier. The first call that fails stops the chain.
bool addEntry(acl_t& acl, acl_tag_t tag, const id_t* id, const Access& access)
{
    acl_entry_t entry = nullptr;
    acl_permset_t permissions = nullptr;
    return acl_create_entry(&acl, &entry) == 0 && acl_set_tag_type(entry, tag) == 0 &&
           (id == nullptr || acl_set_qualifier(entry, id) == 0) &&
           acl_get_permset(entry, &permissions) == 0 && acl_clear_perms(permissions) == 0 &&
           (!access.read || acl_add_perm(permissions, ACL_READ) == 0) &&
           (!access.write || acl_add_perm(permissions, ACL_WRITE) == 0) &&
           (!access.search || acl_add_perm(permissions, ACL_EXECUTE) == 0) &&
           acl_set_permset(entry, permissions) == 0;
}

mode_t bitsOf(const Access& access, mode_t read, mode_t write, mode_t search)
{
    return (access.read ? read : 0) | (access.write ? write : 0) | (access.search ? search : 0);
}

} // namespace

bool statusOf(int at, const char* name, int flags, struct stat& info)
{
    if (::fstatat(at, name, &info, flags) != 0) {
        return false;
    }
    struct statx fresh = {};
    if (info.st_nlink > 1 &&
        ::statx(at, name, flags | AT_STATX_FORCE_SYNC, STATX_NLINK, &fresh) == 0 &&
        (fresh.stx_mask & STATX_NLINK) != 0) {
        // If statx fails or does not report the count, the one from fstatat stands.
        info.st_nlink = fresh.stx_nlink;
    }
    return true;
}

bool snapshotOf(int fd, bool acl, FileSnapshot& snapshot, struct stat* status)
{
    struct stat info = {};
    if (!statusOf(fd, "", AT_EMPTY_PATH, info)) {
        return false;
    }
    if (status != nullptr) {
        *status = info;
    }
    snapshot.device = info.st_dev;
    snapshot.inode = info.st_ino;
    snapshot.mode = info.st_mode;
    snapshot.links = info.st_nlink;
    snapshot.size = info.st_size;
    snapshot.rights = rightsOfMode(info.st_mode, info.st_uid, info.st_gid);
    snapshot.aclRead = true;
    if (!acl || S_ISLNK(info.st_mode)) {
        return true;
    }
    const AclHandle read = aclOf(fd);
    if (!read) {
        snapshot.aclRead = errno == ENOTSUP;
    } else if (acl_equiv_mode(read.get(), nullptr) != 0) {
        // Reached for any nonzero answer; zero would mean that the bits already say everything the
        // ACL does.
        snapshot.rights = rightsOfAcl(read.get(), info.st_uid, info.st_gid);
    }
    return true;
}

bool giveRights(int fd, const Rights& rights)
{
    const bool extended = !rights.users.empty() || !rights.groups.empty() || rights.mask;
    // Under an extended ACL the mode's group bits are the mask, not the owning group's rights.
    // Named entries without a mask are capped by the owning group's rights, which then serve as
    // the mask.
    const Access group = rights.mask ? *rights.mask : rights.groupAccess;
    const mode_t bits = bitsOf(rights.ownerAccess, S_IRUSR, S_IWUSR, S_IXUSR) |
                        bitsOf(group, S_IRGRP, S_IWGRP, S_IXGRP) |
                        bitsOf(rights.otherAccess, S_IROTH, S_IWOTH, S_IXOTH);
    if (::fchmod(fd, bits) != 0) {
        return false;
    }
    // A default ACL of the folder may have given the new file entries of its own.
    const AclHandle had = aclOf(fd);
    // With an extended ACL in place, fchmod changed its mask and left the named entries, so even
    // plain rights must then be written as a three-entry ACL to remove them.
    if (!extended && (!had || acl_equiv_mode(had.get(), nullptr) == 0)) {
        return true;
    }
    // Built on the bare handle, which acl_create_entry may move, and owned once built.
    acl_t made = acl_init(static_cast<int>(4 + rights.users.size() + rights.groups.size()));
    if (made == nullptr) {
        return false;
    }
    bool built = addEntry(made, ACL_USER_OBJ, nullptr, rights.ownerAccess) &&
                 addEntry(made, ACL_GROUP_OBJ, nullptr, rights.groupAccess) &&
                 addEntry(made, ACL_OTHER, nullptr, rights.otherAccess);
    for (const NamedAccess& named : rights.users) {
        built = built && addEntry(made, ACL_USER, &named.id, named.access);
    }
    for (const NamedAccess& named : rights.groups) {
        built = built && addEntry(made, ACL_GROUP, &named.id, named.access);
    }
    // An ACL with named entries is invalid without a mask; a plain one does without.
    built = built && (!extended || addEntry(made, ACL_MASK, nullptr, group));
    const AclHandle acl(made, &acl_free);
    // A list only partly built is never applied, but the bits set by fchmod remain when this
    // returns false.
    return built && acl_set_fd(fd, acl.get()) == 0;
}
