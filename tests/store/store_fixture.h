// What the store's tests in one process share: a folder of the test's own
// with the list's path in it, what the store said on errors, and the ways a
// test plays other games beside its own (holding the lock, running as
// another player, giving the list an ACL).
#ifndef TESTS_STORE_STORE_FIXTURE_H
#define TESTS_STORE_STORE_FIXTURE_H

#include "file_descriptor.h"
#include "highscores.h"

#include "support/captured_stream.h"
#include "support/files.h"
#include "support/quiet_waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// The file every save locks, beside the list.
inline const std::string kLock = ".highscores.txt.lock";

class HighscoresTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        clearHighscores();
    }

    // What the module said on errors so far.
    std::string said()
    {
        return errors.text();
    }
    bool load()
    {
        return loadHighscores(path.c_str(), errors.stream());
    }
    bool save(std::chrono::milliseconds quiet = kStoreWaits.quiet)
    {
        return saveHighscores(path.c_str(), errors.stream(), quietWaits(quiet));
    }
    // One game of name's, loaded and saved as player in groups; its exit status.
    int playAs(uid_t player, const std::vector<gid_t>& groups, const char* name);
    // Bob's list, 65534's, shared by acl in a folder anyone may write.
    void shareByAcl(const char* acl);

    const TemporaryFolder temporary;
    const std::string folder = temporary.path;
    const std::string path = folder + "/highscores.txt";
    CapturedStream errors;
};

std::vector<std::string> namesInList();

std::string shownTable();

// Holds the lock of the list in folder, as another game's save would.
FileDescriptor holdLock(const std::string& folder);

std::vector<std::string> pendingIn(const std::string& folder);

// Runs body in a child process, as user and group player when the tests run
// as root, so that rights stop it as they stop a player, with the group
// database giving player those groups; gives its exit status (124 where the
// database could not be given them).
int asPlayer(const std::function<int()>& body, uid_t player = 65534,
             const std::vector<gid_t>& groups = {});

// Gives file the access ACL of that text.
void setAccessAcl(const std::string& file, const char* text);

#endif
