#include "highscores.h"

#include "highscore_file.h"
#include "highscore_table.h"
#include "numbers.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

// What one game knows between its calls into this module.
struct Session {
    std::optional<Highscore> thisGame;
    std::vector<Highscore> stored;         // what the load read
    std::optional<std::string> loadedPath; // read whole: a save may merge into it
    bool loadFailed = false;
};

// The list lives here between the calls of one game, as the interface above
// promises its callers.
Session session; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool ranksBefore(const Highscore& a, const Highscore& b)
{
    if (a.points != b.points) {
        return a.points > b.points;
    }
    if (a.seconds != b.seconds) {
        return a.seconds < b.seconds;
    }
    return a.playedAt < b.playedAt;
}

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The entries of text, or nothing after saying on errors what damages it.
std::optional<std::vector<Highscore>> entriesOf(const char* path, const FileText& file,
                                                std::FILE* errors)
{
    if (file.state == FileState::failed) {
        return std::nullopt;
    }
    ParsedHighscores parsed = parseHighscoreText(file.text);
    if (parsed.problem) {
        std::fprintf(errors, "%s:%zu: %s\n", path, parsed.problem->line,
                     parsed.problem->what.c_str());
        return std::nullopt;
    }
    return std::move(parsed.entries);
}

void sayLeftAlone(const char* path, std::FILE* errors)
{
    std::fprintf(errors, "%s bleibt unveraendert; die Liste dieser Runde wird nicht gespeichert.\n",
                 path);
}

} // namespace

RankedHighscores rankHighscores(std::vector<Highscore> stored,
                                const std::optional<Highscore>& extra)
{
    RankedHighscores ranked{std::move(stored), std::nullopt};
    std::stable_sort(ranked.entries.begin(), ranked.entries.end(), ranksBefore);
    if (extra) {
        const auto at =
            std::upper_bound(ranked.entries.begin(), ranked.entries.end(), *extra, ranksBefore);
        const auto index = static_cast<std::size_t>(at - ranked.entries.begin());
        ranked.entries.insert(at, *extra);
        if (index < kHighscoreListSize) {
            ranked.extraAt = index;
        }
    }
    if (ranked.entries.size() > kHighscoreListSize) {
        ranked.entries.resize(kHighscoreListSize);
    }
    return ranked;
}

std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count)
{
    session.thisGame = highscoreOfGame(name == nullptr ? "" : name, seconds, count, secondsNow());
    return session.thisGame->points;
}

bool loadHighscores(const char* path, std::FILE* errors)
{
    session.loadedPath.reset();
    std::optional<std::vector<Highscore>> stored =
        entriesOf(path, readHighscoreFile(path, errors), errors);
    session.loadFailed = !stored;
    if (!stored) {
        sayLeftAlone(path, errors);
        return false;
    }
    session.stored = std::move(*stored);
    session.loadedPath = path;
    return true;
}

void showHighscores(std::FILE* out)
{
    const RankedHighscores ranked = rankHighscores(session.stored, session.thisGame);
    HighscoreTableNotes notes;
    notes.markedRank = ranked.extraAt;
    if (session.thisGame && !ranked.extraAt) {
        notes.unrankedPoints = session.thisGame->points;
    }
    notes.storedListUnread = session.loadFailed;
    std::fputs(highscoreTable(ranked.entries, notes).c_str(), out);
    std::fflush(out);
}

bool saveHighscores(const char* path, std::FILE* errors, std::chrono::milliseconds lockWait)
{
    // A file the load could not read is never written over.
    if (!session.loadedPath || *session.loadedPath != path) {
        return false;
    }
    // From the placeholder a first save creates to its removal, a stop
    // signal would leave the list half done: it waits for the save's end.
    const HeldStopSignals held;
    const std::unique_ptr<LockedFile> locked = lockHighscoreFile(path, lockWait, errors);
    if (!locked) {
        sayLeftAlone(path, errors);
        return false;
    }
    removeStaleTemporaries(*locked);
    // Games that ended meanwhile have saved: merge into the list as it is now.
    std::optional<std::vector<Highscore>> stored =
        entriesOf(path, readLockedFile(*locked, errors), errors);
    if (!stored) {
        sayLeftAlone(path, errors);
        return false;
    }
    const RankedHighscores merged = rankHighscores(std::move(*stored), session.thisGame);
    return replaceLockedFile(*locked, formatHighscoreText(merged.entries), errors) == Replaced::yes;
}

void clearHighscores()
{
    session = Session{};
}

std::vector<Highscore> highscoreList()
{
    return rankHighscores(session.stored, session.thisGame).entries;
}
