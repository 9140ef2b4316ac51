#include "game.h"

#include "console.h"
#include "highscores.h"
#include "numbers.h"
#include "stopwatch.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace {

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
    std::fflush(stdout);

    const bool loaded = loadHighscores(kHighscoreFile);
    showHighscores();
    const bool saved = saveHighscores(kHighscoreFile);
    clearHighscores();
    return loaded && saved ? kExitPlayed : kExitHighscoreFile;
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
