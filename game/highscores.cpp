#include "highscores.h"

#include "highscore_file.h"
#include "highscore_table.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

namespace {

// Where the stored entries came from: no load yet, a load of a whole list
// (into which a save may merge), or a load that failed (no save).
struct NotLoaded {};
struct Loaded {
    std::string path;
    std::vector<Highscore> stored;
    bool pendingSeen = false; // entries set aside beside the list, which a save enters
};
struct LoadFailed {};

// What one game knows between its calls into this module.
struct Session {
    std::optional<Highscore> thisGame;
    std::variant<NotLoaded, Loaded, LoadFailed> list;
};

// The list lives here between the calls of one game, as the interface above
// promises its callers.
Session session; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::vector<Highscore>& storedEntries()
{
    static const std::vector<Highscore> none;
    const Loaded* loaded = std::get_if<Loaded>(&session.list);
    return loaded != nullptr ? loaded->stored : none;
}

// The entries of a list's text, or nothing after saying on errors what damages it.
std::optional<std::vector<Highscore>> entriesOf(const char* path, const FileText& file,
                                                std::FILE* errors)
{
    if (file.state == FileState::failed) {
        return std::nullopt;
    }
    // A link may lead anywhere; only a file that says it is a list is one.
    if (file.state == FileState::read && file.throughLink && file.text.empty()) {
        std::fprintf(errors, "%s:1: ueber einen symbolischen Link erreicht und leer: keine Liste\n",
                     path);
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

// The entries of the pending files that hold one whole entry each, and their
// names; a file still being written, or torn by a crash, is passed over.
struct PendingEntries {
    std::vector<Highscore> entries;
    std::vector<std::string> names;
};

PendingEntries entriesOf(const std::vector<PendingFile>& files)
{
    PendingEntries pending;
    for (const PendingFile& file : files) {
        ParsedHighscores parsed = parseHighscoreText(file.text);
        if (!parsed.problem && parsed.entries.size() == 1 && file.text.ends_with('\n')) {
            pending.entries.push_back(std::move(parsed.entries.front()));
            pending.names.push_back(file.name);
        }
    }
    return pending;
}

void sayLeftAlone(const char* path, std::FILE* errors)
{
    std::fprintf(errors, "%s bleibt unveraendert; die Liste dieser Runde wird nicht gespeichert.\n",
                 path);
}

// Leaves this game's entry beside the list for the next save; true if it is
// on disk there, or there was none.
bool setThisGameAside(HighscoreUpdate& update, const char* path, std::FILE* errors)
{
    if (!session.thisGame) {
        return true;
    }
    const std::string name =
        setEntryAside(update, formatHighscoreText(std::span(&*session.thisGame, 1)), errors);
    if (name.empty()) {
        sayLeftAlone(path, errors);
        return false;
    }
    std::fprintf(errors,
                 "%s: der Eintrag dieser Runde liegt in %s und kommt mit dem naechsten Spiel in "
                 "die Liste.\n",
                 path, name.c_str());
    return true;
}

} // namespace

std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count)
{
    session.thisGame = highscoreOfGame(name == nullptr ? "" : name, seconds, count, secondsNow());
    return session.thisGame->points;
}

bool loadHighscores(const char* path, std::FILE* errors)
{
    const HighscoreFiles files = readHighscoreFiles(path, errors);
    std::optional<std::vector<Highscore>> stored = entriesOf(path, files.list, errors);
    if (!stored) {
        session.list = LoadFailed{};
        sayLeftAlone(path, errors);
        return false;
    }
    const PendingEntries pending = entriesOf(files.pending);
    session.list =
        Loaded{path, withoutRepeats(std::move(*stored), pending.entries), !pending.entries.empty()};
    return true;
}

void showHighscores(std::FILE* out)
{
    const RankedHighscores ranked = rankHighscores(storedEntries(), session.thisGame);
    HighscoreTableNotes notes;
    notes.markedRank = ranked.extraAt;
    if (session.thisGame && !ranked.extraAt) {
        notes.unrankedPoints = session.thisGame->points;
    }
    notes.storedListUnread = std::holds_alternative<LoadFailed>(session.list);
    std::fputs(highscoreTable(ranked.entries, notes).c_str(), out);
    std::fflush(out);
}

bool saveHighscores(const char* path, std::FILE* errors, std::chrono::milliseconds lockWait)
{
    // A file the load could not read is never written over.
    const Loaded* loaded = std::get_if<Loaded>(&session.list);
    if (loaded == nullptr || loaded->path != path) {
        return false;
    }
    // A wrong answer, or an entry that did not make the list the player was
    // shown, and nothing set aside to enter: the list stays as it is, unlocked,
    // so that a list the player may only read costs a game nothing.
    if (!loaded->pendingSeen &&
        (!session.thisGame || !rankHighscores(loaded->stored, session.thisGame).extraAt)) {
        return true;
    }
    const std::unique_ptr<HighscoreUpdate> update = beginHighscoreUpdate(path, lockWait, errors);
    switch (update->state) {
    case UpdateState::refused:
        sayLeftAlone(path, errors);
        return false;
    case UpdateState::busy:
        return setThisGameAside(*update, path, errors);
    case UpdateState::locked:
        break;
    }
    // Games that ended meanwhile have saved: merge into the list as it is now.
    std::optional<std::vector<Highscore>> stored = entriesOf(path, update->read.list, errors);
    if (!stored) {
        sayLeftAlone(path, errors);
        return false;
    }
    PendingEntries pending = entriesOf(update->read.pending);
    const RankedHighscores merged =
        rankHighscores(withoutRepeats(std::move(*stored), pending.entries), session.thisGame);
    switch (commitHighscoreUpdate(*update, formatHighscoreText(merged.entries), pending.names,
                                  errors)) {
    case Replaced::yes:
        return true;
    case Replaced::notDurable:
        return false;
    case Replaced::no:
        break;
    }
    if (merged.extraAt) {
        setThisGameAside(*update, path, errors);
    }
    return false;
}

void clearHighscores()
{
    session = Session{};
}

std::vector<Highscore> highscoreList()
{
    return rankHighscores(storedEntries(), session.thisGame).entries;
}
