/*
 * Plays games beside the test's own: asPlayer forks, drops root's rights in the child and hands
 * the body's result back as an exit status, and playAs builds one load and save on it. shareByAcl
 * prepares the folder and Bob's list that such players then write. The remaining helpers read the
 * module's list, its shown table and the folder's pending files, or hold the list's lock.
 */
#include "store/store_fixture.h"

#include "support/group_database.h"
#include "support/highscore_entries.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<std::string> namesInList()
{
    std::vector<std::string> names;
    for (const Highscore& entry : highscoreList()) {
        names.push_back(entry.name);
    }
    return names;
}

std::string shownTable()
{
    CapturedStream out;
    showHighscores(out.stream());
    return out.text();
}

FileDescriptor holdLock(const std::string& folder)
{
    return holdListLock(folder);
}

std::vector<std::string> pendingIn(const std::string& folder)
{
    std::vector<std::string> pending;
    for (const std::string& name : folderListing(folder)) {
        if (name.starts_with(".highscores.txt.pending.")) {
            pending.push_back(name);
        }
    }
    return pending;
}

int asPlayer(const std::function<int()>& body, uid_t player, const std::vector<gid_t>& groups)
{
    // Other players judge this one's files by the groups the database gives.
    if (::geteuid() == 0 && !putInGroupDatabase(player, groups).empty()) {
        return 124;
    }
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither returns into the test runner nor runs the exit
    // handlers it inherited.
    if (child == 0) {
        // setuid comes last, as setgroups and setgid need the rights it gives up.
        if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                                 ::setgid(player) != 0 || ::setuid(player) != 0)) {
            ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    // -1 cannot be taken for an exit status, which is 0 to 255; a child killed by a signal ends
    // here too.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int HighscoresTest::playAs(uid_t player, const std::vector<gid_t>& groups, const char* name)
{
    return asPlayer(
        [&] {
            addHighscore(name, 1.0, 4);
            return load() && save() ? 0 : 1;
        },
        player, groups);
}

void setAccessAcl(const std::string& file, const char* text)
{
    const acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    const int set = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    ASSERT_EQ(set, 0);
}

void HighscoresTest::shareByAcl(const char* acl)
{
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, acl));
}
