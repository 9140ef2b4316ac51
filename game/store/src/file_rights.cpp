#include "file_rights.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <unistd.h>

namespace {

// The rights of acl's entry of tag objectTag (the owner's or the owning
// group's) also as a named entry of tag namedTag for id, as one it already
// has or a new one; false if the ACL cannot be changed.
bool keepAsNamed(acl_t& acl, acl_tag_t objectTag, acl_tag_t namedTag, id_t id)
{
    acl_entry_t object = nullptr;
    acl_entry_t named = nullptr;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type(entry, &tag);
        if (tag == objectTag) {
            object = entry;
        } else if (tag == namedTag) {
            auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
            if (qualifier != nullptr && *qualifier == id) {
                named = entry;
            }
            acl_free(qualifier);
        }
    }
    acl_permset_t rights = nullptr;
    return object != nullptr && acl_get_permset(object, &rights) == 0 &&
           (named != nullptr ||
            (acl_create_entry(&acl, &named) == 0 && acl_set_tag_type(named, namedTag) == 0 &&
             acl_set_qualifier(named, &id) == 0)) &&
           acl_set_permset(named, rights) == 0;
}

// A list shared by ACL that a player who could not give it back to its owner
// or its group replaced is the player's now, and the ACL's owner and owning
// group entries theirs: the old owner and group keep their rights as named
// entries, under the ACL's mask as the players it was shared with are. False
// if the ACL cannot be changed.
bool keepOldOwnersRights(int fd, const struct stat& old)
{
    struct stat made = {};
    if (::fstat(fd, &made) != 0 || (made.st_uid == old.st_uid && made.st_gid == old.st_gid)) {
        return true;
    }
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr || acl_equiv_mode(acl, nullptr) == 0) {
        if (acl != nullptr) {
            acl_free(acl);
        }
        return true; // no ACL: the bits said the rights, and say them still
    }
    const bool kept =
        (made.st_uid == old.st_uid || keepAsNamed(acl, ACL_USER_OBJ, ACL_USER, old.st_uid)) &&
        (made.st_gid == old.st_gid || keepAsNamed(acl, ACL_GROUP_OBJ, ACL_GROUP, old.st_gid)) &&
        acl_set_fd(fd, acl) == 0;
    acl_free(acl);
    return kept;
}

} // namespace

// The permissions come after, since a change of owner may clear some.
void carryOverOwner(int fd, const struct stat& old)
{
    struct stat made = {};
    if (::fstat(fd, &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid) {
        return;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
        return;
    }
    // Then the group alone, if the player belongs to it; failing that, the
    // new file is the player's, with the old permissions.
    const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(groupKept);
}

const char* copyRights(int made, int modelFd, const struct stat& model)
{
    carryOverOwner(made, model);
    if (perm_copy_fd(nullptr, modelFd, nullptr, made, nullptr) != 0 ||
        !keepOldOwnersRights(made, model)) {
        return "Rechte setzen";
    }
    if (attr_copy_fd(nullptr, modelFd, nullptr, made, nullptr, nullptr) != 0) {
        return "erweiterte Attribute uebernehmen";
    }
    return nullptr;
}
