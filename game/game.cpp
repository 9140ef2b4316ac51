#include "game.h"

#include "console.h"
#include "highscore_rules.h"
#include "highscores.h"
#include "numbers.h"
#include "stopwatch.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <langinfo.h>
#include <libintl.h>
#include <unistd.h>

namespace {

// A standard stream closed at the start would give its number to the next
// file opened, and the game's output would land in that file. /dev/null,
// opened the wrong way round, keeps the number taken and fails every use as
// the closed stream would.
void holdClosedStandardStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

// A reader that went away (SIGPIPE) or a file size limit (SIGXFSZ) would end
// the game without a word, the latter in the middle of a save; as failed
// writes they are reported, and the list is saved or left whole.
void reportFailedWritesInsteadOfDying()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// The C library's messages (strerror) in the player's language where the
// system has them. Only LC_MESSAGES: the seconds keep the C locale's decimal
// point. The library converts its translations to LC_CTYPE's charset, ASCII
// in the C locale (an umlaut would come out as '?'), so it is told the
// charset of the player's locale instead, read with LC_CTYPE set just for
// that. (newlocale would spare the round trip, but in glibc 2.36 it leaks
// when LOCPATH is set.)
void speakThePlayersLanguage()
{
    if (std::setlocale(LC_MESSAGES, "") == nullptr) {
        return;
    }
#ifdef __GLIBC__
    const std::string characterTypes = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        ::bind_textdomain_codeset("libc", ::nl_langinfo(CODESET));
        std::setlocale(LC_CTYPE, characterTypes.c_str());
    }
#endif
}

// Flushes standard output; 0 on success, else why the write failed.
int flushOutput()
{
    return std::fflush(stdout) == 0 ? 0 : errno;
}

// Says on standard error that the game's output was lost, and why if the
// reason is known (not 0).
void reportLostOutput(int reason, bool saved)
{
    std::string text = "Die Standardausgabe konnte nicht geschrieben werden";
    if (reason != 0) {
        text += std::string(" (") + std::strerror(reason) + ")";
    }
    text += saved ? "; die Highscores sind gespeichert.\n" : ".\n";
    std::fputs(text.c_str(), stderr);
}

int stopForEndedInput()
{
    // The prompt is still on the line; end it before saying why the game stops.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (std::ferror(stdin) != 0) {
        std::fputs("Die Eingabe kann nicht gelesen werden; das Spiel endet ohne Wertung.\n",
                   stderr);
    } else {
        std::fputs("Die Eingabe ist zu Ende; das Spiel endet ohne Wertung.\n", stderr);
    }
    return kExitInputEnded;
}

int playRound(int argc, const char* const* argv)
{
    holdClosedStandardStreams();
    reportFailedWritesInsteadOfDying();
    speakThePlayersLanguage();
    if (argc != 2) {
        const char* program =
            argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "duplicate_game";
        std::fprintf(stderr, "Usage: %s <player name>\n", program);
        return kExitUsage;
    }
    const char* player = argv[1];

    std::uint32_t count = 0;
    while (count < kFewestNumbers || count > kMostNumbers) {
        const std::optional<std::uint32_t> answer =
            inputNumber("Wie viele Zahlen sollen gezeigt werden: ");
        if (!answer) {
            return stopForEndedInput();
        }
        count = *answer;
    }

    const std::unique_ptr<std::int32_t[]> numbers = createNumbers(count);
    if (!numbers) {
        std::fprintf(stderr, "Nicht genug Speicher fuer %u Zahlen; das Spiel endet.\n", count);
        return kExitOutOfMemory;
    }
    showNumbers(numbers.get(), count);
    startTimer();
    const std::optional<std::uint32_t> guess = inputNumber("Welche Zahl kommt doppelt vor: ");
    if (!guess) {
        return stopForEndedInput();
    }
    const double seconds = stopTimer();
    const std::int32_t duplicate = getDuplicate(numbers.get(), count);

    if (*guess == static_cast<std::uint32_t>(duplicate)) {
        const std::uint32_t points = addHighscore(player, seconds, count);
        std::printf(
            "Sie haben die korrekte Zahl in %.6lf Sekunde(n) gefunden und %u Punkte erzielt.\n",
            seconds, points);
    } else {
        std::printf("Leider ist %u nicht korrekt. Richtig waere %u gewesen.\n", *guess,
                    static_cast<std::uint32_t>(duplicate));
    }
    // The prompts' and the list's failed writes leave only the error flag;
    // this flush still has the result line to write, so it can tell why.
    const int resultLost = flushOutput();

    const bool loaded = loadHighscores(kHighscoreFile);
    showHighscores();
    const int tableLost = flushOutput();
    const bool written = std::ferror(stdout) == 0;
    // The game was played: its list is saved even when nobody saw it.
    const bool saved = saveHighscores(kHighscoreFile) && loaded;
    clearHighscores();
    if (!written) {
        reportLostOutput(resultLost != 0 ? resultLost : tableLost, saved);
    }
    if (!saved) {
        return kExitHighscoreFile;
    }
    return written ? kExitPlayed : kExitOutputFailed;
}

} // namespace

int playGame(int argc, const char* const* argv)
{
    // The one place that maps running out of memory to its status: what was
    // saved by then is whole, since every file change is a rename.
    try {
        return playRound(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("Nicht genug Speicher; das Spiel endet.\n", stderr);
        return kExitOutOfMemory;
    }
}
