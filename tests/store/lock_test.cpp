// The lock beside the list: held only while saving, made with the rights of
// the list's writers, and a lock found there used only if it fits the list
// and its maker is one the writers trust.
#include "store/store_fixture.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST_F(HighscoresTest, theLockIsHeldOnlyWhileSaving)
{
    writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    // A game whose table is stuck on a blocked terminal stops no other game.
    const int other = ::open((folder + "/" + kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the load kept the file locked";
    ::close(other);
    shownTable();
    ASSERT_TRUE(save()) << said();
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
}

TEST_F(HighscoresTest, theLockGivesNoHoldToThoseWhoMayOnlyRead)
{
    struct Row {
        mode_t list;
        mode_t lock;
    };
    for (const Row row : {Row{0644, 0600}, Row{0664, 0660}, Row{0666, 0666}, Row{0600, 0600}}) {
        SCOPED_TRACE(row.list);
        emptyFolder(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chmod(path.c_str(), row.list), 0);
        addHighscore("Anna", 1.0, 4);
        ASSERT_TRUE(load());
        ASSERT_TRUE(save()) << said();
        clearHighscores();
        struct stat lock = {};
        ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 0777, row.lock);
    }
    if (::geteuid() != 0) {
        return; // only root has another user to be, who may only read the list
    }
    // A reader of a 0644 list cannot open the lock at all, so cannot hold it.
    const std::string lock = folder + "/" + kLock;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    addHighscore("Anna", 1.0, 5);
    ASSERT_TRUE(load());
    ASSERT_TRUE(save()) << said();
    const auto readerMayNotOpen = [&](uid_t reader) {
        return asPlayer(
            [&] {
                const int opened = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                return opened < 0 && errno == EACCES ? 0 : 1;
            },
            reader);
    };
    EXPECT_EQ(readerMayNotOpen(65534), 0);
    // Nor can one whom the list's ACL lets only read, by name or by its group.
    for (const char* const acl :
         {"u::rw-,u:65534:r--,g::rw-,m::rw-,o::---", "u::rw-,g::r--,g:65533:rw-,m::rw-,o::---"}) {
        SCOPED_TRACE(acl);
        emptyFolder(folder);
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chown(path.c_str(), 0, 65534), 0);
        ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, acl));
        addHighscore("Anna", 1.0, 5);
        ASSERT_TRUE(load());
        ASSERT_TRUE(save()) << said();
        clearHighscores();
        EXPECT_EQ(readerMayNotOpen(65534), 0);
    }
}

// A lock whose rights no longer fit the list's (its rights changed after the
// lock was made, or an older game made it without them) is put aside by a
// writer's new one, never re-righted: no writer is kept out, no reader holds
// every save.
struct UnfitLock {
    const char* name;
    mode_t folder;
    uid_t folderOwner;
    std::optional<mode_t> list; // its mode, owned by root in group 65532; none: no list yet
    uid_t lockOwner;
    mode_t lock;
    bool heldByAReader; // another user who may only read the list holds it
    uid_t player;
    std::vector<gid_t> groups;
};

void PrintTo(const UnfitLock& row, std::ostream* out)
{
    *out << row.name;
}

class UnfitLockTest : public HighscoresTest, public ::testing::WithParamInterface<UnfitLock> {};

TEST_P(UnfitLockTest, isReplacedByAWriterWhoseEntryGoesIntoTheList)
{
    const UnfitLock& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a list and a lock that belong to other users";
    }
    ASSERT_EQ(::chown(folder.c_str(), row.folderOwner, 65532), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.folder), 0);
    if (row.list) {
        writeFile(path, formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
        ASSERT_EQ(::chown(path.c_str(), row.folderOwner, 65532), 0);
        ASSERT_EQ(::chmod(path.c_str(), *row.list), 0);
    }
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), row.lockOwner, 65532), 0);
    ASSERT_EQ(::chmod(lock.c_str(), row.lock), 0);
    const FileDescriptor old(::open(lock.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(old);
    // The reader takes the lock and keeps it until the test ends.
    int toReader[2] = {-1, -1};
    ASSERT_EQ(::pipe2(toReader, O_CLOEXEC), 0);
    FileDescriptor readEnd(toReader[0]);
    FileDescriptor writeEnd(toReader[1]);
    pid_t reader = -1;
    if (row.heldByAReader) {
        int ready[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        reader = ::fork();
        if (reader == 0) {
            writeEnd.reset(); // the read below ends when the test lets go of the other end
            char byte = 0;
            const int held =
                ::setgroups(0, nullptr) == 0 && ::setgid(65533) == 0 && ::setuid(65533) == 0
                    ? ::open(lock.c_str(), O_RDONLY | O_CLOEXEC)
                    : -1;
            const bool locked = held >= 0 && ::flock(held, LOCK_EX) == 0;
            static_cast<void>(::write(ready[1], locked ? "y" : "n", 1));
            static_cast<void>(::read(readEnd.fd, &byte, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        char said = 0;
        ASSERT_EQ(::read(ready[0], &said, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(said, 'y') << "the reader could not hold the lock";
    }

    const int status = asPlayer(
        [&] {
            ::umask(022);
            addHighscore("Anna", 1.0, 4);
            const bool saved = load() && save();
            return saved && said().find("warte") == std::string::npos ? 0 : 1;
        },
        row.player, row.groups);
    writeEnd.reset();
    if (reader > 0) {
        ::waitpid(reader, nullptr, 0);
    }

    EXPECT_EQ(status, 0) << "saved at once, without waiting for a reader";
    const std::vector<std::string> expected =
        row.list ? std::vector<std::string>{"Anna", "Bob"} : std::vector<std::string>{"Anna"};
    EXPECT_EQ(namesIn(path), expected);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
    struct stat was = {};
    struct stat now = {};
    ASSERT_EQ(::fstat(old.fd, &was), 0);
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(was.st_mode & 07777, row.lock) << "the lock found there was re-righted";
    EXPECT_NE(now.st_ino, was.st_ino) << "no new lock took its place";
    // The new one lets in the list's writers and nobody else: the player's
    // classes may open it, and a reader of the list may not.
    EXPECT_EQ(now.st_mode & S_IRWXO, row.list && (*row.list & S_IWOTH) != 0 ? 06U : 0U);
    EXPECT_TRUE((now.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UnfitLockTest,
    ::testing::Values(
        // The teacher's first game made a 0600 lock; then the list was opened to the group.
        UnfitLock{"aListWidenedToItsGroup", 02775, 0, 0664, 0, 0600, false, 65534, {65532}},
        // A first game under umask 000 made a 0666 lock; then the list was narrowed to its
        // owner, and a reader holds the lock.
        UnfitLock{"aListNarrowedWhileAReaderHoldsTheLock",
                  01777,
                  65534,
                  0644,
                  65534,
                  0666,
                  true,
                  65534,
                  {}},
        // A file system without unnamed files once left a lock of no rights at all.
        UnfitLock{
            "aLockWithoutRightsBesideNoList", 0777, 0, std::nullopt, 65534, 0, false, 65534, {}}),
    [](const ::testing::TestParamInfo<UnfitLock>& row) { return row.param.name; });

// Whether an ACL beyond the permission bits is on the file at path.
bool hasExtendedAcl(const std::string& path)
{
    const acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    const bool extended = acl != nullptr && acl_equiv_mode(acl, nullptr) != 0;
    acl_free(acl);
    return extended;
}

struct PlantedLock {
    const char* what;
    bool hardLink; // or a symlink
    const char* said;
};

void PrintTo(const PlantedLock& row, std::ostream* out)
{
    *out << row.what;
}

class PlantedLockTest : public HighscoresTest, public ::testing::WithParamInterface<PlantedLock> {};

// A lock that is another name for someone's file would have the list's rights
// put on that file by the save that holds it.
TEST_P(PlantedLockTest, isRefusedAndTheFileBehindItLeftAsItWas)
{
    const PlantedLock& row = GetParam();
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)});
    writeFile(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_NO_FATAL_FAILURE(setAccessAcl(path, "u::rw-,u:65533:rw-,g::rw-,m::rw-,o::rw-"));
    const std::string victim = folder + "/notes";
    writeFile(victim, "private\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string lock = folder + "/" + kLock;
    ASSERT_EQ(
        row.hardLink ? ::link(victim.c_str(), lock.c_str()) : ::symlink("notes", lock.c_str()), 0);
    struct stat was = {};
    ASSERT_EQ(::stat(victim.c_str(), &was), 0);

    addHighscore("Anna", 1.0, 4);
    ASSERT_TRUE(load());
    EXPECT_FALSE(save());

    EXPECT_NE(said().find(std::string(kLock) + ": " + row.said), std::string::npos) << said();
    struct stat now = {};
    ASSERT_EQ(::stat(victim.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    EXPECT_FALSE(hasExtendedAcl(victim));
    EXPECT_EQ(readFile(victim), "private\n");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedLockTest,
    ::testing::Values(PlantedLock{"aHardLink", true, "hat mehrere harte Links"},
                      PlantedLock{"aSymlink", false, "ist ein symbolischer Link"}),
    [](const ::testing::TestParamInfo<PlantedLock>& row) { return row.param.what; });

struct ReadersLock {
    const char* what;
    mode_t mode;
    bool held; // and touched, as a waiting game's movement once was
};

void PrintTo(const ReadersLock& row, std::ostream* out)
{
    *out << row.what;
}

class ReadersLockTest : public HighscoresTest, public ::testing::WithParamInterface<ReadersLock> {};

// In a sticky folder anyone may make the lock first: one whose maker may not
// write the list could be held for ever, so it is refused, not waited on.
TEST_P(ReadersLockTest, isRefusedAtOnceNamingItsMaker)
{
    const ReadersLock& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files that belong to other users";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string before = formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)});
    writeFile(path, before);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(lock.c_str(), row.mode), 0);
    FileDescriptor holder;
    if (row.held) {
        holder = FileDescriptor(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);
    }
    std::atomic<bool> done{false};
    std::thread toucher([&] {
        // For three seconds at most, so that a save that waits on it still ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (row.held && !done && std::chrono::steady_clock::now() < until) {
            ::futimens(holder.fd, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const int status = asPlayer([&] {
        addHighscore("Anna", 1.0, 4);
        const bool refused = load() && !save(std::chrono::milliseconds(5000));
        return refused && errors.text().find("gehoert 65533") != std::string::npos &&
                       errors.text().find("dem hier nicht vertraut wird") != std::string::npos
                   ? 0
                   : 1;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    toucher.join();

    EXPECT_EQ(status, 0);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(pendingIn(folder), std::vector<std::string>{});
    struct stat now = {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, row.mode) << "a lock found there is never re-righted";
}

INSTANTIATE_TEST_SUITE_P(Makers, ReadersLockTest,
                         ::testing::Values(ReadersLock{"heldAndTouched", 0666, true},
                                           ReadersLock{"withNoRights", 0, false}),
                         [](const ::testing::TestParamInfo<ReadersLock>& row) {
                             return row.param.what;
                         });

TEST_F(HighscoresTest, aFirstLockLetsInTheWritersTheUmaskGivesAFirstList)
{
    const std::vector<std::pair<mode_t, mode_t>> rows = {{022, 0600}, {002, 0660}, {000, 0666}};
    for (const std::pair<mode_t, mode_t>& row : rows) {
        const mode_t umask = row.first;
        const mode_t lock = row.second;
        emptyFolder(folder);
        const int status = asPlayer(
            [&] {
                ::umask(umask);
                addHighscore("Anna", 1.0, 4);
                return load() && save() ? 0 : 1;
            },
            ::geteuid(), {::getegid()});
        EXPECT_EQ(status, 0) << "umask " << umask;
        struct stat made = {};
        ASSERT_EQ(::stat((folder + "/" + kLock).c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, lock) << "umask " << umask;
    }
}

TEST_F(HighscoresTest, anotherPlayersLockBesideNoListIsUsedOnceTheirFirstListIsThere)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play as members of a group";
    }
    // A group's folder, where two of its players end their first games together.
    ASSERT_EQ(::chown(folder.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const std::string lock = folder + "/" + kLock;
    writeFile(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65533, 65534), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
    for (const bool listComes : {true, false}) {
        SCOPED_TRACE(listComes ? "the first list comes" : "no list comes");
        std::thread first([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (listComes) {
                writeFile(path + ".new",
                          formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 1.0, 3)}));
                ::chown((path + ".new").c_str(), 65533, 65534);
                ::chmod((path + ".new").c_str(), 0664);
                ::rename((path + ".new").c_str(), path.c_str());
            }
        });
        const int status = asPlayer(
            [&] {
                ::umask(002);
                addHighscore("Anna", 1.0, 4);
                const bool saved = load() && save();
                const bool refused = errors.text().find("gehoert 65533") != std::string::npos;
                return saved == listComes && refused != listComes ? 0 : 1;
            },
            65532, {65534});
        first.join();
        EXPECT_EQ(status, 0);
        if (listComes) {
            EXPECT_EQ(namesIn(path), (std::vector<std::string>{"Anna", "Bob"}));
            ::unlink(path.c_str());
        }
    }
}

} // namespace
