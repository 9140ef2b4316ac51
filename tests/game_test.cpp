// duplicate_game end to end, as players use it: each test runs the built
// program in a fresh folder of its own.
#include "highscores.h"
#include "support/game_process.h"
#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both prompts end in a blank and no line end, so readUntil can wait for them as the sign that the
// game is ready for an answer.
const std::string kCountPrompt = "Wie viele Zahlen sollen gezeigt werden: ";
const std::string kGuessPrompt = "Welche Zahl kommt doppelt vor: ";

// The order of the members matters: folder refers into temporary, and file is built from folder.
// GoogleTest makes a new fixture object for each test, which gives each one a folder of its own.
class GameTest : public ::testing::Test {
  protected:
    const TemporaryFolder temporary;
    const std::string& folder = temporary.path;
    const std::string file = folder + "/highscores.txt";
};

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Moves on by a single character after a hit, so overlapping hits count too: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// What a folder holds besides the list and the lock that every save takes:
// files that a save left behind.
std::vector<std::string> leftoversIn(const std::string& folder)
{
    std::vector<std::string> names = folderListing(folder);
    std::erase_if(names, [](const std::string& name) {
        return name == "highscores.txt" || name == ".highscores.txt.lock";
    });
    return names;
}

// A file of one entry that Bob played.
std::string bobsList()
{
    return formatHighscoreText(std::vector<Highscore>{entryFor("Bob", 2.0, 3, 0)});
}

TEST_F(GameTest, wrongArgumentCountsPrintOnlyTheUsageLine)
{
    struct Row {
        std::vector<std::string> argv;
        std::string usage;
    };
    // The second row shows that the name comes from argv[0]. The third passes no arguments at all,
    // not even a program name, and the usage line must then fall back to duplicate_game.
    const std::vector<Row> rows = {
        {{"duplicate_game"}, "Usage: duplicate_game <player name>\n"},
        {{"./dg", "Anna", "Bob"}, "Usage: ./dg <player name>\n"},
        {{}, "Usage: duplicate_game <player name>\n"},
    };
    for (const Row& row : rows) {
        GameOptions options = gameFor(folder, "unused");
        options.argv = row.argv;
        // The input would carry a game through both prompts, so a program that played on despite
        // its arguments would give itself away in the output.
        const GameResult result = runGame(options, "5\n1\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, row.usage);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(folderListing(folder).empty()) << "no file may be created";
    }
}

TEST_F(GameTest, aRightAnswerPrintsTheExactDialogueAndEntersTheList)
{
    GameProcess game = startGame(gameFor(folder, "Anna"));
    // 2 and 1001 lie just outside the accepted counts and bring the prompt back without a word; 3
    // is accepted. That makes three count prompts in the dialogue below.
    send(game, "2\n1001\n3\n");
    ASSERT_TRUE(readUntil(game, kGuessPrompt)) << game.out;
    // The numbers differ from game to game, so the right answer has to be read from the output
    // before it can be sent.
    const std::optional<std::uint32_t> duplicate = duplicateShown(game.out);
    ASSERT_TRUE(duplicate.has_value());
    send(game, std::to_string(*duplicate) + "\n");
    const GameResult result = finish(game);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The prompts can stand in the pattern as they are, since they hold no character with a
    // meaning in a regex. Group 1 is the repeated number column, so the points are group 2. A dot
    // does not match a line end here, which leaves exactly one heading line between "Highscores"
    // and Anna's row.
    const std::regex dialogue(kCountPrompt + kCountPrompt + kCountPrompt +
                              "Numbers:( [ 0-9]{4}[0-9]){3}\n" + kGuessPrompt +
                              "Sie haben die korrekte Zahl in [0-9]+\\.[0-9]{6} Sekunde\\(n\\) "
                              "gefunden und ([0-9]+) Punkte erzielt\\.\n"
                              "Highscores\n.*\n->   1  Anna .*\n");
    std::smatch parts;
    // regex_match has to cover the whole output, so one stray line before, between or after these
    // fails the test.
    ASSERT_TRUE(std::regex_match(result.out, parts, dialogue)) << result.out;
    const std::optional<std::vector<Highscore>> stored = entriesIn(file);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1U);
    EXPECT_EQ((*stored)[0].name, "Anna");
    EXPECT_EQ((*stored)[0].count, 3U);
    // Ties the two outputs together: the points told to the player are the ones written to the
    // file.
    EXPECT_EQ(std::to_string((*stored)[0].points), parts[2].str());
}

TEST_F(GameTest, aWrongAnswerIsCorrectedAndAddsNoEntry)
{
    writeFile(file, bobsList());
    // With false, playOneGame sends a wrong answer; it is the 100000 that the correction below
    // repeats.
    const GameResult result = playOneGame(gameFor(folder, "Anna"), 1000, false);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(occurrences(result.out, kCountPrompt), 1U) << "1000 is accepted at once";
    const std::optional<std::uint32_t> duplicate = duplicateShown(result.out);
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_NE(result.out.find(kGuessPrompt + "Leider ist 100000 nicht korrekt. Richtig waere " +
                              std::to_string(*duplicate) + " gewesen.\nHighscores\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(occurrences(result.out, "Numbers:"), 1U);
    // The table is Bob's list as it was: no row marked, no word of this game.
    EXPECT_EQ(result.out.find("->"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("dieser Runde"), std::string::npos) << result.out;
    EXPECT_EQ(namesIn(file), std::vector<std::string>{"Bob"});
}

TEST_F(GameTest, theListIsKeptAcrossGames)
{
    for (const std::string player : {"Anna", "Bob", "Carla"}) {
        const GameResult result = playOneGame(gameFor(folder, player), 3, true);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("  " + player + " "), std::string::npos);
    }
    std::vector<std::string> names = namesIn(file);
    // The order in the file follows the points, which depend on how fast each game was answered,
    // so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bob", "Carla"}));
    EXPECT_EQ(folderListing(folder),
              (std::vector<std::string>{".highscores.txt.lock", "highscores.txt"}));
}

TEST_F(GameTest, endOfInputAtEitherPromptEndsTheGameWithoutTouchingTheFile)
{
    // A promptsSeen of 0 marks a row whose input gets past the count prompt; its output then holds
    // random numbers and just its end can be compared.
    struct Row {
        std::string input;
        std::size_t promptsSeen;
    };
    // "abc\n2\n" is refused twice and then ends, which makes three prompts. "3\n" ends at the
    // question for the duplicate, and "3\nxyz\n" after one refused answer to it.
    for (const Row& row : {Row{"", 1}, Row{"abc\n2\n", 3}, Row{"3\n", 0}, Row{"3\nxyz\n", 0}}) {
        const GameResult result = runGame(gameFor(folder, "Anna"), row.input);
        EXPECT_EQ(result.status, 2) << row.input;
        EXPECT_EQ(result.err, "Die Eingabe ist zu Ende; das Spiel endet ohne Wertung.\n");
        if (row.promptsSeen > 0) {
            EXPECT_EQ(result.out, [&] {
                std::string prompts;
                for (std::size_t i = 0; i < row.promptsSeen; ++i) {
                    prompts += kCountPrompt;
                }
                return prompts + "\n";
            }());
        } else {
            // Cuts off the last prompt and the line end after it, the 1 being that line end: the
            // game closes the open prompt line before it stops.
            EXPECT_EQ(result.out.substr(result.out.size() - kGuessPrompt.size() - 1),
                      kGuessPrompt + "\n");
        }
        EXPECT_TRUE(folderListing(folder).empty());
    }
}

TEST_F(GameTest, inputThatCannotBeReadEndsTheGameWithoutTouchingTheFile)
{
    GameOptions options = gameFor(folder, "Anna");
    options.inputPath = folder; // reading a folder fails at once
    const GameResult result = runGame(options, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Die Eingabe kann nicht gelesen werden; das Spiel endet ohne Wertung.\n");
    // The prompt is out before the first read fails, and it is not repeated: a failed read is no
    // bad answer.
    EXPECT_EQ(result.out, kCountPrompt + "\n");
    EXPECT_TRUE(folderListing(folder).empty());
}

// A game whose standard output fails, played in a locale: the reason for the
// lost output is the system's, in the locale's language; the list must still
// be saved, unless its own save fails.
struct LostOutput {
    const char* name;
    GameOutput output;
    std::vector<std::string> locale;
    std::string reason;
    bool saveFails = false;
};

void expectLostOutputReported(const std::string& folder, const LostOutput& row)
{
    const std::string file = folder + "/highscores.txt";
    // The answer is wrong, as the numbers are never seen: an entry that an
    // earlier game set aside is what this game's save has to enter.
    const std::string aside = folder + "/.highscores.txt.pending.aB3dE5";
    emptyFolder(folder);
    writeFile(aside, bobsList());
    writeFile(folder + "/.highscores.txt.lock", "w"); // marked by the game that set it aside
    GameOptions options = gameFor(folder, "Anna");
    options.output = row.output;
    options.localeEnvironment = row.locale;
    if (row.saveFails) {
        options.fileSizeLimit = 10; // less than the file's first line
    }

    const GameResult result = runGame(options, "3\n100000\n");

    const std::string lost =
        "Die Standardausgabe konnte nicht geschrieben werden (" + row.reason + ")";
    if (row.saveFails) {
        EXPECT_EQ(result.status, 3) << row.name;
        EXPECT_TRUE(result.err.ends_with(lost + ".\n")) << row.name << ": " << result.err;
        EXPECT_FALSE(std::filesystem::exists(file)) << row.name;
        EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{aside.substr(folder.size() + 1)})
            << row.name << ": the set-aside entry must wait on";
    } else {
        EXPECT_EQ(result.status, 5) << row.name;
        EXPECT_EQ(result.err, lost + "; die Highscores sind gespeichert.\n") << row.name;
        EXPECT_EQ(namesIn(file), std::vector<std::string>{"Bob"})
            << row.name << ": the list must still be saved";
        EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{}) << row.name;
    }
}

// The variables under which a game runs in a German locale: the one built
// into the build tree, else the system's own; none where neither exists.
// (glibc heeds LANGUAGE only under a locale other than C, so C.UTF-8 with
// LANGUAGE=de gives English.)
std::optional<std::vector<std::string>> germanLocale()
{
#ifdef GERMAN_LOCPATH
    // The compiler joins the two literals, so GERMAN_LOCPATH has to be defined as a string in
    // quotes.
    return std::vector<std::string>{"LOCPATH=" GERMAN_LOCPATH, "LC_ALL=de_DE.UTF-8"};
#else
    // newlocale serves as a probe here: a name it can load is one the game can use too. The locale
    // object is freed at once, and the game gets the name through LC_ALL.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (const locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr); locale != nullptr) {
            ::freelocale(locale);
            return std::vector<std::string>{std::string("LC_ALL=") + name};
        }
    }
    return std::nullopt;
#endif
}

constexpr const char* kNoGermanLocale = "no German locale: neither localedef with the de_DE source "
                                        "(Debian: locales) nor an installed de_DE.UTF-8";

TEST_F(GameTest, outputThatCannotBeWrittenIsReportedAfterTheListIsSaved)
{
    // Linux answers every write to /dev/full with "No space left on device", which gives a full
    // disk without filling one.
    const OutputToPath full{"/dev/full"};
    // The broken pipe can be reported only if the game survives SIGPIPE, whose default action
    // would end it before the save and without status 5.
    const std::vector<LostOutput> rows = {
        {"full", full, {"LC_ALL=C"}, "No space left on device"},
        {"closed", OutputClosed{}, {"LC_ALL=C"}, "Bad file descriptor"},
        // The highscore file's failure is the one to act on; its status wins.
        {"fullAndNotSaved", full, {"LC_ALL=C"}, "No space left on device", true},
        {"readerGone", OutputReaderGone{}, {"LC_ALL=C"}, "Broken pipe"},
    };
    for (const LostOutput& row : rows) {
        expectLostOutputReported(folder, row);
    }
}

TEST_F(GameTest, theSystemsReasonComesInTheLanguageOfTheLocale)
{
    const std::optional<std::vector<std::string>> german = germanLocale();
    if (!german) {
        GTEST_SKIP() << kNoGermanLocale;
    }
    // glibc's German messages come with libc-l10n; without them its English ones.
    const bool germanMessages = std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/libc.mo");
    const std::string reason = germanMessages
                                   ? "Auf dem Ger\u00e4t ist kein Speicherplatz mehr verf\u00fcgbar"
                                   : "No space left on device";
    expectLostOutputReported(folder, {"fullInGerman", OutputToPath{"/dev/full"}, *german, reason});
}

TEST_F(GameTest, aGermanLocaleLeavesTheSecondsTheirDecimalPoint)
{
    const std::optional<std::vector<std::string>> german = germanLocale();
    if (!german) {
        GTEST_SKIP() << kNoGermanLocale;
    }
    GameOptions options = gameFor(folder, "Anna");
    options.localeEnvironment = *german;
    const GameResult result = playOneGame(options, 3, true);
    EXPECT_EQ(result.status, 0) << result.err;
    // German writes decimals with a comma. The pattern insists on a point and six digits, so a
    // number formatted by the locale's rules fails it.
    EXPECT_TRUE(std::regex_search(result.out, std::regex(" in [0-9]+\\.[0-9]{6} Sekunde")))
        << result.out;
}

enum class Planted { file, folder, fifo };

// One kind of highscores.txt that the game must refuse. The content counts for Planted::file
// alone; the folder and the fifo leave it empty.
struct BadFile {
    const char* name;
    std::string content; // written as highscores.txt when a file is planted
    Planted planted;
    std::string message;
};

void PrintTo(const BadFile& row, std::ostream* out)
{
    *out << row.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in ::testing::Test a
// second time beside the one that GameTest already has.
class BadFileTest : public GameTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, isReportedAndLeftUntouchedWhileTheGameStillShowsItsEntry)
{
    const BadFile& row = GetParam();
    if (row.planted == Planted::folder) {
        ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
    } else if (row.planted == Planted::fifo) {
        // Nobody ever writes to it: opening it for reading must not wait for that.
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else {
        writeFile(file, row.content);
    }

    const GameResult result = playOneGame(gameFor(folder, "Anna"), 3, true);

    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("highscores.txt bleibt unveraendert"), std::string::npos);
    // The list could not be read, so the table holds this game alone, and Anna stands in it at
    // rank 1.
    EXPECT_NE(result.out.find("->   1  Anna "), std::string::npos) << result.out;
    if (row.planted != Planted::file) {
        // The content cannot be compared here, as reading the fifo would wait for a writer. The
        // test checks that the name still exists and is a folder exactly when one was planted.
        struct stat info = {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(S_ISDIR(info.st_mode), row.planted == Planted::folder);
    } else {
        EXPECT_EQ(readFile(file), row.content) << "the file must stay byte for byte";
    }
    // Neither a lock nor a set-aside entry appears: the unusable list is turned down before the
    // game makes files of its own.
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

std::string tooManyEntries()
{
    const std::vector<Highscore> entries(kHighscoreListSize + 1, entryFor("x", 1.0, 3, 0));
    return formatHighscoreText(entries);
}

std::string binaryJunk()
{
    // The standard fixes the numbers this engine gives for a seed, so the 65536 bytes are the same
    // with every library. The cast below keeps the low byte of each number.
    std::mt19937 engine(7); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same junk on every run
    std::string junk(1 << 16, '\0');
    for (char& c : junk) {
        c = static_cast<char>(engine());
    }
    return junk;
}

const std::string kHeader = std::string(kHighscoreHeader) + "\n";

// Some rows sit right at a limit: 4294967296 is one more than 32 bits can hold, and the long line
// has 1048578 letters, two above the 1048576 allowed. The count of 2000 is a readable number but
// more than the 1000 a game accepts. A blank line is an error like any other and is not skipped.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFile{"wrongFirstLine", "highscores\nAnna\t150\t1\t3\t2026-01-01T00:00:00Z\n",
                Planted::file, "highscores.txt:1: unbekanntes Format"},
        BadFile{"newerVersion", "duplicate_game highscores 2\n", Planted::file,
                "highscores.txt:1: unbekanntes Format"},
        BadFile{"badLine", kHeader + "Anna\t150\t1\t3\t2026-01-01T00:00:00Z\nBob 7\n",
                Planted::file, "highscores.txt:3: ungueltiger Eintrag"},
        BadFile{"blankLine", kHeader + "\n", Planted::file,
                "highscores.txt:2: ungueltiger Eintrag"},
        BadFile{"outOfRangeNumber", kHeader + "Anna\t4294967296\t1\t3\t2026-01-01T00:00:00Z\n",
                Planted::file, "highscores.txt:2: ungueltiger Eintrag: ungueltige Punktzahl"},
        BadFile{"overLongLine", kHeader + std::string((1 << 20) + 2, 'a') + "\n", Planted::file,
                "highscores.txt:2: die Zeile ist laenger als 1048576 Bytes"},
        BadFile{"binaryJunk", binaryJunk(), Planted::file, "highscores.txt:1:"},
        BadFile{"tooManyEntries", tooManyEntries(), Planted::file,
                "highscores.txt:12: mehr als 10 Eintraege"},
        BadFile{"impossibleCount", kHeader + "Anna\t7\t1\t2000\t2026-01-01T00:00:00Z\n",
                Planted::file, "highscores.txt:2: ungueltiger Eintrag: ungueltige Anzahl"},
        BadFile{"folder", "", Planted::folder, "highscores.txt: ist keine gewoehnliche Datei"},
        BadFile{"fifo", "", Planted::fifo, "highscores.txt: ist keine gewoehnliche Datei"}),
    [](const ::testing::TestParamInfo<BadFile>& row) { return row.param.name; });

// A game run as a player whom permission bits stop, in a folder of theirs.
GameOptions playerGame(const std::string& folder)
{
    // The folder has to belong to the player before the game starts in it. Root passes permission
    // bits by, so under root a test of refused access means something only when the game runs as
    // another user.
    handToPlayer(folder);
    GameOptions options = gameFor(folder, "Anna");
    options.asPlayer = true;
    return options;
}

// A list file whose rights keep the player from reading or from replacing it, with the part of the
// message that tells which.
struct Forbidden {
    const char* name;
    mode_t mode;
    bool someoneElses; // owned by another user than the player
    std::string message;
};

void PrintTo(const Forbidden& row, std::ostream* out)
{
    *out << row.name;
}

class ForbiddenFileTest : public GameTest, public ::testing::WithParamInterface<Forbidden> {};

TEST_P(ForbiddenFileTest, isLeftAloneWithAMessage)
{
    const Forbidden& row = GetParam();
    const std::string content = bobsList();
    writeFile(file, content);
    GameOptions options = playerGame(folder);
    // In a folder open to all, the player could put a new file over the old one whatever the
    // rights of the file itself, as a rename asks for rights on the folder alone. The refusal
    // therefore has to come from the game's own check.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    struct stat before = {};
    // Taken before the file changes hands, so before.st_uid is the user who runs the test. The
    // inode number stays the same through chown and chmod.
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    if (!row.someoneElses) {
        handToPlayer(file);
    } else if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file that belongs to another user";
    }
    ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);

    const GameResult result = playOneGame(options, 3, true);

    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("highscores.txt bleibt unveraendert"), std::string::npos);
    // Mode 0 would keep a test that is not run by root from reading the file back. The chmod
    // changes neither content, inode nor owner, so the checks below still see what the game left.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(readFile(file), content);
    struct stat after = {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Equal content is not enough: a new inode would mean that the file was replaced by a copy of
    // itself.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Three cases: the file left with its first owner, the file handed to user 65534 when root
    // runs the test, and otherwise the user who runs both test and game.
    EXPECT_EQ(after.st_uid, row.someoneElses   ? before.st_uid
                            : ::geteuid() == 0 ? 65534
                                               : ::geteuid());
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
}

// Mode 0 already stops the reading, hence the system's own message. With 0444, and with 0644 on
// another user's file, the player can read the list, and the refusal comes from the missing right
// to write.
INSTANTIATE_TEST_SUITE_P(
    Rights, ForbiddenFileTest,
    ::testing::Values(Forbidden{"unreadable", 0, false, "Permission denied"},
                      Forbidden{"readOnly", 0444, false, "darf nicht geschrieben werden"},
                      Forbidden{"someoneElses", 0644, true, "darf nicht geschrieben werden"}),
    [](const ::testing::TestParamInfo<Forbidden>& row) { return row.param.name; });

TEST_F(GameTest, aSavedListStaysWhenItsFolderCannotBeSynced)
{
    // Write and enter, but not list: the folder cannot be opened to sync it.
    GameOptions options = playerGame(folder);
    // 0300 is write and search without read: files can be created and renamed inside, but opening
    // the folder itself for reading fails.
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);

    const GameResult result = playOneGame(options, 3, true);

    EXPECT_EQ(result.status, 3) << "a list not yet safe on disk is not reported as saved";
    EXPECT_NE(result.err.find("highscores.txt: gespeichert, aber noch nicht sicher auf der Platte"),
              std::string::npos)
        << result.err;
    // Gives the right to read back, without which the listing below would fail as well when the
    // test is not run by root.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // The status was 3, yet the entry is in: the new list is already in place, and just the sync
    // of the folder is outstanding.
    EXPECT_EQ(namesIn(file), std::vector<std::string>{"Anna"});
    EXPECT_EQ(leftoversIn(folder), std::vector<std::string>{});
}

TEST_F(GameTest, aDanglingSymlinkEndsTheGameWithAMessage)
{
    // The target is relative to the folder and does not exist, so the name shows up in a listing
    // while opening it for reading fails.
    ASSERT_EQ(::symlink("missing.txt", file.c_str()), 0);

    const GameResult result = playOneGame(gameFor(folder, "Anna"), 3, true);

    EXPECT_EQ(result.status, 3) << "a status of -1 means the game hung and was killed";
    EXPECT_NE(result.err.find("highscores.txt: ist ein symbolischer Link auf eine Datei, die es "
                              "nicht gibt"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"highscores.txt"});
    char target[64] = {};
    // "missing.txt" has 11 characters, so the link still points where it did. readlink adds no
    // closing null; the byte held back keeps the one from the initialiser.
    EXPECT_EQ(::readlink(file.c_str(), target, sizeof target - 1), 11);
}

TEST_F(GameTest, aListBusyForTenSecondsKeepsTheEntryBesideItForTheNextGame)
{
    const std::string content = bobsList();
    writeFile(file, content);
    const FileDescriptor holder = holdListLock(folder);
    ASSERT_TRUE(holder);

    const GameResult result = playOneGame(gameFor(folder, "Anna"), 3, true);

    // How long it waited is the message's to say, not a clock's on a busy machine.
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t waiting = result.err.find("highscores.txt: wird gerade von einem anderen "
                                                "Spiel benutzt; warte");
    EXPECT_NE(waiting, std::string::npos) << result.err;
    const std::size_t givenUp =
        result.err.find("seit 10 Sekunden keine Bewegung, immer noch belegt; gebe auf");
    EXPECT_GT(givenUp, waiting) << result.err;
    EXPECT_NE(result.err.find("kommt mit dem naechsten Spiel in die Liste", givenUp),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readFile(file), content);
    EXPECT_EQ(leftoversIn(folder).size(), 1U);
}

TEST_F(GameTest, aSaveThatCannotWriteKeepsTheOldFileOrNone)
{
    std::vector<Highscore> entries;
    entries.reserve(5);
    for (int i = 0; i < 5; ++i) {
        entries.push_back(entryFor("stored " + std::to_string(i), 2.0, 3, 0));
    }
    // Two rounds: one with five stored entries and one with no list at all, where before is empty.
    for (const std::optional<std::string>& before :
         {std::optional<std::string>(formatHighscoreText(entries)), std::optional<std::string>()}) {
        const TemporaryFolder round;
        const std::string list = round.path + "/highscores.txt";
        GameOptions options = gameFor(round.path, "Anna");
        // Room for less than the new file, which holds one more entry.
        options.fileSizeLimit = 20;
        if (before) {
            // Half of the old file is too little for the new list of six entries but enough for a
            // file with Anna's entry alone. The 20 bytes of the other round do not even hold the
            // header line, so there the entry cannot be set aside either.
            options.fileSizeLimit = before->size() / 2;
            writeFile(list, *before);
        }

        const GameResult result = playOneGame(options, 3, true);

        EXPECT_EQ(result.status, 3);
        EXPECT_NE(
            result.err.find("highscores.txt: Speichern fehlgeschlagen (schreiben: File too large)"),
            std::string::npos)
            << result.err;
        // This covers both rounds: an empty optional equals an empty optional, so where there was
        // no list there must be none now.
        EXPECT_EQ(readFile(list), before);
        // The new file never stays; this game's entry is set aside for the
        // next save where the limit leaves room for a file of its own.
        const std::vector<std::string> left = leftoversIn(round.path);
        ASSERT_EQ(left.size(), before ? 1U : 0U) << "the new file must not be left behind";
        if (before) {
            EXPECT_TRUE(left.front().starts_with(".highscores.txt.pending.")) << left.front();
            // The line end before the name shows that the entry starts a line of its own, below
            // another one, and the tab shows that the name is complete.
            EXPECT_NE(readFile(round.path + "/" + left.front())->find("\nAnna\t"),
                      std::string::npos);
        } else {
            EXPECT_NE(result.err.find("Eintrag kann nicht beiseitegelegt werden"),
                      std::string::npos)
                << result.err;
        }
    }
}

class SimultaneousGamesTest : public GameTest, public ::testing::WithParamInterface<int> {};

// Starts all games, brings each one to its question, and only then answers them, so that the saves
// compete for the same list.
TEST_P(SimultaneousGamesTest, allLandTheirEntries)
{
    const int players = GetParam();
    // Three descriptors a game, for the test's ends of its streams.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Raises the soft limit to 4096 or to the hard limit, whichever is lower, and never below what
    // it was.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    // 300 games need 3 * 300 + 64 = 964 descriptors, the 64 being room for what the test has open
    // besides. Stopping here is clearer than a game that fails to start half way.
    ASSERT_GT(files.rlim_cur, (static_cast<rlim_t>(players) * 3) + 64);
    std::vector<GameProcess> games;
    for (int i = 0; i < players; ++i) {
        games.push_back(startGame(gameFor(folder, "player " + std::to_string(i))));
        send(games.back(), "3\n");
    }
    std::vector<std::string> answers;
    // Waits for the question of every game before the first answer goes out; a game answered early
    // could be done saving before the others begin.
    for (GameProcess& game : games) {
        ASSERT_TRUE(readUntil(game, kGuessPrompt));
        // Were no duplicate found, 100000 would be a wrong answer. The game would still end with
        // status 0, but the search for its points below would fail.
        answers.push_back(std::to_string(duplicateShown(game.out).value_or(100000)) + "\n");
    }
    // All answers go out at once, so the games reach the file together.
    for (std::size_t i = 0; i < games.size(); ++i) {
        send(games[i], answers[i]);
    }
    std::vector<std::pair<std::uint32_t, std::string>> pointsAndName;
    for (int i = 0; i < players; ++i) {
        const GameResult result = finish(games[static_cast<std::size_t>(i)]);
        ASSERT_EQ(result.status, 0) << result.err;
        std::smatch points;
        ASSERT_TRUE(std::regex_search(result.out, points, std::regex("und ([0-9]+) Punkte")));
        // The points come first in the pair because pairs are compared by their first part, which
        // makes the sort below one by points.
        pointsAndName.emplace_back(std::stoul(points[1].str()), "player " + std::to_string(i));
    }

    const std::optional<std::vector<Highscore>> stored = entriesIn(file);
    ASSERT_TRUE(stored.has_value());
    // With 10 players every entry fits; with 16 or 300 the list keeps 10.
    const std::size_t kept = std::min(static_cast<std::size_t>(players), kHighscoreListSize);
    ASSERT_EQ(stored->size(), kept);
    // Every game left out scored no more than the lowest kept one.
    std::sort(pointsAndName.rbegin(), pointsAndName.rend());
    // The file is in order of falling points, so the last entry is the lowest. The size check
    // above makes sure that there is one.
    const std::uint32_t lowestKept = stored->back().points;
    for (const auto& game : pointsAndName) {
        const bool inFile =
            std::any_of(stored->begin(), stored->end(),
                        [&](const Highscore& entry) { return entry.name == game.second; });
        // A game with as many points as the last kept entry may be missing, since a tie has to
        // leave someone out.
        EXPECT_TRUE(inFile || game.first <= lowestKept)
            << game.second << " with " << game.first << " points lost";
    }
}

// A burst as large as a school's computer rooms make: a few hundred games
// that end at once keep every entry that ranks, none giving up.
INSTANTIATE_TEST_SUITE_P(Players, SimultaneousGamesTest, ::testing::Values(10, 16, 300));

class KilledGameTest : public GameTest, public ::testing::WithParamInterface<int> {};

// Where a save is when its game is killed: held by the test in a call it
// pauses at, so that the kill lands there however the machine schedules.
struct KillPoint {
    const char* name;
    int callsFirst;    // paused calls let go on before the kill
    bool listReplaced; // whether the new list has the list's name by then
};

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(KilledGameTest, neverTearsTheFileNorLeavesItsNewFileForLong)
{
    const int signal = GetParam();
    // The save pauses at the rename that exchanges the new list for the old,
    // and at removals, the first after it that of the old list.
    const std::vector<KillPoint> points = {
        {"just before the rename", 0, false},
        {"just after the rename", 1, true},
    };
    for (const KillPoint& point : points) {
        const TemporaryFolder round;
        const std::string list = round.path + "/highscores.txt";
        // A list and a lock as a save leaves them: the save killed then makes
        // no lock and no first list, whose own renames would come first.
        ASSERT_EQ(playOneGame(gameFor(round.path, "Bob"), 3, true).status, 0);
        const std::optional<std::string> old = readFile(list);

        GameOptions options = gameFor(round.path, "Anna");
        options.pauseAt = {SYS_renameat2, SYS_unlinkat};
        GameProcess game = startGame(options);
        send(game, "3\n");
        ASSERT_TRUE(readUntil(game, kGuessPrompt)) << game.err;
        send(game, std::to_string(duplicateShown(game.out).value_or(0)) + "\n");
        std::optional<Pause> pause = nextPause(game);
        for (int call = 0; pause && call < point.callsFirst; ++call) {
            goOn(game, *pause);
            pause = nextPause(game);
        }
        ASSERT_TRUE(pause) << point.name << ": the save never got there\n" << game.err;

        // Both lists are whole on disk, one under the list's name and the
        // other under the new file's.
        const std::vector<std::string> made = leftoversIn(round.path);
        ASSERT_EQ(made.size(), 1U) << point.name;
        EXPECT_TRUE(made[0].starts_with(".highscores.txt.tmp.")) << made[0];
        const std::string beside = round.path + "/" + made[0];
        EXPECT_EQ(readFile(point.listReplaced ? beside : list), old) << point.name;
        const std::string& fresh = point.listReplaced ? list : beside;
        EXPECT_EQ(sorted(namesIn(fresh)), (std::vector<std::string>{"Anna", "Bob"})) << point.name;
        const std::optional<std::string> saved = readFile(fresh);

        ASSERT_EQ(::kill(game.pid, signal), 0);
        // A signal that a save holds waits for the save's end. A reply after
        // SIGKILL could still let the call run before the kill lands.
        if (signal != SIGKILL) {
            goOn(game, *pause);
        }
        const GameResult result = finish(game);
        EXPECT_EQ(result.status, -1) << point.name << ": the signal must end the game";
        const bool keptOld = signal == SIGKILL && !point.listReplaced;
        EXPECT_EQ(readFile(list), keptOld ? old : saved) << point.name;
        // Only a game killed outright leaves its new file, and the next save
        // removes it.
        EXPECT_EQ(leftoversIn(round.path), signal == SIGKILL ? made : std::vector<std::string>{})
            << point.name;
        const GameResult next = playOneGame(gameFor(round.path, "Carla"), 3, true);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(leftoversIn(round.path), std::vector<std::string>{}) << point.name;
        EXPECT_EQ(sorted(namesIn(list)), keptOld
                                             ? (std::vector<std::string>{"Bob", "Carla"})
                                             : (std::vector<std::string>{"Anna", "Bob", "Carla"}))
            << point.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledGameTest,
                         ::testing::Values(SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& row) {
                             // sigabbrev_np, a glibc extension, gives names such as KILL or TERM:
                             // plain letters, as GoogleTest asks of a test name.
                             return std::string(sigabbrev_np(row.param));
                         });

} // namespace
