// The driver that runs the built game for the end-to-end tests: it owns the
// game it starts, even when an assertion ends a test half way.
#include "support/game_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kCountPrompt = "Wie viele Zahlen sollen gezeigt werden: ";

// Two owners of one game would kill and reap it twice.
static_assert(!std::is_copy_constructible_v<GameProcess> &&
              !std::is_copy_assignable_v<GameProcess>);
static_assert(std::is_nothrow_move_constructible_v<GameProcess>);

class GameProcessTest : public ::testing::Test {
  protected:
    const TemporaryFolder temporary;
    const std::string& folder = temporary.path;
};

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(GameProcessTest, aGameLeftRunningIsKilledAndReapedWithItsDescriptors)
{
    const std::size_t before = openDescriptors();
    pid_t pid = -1;
    {
        GameProcess game = startGame(gameFor(folder, "Anna"));
        ASSERT_TRUE(readUntil(game, kCountPrompt));
        pid = game.pid;
    } // as when an assertion ends a test before finish
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the game was not reaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(GameProcessTest, aMovedGameStaysWithItsNewOwner)
{
    std::optional<GameProcess> first = startGame(gameFor(folder, "Anna"));
    ASSERT_TRUE(readUntil(*first, kCountPrompt));
    GameProcess second = std::move(*first);
    first.reset();

    send(second, "3\n");
    EXPECT_TRUE(readUntil(second, "Welche Zahl kommt doppelt vor: ")) << second.out;
    const GameResult result = finish(second);
    EXPECT_EQ(result.status, 2) << result.err; // its input ended before an answer
}

TEST_F(GameProcessTest, writingToAGameThatHasEndedDoesNotKillTheTest)
{
    GameOptions options = gameFor(folder, "unused");
    options.argv = {"duplicate_game"};
    GameProcess game = startGame(options);
    EXPECT_FALSE(readUntil(game, "never shown")); // reads until the game's streams end
    send(game, std::string(std::size_t{1} << 20, '\n'));
    const GameResult result = finish(game);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Usage: duplicate_game <player name>\n");
}

TEST_F(GameProcessTest, anInputFileThatCannotBeOpenedIsReportedInsteadOfPlayed)
{
    GameOptions options = gameFor(folder, "Anna");
    options.inputPath = folder + "/missing";
    const GameResult result = runGame(options, "");
    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(result.err, "game_process: cannot open " + *options.inputPath + " as input\n");
    EXPECT_EQ(result.out, "");
}

// TMPDIR set to path while it lives, as it was before afterwards.
struct ScopedTmpdir {
    explicit ScopedTmpdir(const std::string& path)
    {
        const char* before = std::getenv("TMPDIR");
        if (before != nullptr) {
            saved = before;
        }
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~ScopedTmpdir()
    {
        if (saved) {
            ::setenv("TMPDIR", saved->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
    ScopedTmpdir(ScopedTmpdir&&) = delete;
    ScopedTmpdir& operator=(ScopedTmpdir&&) = delete;

    std::optional<std::string> saved;
};

// Where a clone lies in root's 0700 home or in a mktemp -d folder, the
// player can reach neither the built game nor folders under TMPDIR there.
// Run by another user than root, the game runs as that user, who reaches both.
TEST(PlayerGame, startsWhereThePlayerCannotReachTheProgramOrTheTemporaryFolder)
{
    for (const bool programHidden : {true, false}) {
        SCOPED_TRACE(programHidden ? "the program in a 0700 folder" : "TMPDIR a 0700 folder");
        const TemporaryFolder hidden; // 0700, the test's own
        std::optional<ScopedTmpdir> base;
        if (!programHidden) {
            base.emplace(hidden.path);
        }
        const TemporaryFolder folder;
        handToPlayer(folder.path);
        GameOptions options = gameFor(folder.path, "Anna");
        options.asPlayer = true;
        if (programHidden) {
            const std::string copy = hidden.path + "/duplicate_game";
            ASSERT_TRUE(std::filesystem::copy_file(options.program, copy));
            options.program = copy;
        }

        const GameResult result = playOneGame(options, 3, true);

        EXPECT_EQ(result.status, 0) << result.err;
        struct stat list = {};
        ASSERT_EQ(::stat((folder.path + "/highscores.txt").c_str(), &list), 0);
        EXPECT_EQ(list.st_uid, ::geteuid() == 0 ? 65534 : ::geteuid())
            << "not played as the player";
    }
}

} // namespace
