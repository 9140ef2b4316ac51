// A class sharing one list: a teacher's folder, the class's group, members
// saving one after another and at once, each a user of their own whom the
// group database puts in the class. Every game ends well, every entry lands,
// and the lock changes only when rights do.
#include "store/store_fixture.h"

#include "file_snapshot.h"

#include "support/group_database.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kTeacher = 64000;
constexpr uid_t kAnna = 64001;
constexpr uid_t kBen = 64002;
constexpr uid_t kClara = 64003;
constexpr gid_t kClass = 64100;

class ClassTest : public HighscoresTest {
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root can play as the teacher and the members of a class";
        }
        for (const uid_t member : {kTeacher, kAnna, kBen, kClara}) {
            const std::string why = putInGroupDatabase(member, {kClass});
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
        }
        // The teacher's folder for the class: theirs, the class's group, setgid.
        ASSERT_EQ(::chown(folder.c_str(), kTeacher, kClass), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    }

    // One game of member's, with the umask Debian gives its users; its exit
    // status, 2 where it did not say what it was to say.
    int plays(uid_t member, const std::string& name, double seconds,
              std::chrono::milliseconds quiet = kStoreWaits.quiet, const char* toSay = "")
    {
        return asPlayer(
            [&] {
                ::umask(002);
                addHighscore(name.c_str(), seconds, 10);
                int status = 0;
                if (!load() || !save(quiet)) {
                    status = 1;
                } else if (said().find(toSay) == std::string::npos) {
                    status = 2;
                }
                if (status != 0) { // the child's own words, since its streams end with it
                    std::fprintf(stderr, "%s's game said:\n%s", name.c_str(), said().c_str());
                }
                return status;
            },
            member, {kClass});
    }

    // The lock as it is now, held open so that no new lock can have its inode.
    FileDescriptor pinLock() const
    {
        return FileDescriptor(::open((folder + "/" + kLock).c_str(), O_PATH | O_CLOEXEC));
    }
    bool lockIs(const FileDescriptor& pinned) const
    {
        struct stat was = {};
        struct stat now = {};
        return ::fstat(pinned.fd, &was) == 0 && ::stat((folder + "/" + kLock).c_str(), &now) == 0 &&
               was.st_ino == now.st_ino;
    }

    std::vector<std::string> besideTheList() const
    {
        std::vector<std::string> names = folderListing(folder);
        std::erase_if(names, [](const std::string& name) {
            return name == "highscores.txt" || name == kLock;
        });
        return names;
    }
};

TEST_F(ClassTest, membersSavingInTurnKeepTheLockTheTeachersFirstGameMade)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    const FileDescriptor lock = pinLock();
    ASSERT_TRUE(lock);
    const std::vector<std::pair<uid_t, const char*>> turns = {
        {kAnna, "Anna"},        {kBen, "Ben"},    {kAnna, "Anna2"}, {kBen, "Ben2"},
        {kTeacher, "Teacher2"}, {kAnna, "Anna3"}, {kClara, "Clara"}};
    double seconds = 8.0;
    for (const auto& [member, name] : turns) {
        EXPECT_EQ(plays(member, name, seconds -= 0.5), 0) << name << ": " << said();
        EXPECT_TRUE(lockIs(lock)) << "a new lock after " << name << "'s save";
    }
    EXPECT_EQ(namesIn(path).size(), turns.size() + 1);
    EXPECT_EQ(besideTheList(), std::vector<std::string>{});
}

TEST_F(ClassTest, aMembersGameWaitsForALockAnotherMemberHoldsAfterAThirdOnesSave)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    ASSERT_EQ(plays(kAnna, "Anna", 8.0), 0) << said();
    const FileDescriptor lock = pinLock();
    // Clara's game, mid-save.
    const FileDescriptor clara(::open((folder + "/" + kLock).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(clara);
    ASSERT_EQ(::flock(clara.fd, LOCK_EX), 0);
    EXPECT_EQ(plays(kBen, "Ben", 7.0, std::chrono::milliseconds(200),
                    "wird gerade von einem anderen Spiel benutzt; warte"),
              0);
    EXPECT_TRUE(lockIs(lock)) << "a save went on beside a held lock";
    EXPECT_EQ(pendingIn(folder).size(), 1U) << "Ben's entry waits for the next save";
}

TEST_F(ClassTest, membersSavingAtOnceAllLandAndTheBestTenAreKept)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 99.0), 0) << said();
    const FileDescriptor lock = pinLock();
    const std::vector<uid_t> members = {kAnna, kBen, kClara};
    constexpr int kRounds = 12;
    int played = 0;
    for (int round = 0; round < kRounds; ++round) {
        int start[2] = {-1, -1};
        ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
        std::vector<pid_t> games;
        for (const uid_t member : members) {
            // Each game better than every one before it, so each must save.
            const double seconds = 90.0 - (0.1 * ++played);
            const std::string name = "M" + std::to_string(member) + "R" + std::to_string(round);
            const pid_t game = ::fork();
            if (game == 0) {
                ::close(start[1]);
                char go = 0;
                static_cast<void>(::read(start[0], &go, 1));
                ::_exit(plays(member, name, seconds));
            }
            games.push_back(game);
        }
        ::close(start[0]);
        ::close(start[1]); // all at once
        for (const pid_t game : games) {
            int status = 0;
            ASSERT_EQ(::waitpid(game, &status, 0), game);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": " << status << "\n"
                << said();
        }
    }
    // The ten best are the last ten played, in some order within a round.
    std::vector<std::string> expected;
    for (int round = kRounds - 1; expected.size() < 10; --round) {
        for (const uid_t member : members) {
            expected.push_back("M" + std::to_string(member) + "R" + std::to_string(round));
        }
    }
    std::vector<std::string> kept = namesIn(path);
    std::ranges::sort(kept);
    std::ranges::sort(expected);
    std::vector<std::string> inKept;
    std::ranges::set_intersection(kept, expected, std::back_inserter(inKept));
    EXPECT_EQ(kept.size(), 10U);
    EXPECT_EQ(inKept.size(), 10U) << testing::PrintToString(kept);
    EXPECT_TRUE(lockIs(lock));
    EXPECT_EQ(besideTheList(), std::vector<std::string>{});
}

TEST_F(ClassTest, aChangeOfTheListsRightsPutsOneNewLockInPlaceAndNoMore)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    ASSERT_EQ(plays(kAnna, "Anna", 8.0), 0) << said();
    const FileDescriptor before = pinLock();
    // The list opened to everyone: the lock must now let everyone in.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(plays(kBen, "Ben", 7.0), 0) << said();
    EXPECT_FALSE(lockIs(before)) << "the lock still keeps writers out";
    const FileDescriptor after = pinLock();
    struct stat lock = {};
    ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0666U);
    ASSERT_EQ(plays(kClara, "Clara", 6.0), 0) << said();
    ASSERT_EQ(plays(kAnna, "Anna2", 5.0), 0) << said();
    EXPECT_TRUE(lockIs(after));
    EXPECT_EQ(namesIn(path).size(), 5U);
}

TEST_F(ClassTest, aListSharedWithTwelveGroupsKeepsItsLock)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    std::string text = "u::rw-,g::r--,o::r--,m::rw-";
    for (gid_t group = kClass + 1; group <= kClass + 12; ++group) {
        text += ",g:" + std::to_string(group) + ":rw-";
    }
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, text.c_str()));
    // Members write the list by the groups it names, one each, two for Clara.
    ASSERT_EQ(putInGroupDatabase(kAnna, {kClass, kClass + 1}), "");
    ASSERT_EQ(putInGroupDatabase(kBen, {kClass, kClass + 5}), "");
    ASSERT_EQ(putInGroupDatabase(kClara, {kClass, kClass + 11, kClass + 12}), "");
    const auto member = [&](uid_t who, const std::vector<gid_t>& groups, const char* name,
                            double seconds) {
        return asPlayer(
            [&] {
                ::umask(002);
                addHighscore(name, seconds, 10);
                return load() && save() ? 0 : 1;
            },
            who, groups);
    };
    ASSERT_EQ(member(kAnna, {kClass, kClass + 1}, "Anna", 8.0), 0) << said();
    const FileDescriptor fitting = pinLock(); // the ACL came after the lock: one new lock
    EXPECT_EQ(member(kBen, {kClass, kClass + 5}, "Ben", 7.0), 0) << said();
    EXPECT_EQ(member(kClara, {kClass, kClass + 11, kClass + 12}, "Clara", 6.0), 0) << said();
    EXPECT_EQ(member(kAnna, {kClass, kClass + 1}, "Anna2", 5.0), 0) << said();
    EXPECT_TRUE(lockIs(fitting));
    EXPECT_EQ(namesIn(path).size(), 5U);
}

TEST_F(ClassTest, aNewListAMembersSaveLeftAtAPowerCutIsClearedByTheNextMembersSave)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    // Anna's save made its new list, still only hers to open, when the power went.
    const std::string left = folder + "/.highscores.txt.tmp.Ab3xY9";
    writeFile(left, "duplicate_game highscores 1\n");
    ASSERT_EQ(::chown(left.c_str(), kAnna, kClass), 0);
    ASSERT_EQ(::chmod(left.c_str(), 0600), 0);
    ASSERT_EQ(plays(kBen, "Ben", 8.0), 0) << said();
    EXPECT_EQ(besideTheList(), std::vector<std::string>{});
}

TEST_F(ClassTest, aLockOfAMemberWhoLeftTheClassIsPutAsideByTheNextMembersSave)
{
    // Clara's first game made the list and its lock; then she left the class.
    ASSERT_EQ(plays(kClara, "Clara", 9.0), 0) << said();
    ASSERT_EQ(plays(kAnna, "Anna", 8.0), 0) << said();
    const FileDescriptor claras = pinLock();
    ASSERT_EQ(putInGroupDatabase(kClara, {}), "");
    ASSERT_EQ(plays(kBen, "Ben", 7.0), 0) << said();
    EXPECT_FALSE(lockIs(claras)) << "her lock, which she may hold for ever, is still used";
    struct stat lock = {};
    ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_uid, kBen);
    EXPECT_EQ(namesIn(path).size(), 3U);
}

TEST_F(ClassTest, aLockThatKeepsWritersOutIsPutAsideOnlyOnceTheSaveUnderItEnded)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    ASSERT_EQ(plays(kAnna, "Anna", 8.0), 0) << said();
    // The list opened to everyone; its lock still lets in only the class.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const FileDescriptor narrow = pinLock();
    {
        // Clara's game, mid-save under it.
        const FileDescriptor clara(::open((folder + "/" + kLock).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(clara.fd, LOCK_EX), 0);
        EXPECT_EQ(plays(kBen, "Ben", 7.0, std::chrono::milliseconds(200),
                        "wird gerade von einem anderen Spiel benutzt; warte"),
                  0);
        EXPECT_TRUE(lockIs(narrow)) << "a new lock crossed the save under way";
    }
    ASSERT_EQ(plays(kClara, "Clara", 6.0), 0) << said();
    EXPECT_FALSE(lockIs(narrow)) << "the lock still keeps writers out";
    std::vector<std::string> names = namesIn(path);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Ben", "Clara", "Teacher"}));
    EXPECT_EQ(besideTheList(), std::vector<std::string>{});
}

TEST_F(ClassTest, aMemberWhoLeavesAListSharedByAclLosesItWithTheGroup)
{
    ASSERT_EQ(plays(kTeacher, "Teacher", 9.0), 0) << said();
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(
        path, ("u::rw-,g::rw-,g:" + std::to_string(kClass + 1) + ":rw-,m::rw-,o::r--").c_str()));
    ASSERT_EQ(plays(kAnna, "Anna", 8.0), 0) << said();
    ASSERT_EQ(plays(kBen, "Ben", 7.0), 0) << said();
    // Members wrote the list by the group, and keep no rights of their own.
    const FileDescriptor list(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FileSnapshot shared;
    ASSERT_TRUE(snapshotOf(list.fd, true, shared));
    EXPECT_EQ(shared.rights.users.size(), 0U) << "a named entry for a member who saved before";
    // Anna leaves the class; her next login has no part in the list.
    ASSERT_EQ(putInGroupDatabase(kAnna, {}), "");
    const int status = asPlayer(
        [&] {
            addHighscore("Anna2", 1.0, 10);
            return load() && !save() &&
                           said().find("darf nicht geschrieben werden") != std::string::npos
                       ? 0
                       : 1;
        },
        kAnna, {});
    EXPECT_EQ(status, 0) << "she still writes the list";
}

} // namespace
