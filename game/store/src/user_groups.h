// The groups the system's group database gives a user (getpwuid_r,
// getgrouplist): what their next login gets, whatever groups a process of
// theirs holds now (newgrp, sg). The store judges another user's files by
// these, as the kernel would judge that user.
#ifndef STORE_USER_GROUPS_H
#define STORE_USER_GROUPS_H

#include "store_policy.h"

#include <span>
#include <vector>

#include <sys/types.h>

// The users looked up so far in one save, each once: every lookup reads the
// whole database.
struct GroupBook {
    std::vector<UserGroups> known;
};

// The groups of user, looked up the first time book is asked; none for a
// user the database does not know (or cannot be read for).
std::span<const gid_t> groupsOf(GroupBook& book, uid_t user);

// The entries of book for users, each looked up where it was not yet.
std::vector<UserGroups> groupsOfAll(GroupBook& book, std::span<const uid_t> users);

#endif
