// The users the tests play as, in the system's group database as the tests'
// processes see it. The store judges other users' files by the groups the
// database gives them, so a test that plays as users of its own making must
// put them there: as root, the test process gets a mount namespace of its
// own, with /etc/passwd and /etc/group bound to copies that add them. No
// file of the machine's is changed, and nothing outlives the test process.
// The kernel detaches a binding whose mount point another namespace removes:
// an administrator's groupadd or usermod, which renames a new /etc/group over
// the old, while such a test runs, leaves it the machine's database, and the
// test fails on users it does not know.
#ifndef TESTS_SUPPORT_GROUP_DATABASE_H
#define TESTS_SUPPORT_GROUP_DATABASE_H

#include <string>
#include <vector>

#include <sys/types.h>

// Puts user into the database with primary group user (as the tests' players
// get) and groups besides, or, called again, with these groups instead; an
// empty string, or why it cannot (not root, no mount namespace to be had).
std::string putInGroupDatabase(uid_t user, const std::vector<gid_t>& groups);

#endif
