#include "highscores.h"

#include "beside_names.h"
#include "highscore_format.h"
#include "highscore_ranking.h"
#include "highscore_table.h"
#include "highscore_update.h"
#include "store_messages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A pending file holds one entry and the header, so a long name at most.
constexpr FileBounds kBounds{kMaxHighscoreTextBytes, 2 * (kMaxHighscoreLineBytes + 2)};

// Where the stored entries came from: no load yet, a load of a whole list
// (into which a save may merge), or a load that failed (no save).
struct NotLoaded {};
struct Loaded {
    std::string path;
    std::vector<Highscore> stored;
    bool entriesMayWait = false; // beside it, for a save to enter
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
// names with those of the empty ones; a file torn otherwise is passed over.
struct PendingEntries {
    std::vector<Highscore> entries;
    std::vector<std::string> names;
};

PendingEntries entriesOf(const std::vector<PendingFile>& files)
{
    PendingEntries pending;
    for (const PendingFile& file : files) {
        // Named only once written, an empty one is a power cut's: its game,
        // still waiting then, had promised nothing. It goes with the save.
        if (file.text.empty()) {
            pending.names.push_back(file.name);
            continue;
        }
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

void sayWaiting(const char* path, const std::string& name, std::FILE* errors)
{
    std::fprintf(errors,
                 "%s: der Eintrag dieser Runde liegt in %s und kommt mit dem naechsten Spiel in "
                 "die Liste.\n",
                 path, name.c_str());
}

// Leaves this game's entry beside the list for the next save after a failed
// commit; true if it is on disk there, or there was none.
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
    sayWaiting(path, name, errors);
    return true;
}

enum class Committed {
    yes,     // on disk
    no,      // said why
    crossed, // a writer put a new lock in place meanwhile: nothing changed, to do again
};

// In a locked update: the list as it is now, the pending entries and, with
// withThisGame, this game's entry, merged and put in place.
Committed mergeAndCommit(HighscoreUpdate& update, const char* path, bool withThisGame,
                         std::FILE* errors)
{
    std::optional<std::vector<Highscore>> stored = entriesOf(path, update.read.list, errors);
    if (!stored) {
        sayLeftAlone(path, errors);
        return Committed::no;
    }
    PendingEntries pending = entriesOf(update.read.pending);
    std::vector<Highscore> others = withoutRepeats(std::move(*stored), pending.entries);
    // This game's entry may be among them already: set aside by this game
    // before a crossed save began again, and taken in by another meanwhile.
    const bool alreadyIn =
        session.thisGame && std::ranges::find(others, *session.thisGame) != others.end();
    const std::optional<Highscore> thisGame =
        withThisGame && !alreadyIn ? session.thisGame : std::nullopt;
    const RankedHighscores merged = rankHighscores(std::move(others), thisGame);
    switch (
        commitHighscoreUpdate(update, formatHighscoreText(merged.entries), pending.names, errors)) {
    case Replaced::yes:
        return Committed::yes;
    case Replaced::moved:
        return Committed::crossed;
    case Replaced::notDurable:
        return Committed::no;
    case Replaced::no:
        break;
    }
    if (merged.extraAt) {
        setThisGameAside(update, path, errors);
    }
    return Committed::no;
}

// How often a game whose entry set aside was removed without going into the
// list tries again.
constexpr int kMostLooksForTheEntry = 3;

// Whether the list at path holds this game's entry, or holds ten that rank
// before it: a save took it in. Its file set aside gone says only that
// someone removed it, which anyone who may remove files in the folder can.
bool takenIn(const char* path, const Highscore& entry, std::FILE* errors)
{
    const std::optional<std::vector<Highscore>> stored =
        entriesOf(path, readHighscoreList(path, kBounds.list, errors), errors);
    return stored && (std::ranges::find(*stored, entry) != stored->end() ||
                      !rankHighscores(*stored, entry).extraAt);
}

// After a save: entries set aside by games that found the lock taken once
// this one had looked go in now, while their makers sleep.
void mergeLateArrivals(std::unique_ptr<HighscoreUpdate> update, const char* path,
                       const StoreWaits& waits, std::FILE* errors)
{
    for (int round = 0; round < waits.mergeRounds && pendingArrivedSince(*update); ++round) {
        update.reset(); // the stop signals are let through between rounds
        update = beginHighscoreUpdate(path, {}, kBounds, waits,
                                      std::chrono::steady_clock::now() + waits.longest, errors);
        if (update->state != UpdateState::locked ||
            mergeAndCommit(*update, path, false, errors) == Committed::no) {
            return;
        }
    }
}

} // namespace

std::uint32_t addHighscore(const char* name, double seconds, std::uint32_t count)
{
    session.thisGame = highscoreOfGame(name == nullptr ? "" : name, seconds, count, secondsNow());
    return session.thisGame->points;
}

bool loadHighscores(const char* path, std::FILE* errors)
{
    // The list alone, and whether the lock says entries wait beside it: a load
    // that looked for them would cost every game a listing of the folder,
    // which games ending together contend for. A save enters them.
    const FileText list = readHighscoreList(path, kBounds.list, errors);
    std::optional<std::vector<Highscore>> stored = entriesOf(path, list, errors);
    if (!stored) {
        session.list = LoadFailed{};
        sayLeftAlone(path, errors);
        return false;
    }
    session.list = Loaded{path, std::move(*stored), list.entriesMayWait};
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

namespace {

// Saves entry (empty: none of this game's, only what waits beside the list)
// into the list at path; true where it is safely on disk.
bool saveEntry(const char* path, const std::string& entry, const StoreWaits& waits,
               std::FILE* errors)
{
    // One clock for the whole save, however often it begins again.
    const auto longestEnds = std::chrono::steady_clock::now() + waits.longest;
    for (int look = 0, crossed = 0;;) {
        std::unique_ptr<HighscoreUpdate> update =
            beginHighscoreUpdate(path, entry, kBounds, waits, longestEnds, errors);
        switch (update->state) {
        case UpdateState::refused:
        case UpdateState::moved:
            sayLeftAlone(path, errors);
            return false;
        case UpdateState::busy:
            return true;
        case UpdateState::merged:
            // Only an entry set aside can have been merged; its file gone
            // says only that someone removed it.
            if (!session.thisGame || takenIn(path, *session.thisGame, errors)) {
                return true;
            }
            if (++look == kMostLooksForTheEntry ||
                std::chrono::steady_clock::now() >= longestEnds) {
                say(errors, path,
                    "der beiseitegelegte Eintrag dieser Runde wurde entfernt, kam aber nicht in "
                    "die Liste");
                sayLeftAlone(path, errors);
                return false;
            }
            continue;
        case UpdateState::aside:
            sayWaiting(path, update->entry.name, errors);
            return true;
        case UpdateState::locked:
            break;
        }
        // Games that ended meanwhile have saved: merge into the list as it is now.
        switch (mergeAndCommit(*update, path, !entry.empty(), errors)) {
        case Committed::yes:
            mergeLateArrivals(std::move(update), path, waits, errors);
            return true;
        case Committed::no:
            return false;
        case Committed::crossed:
            break;
        }
        if (++crossed == waits.lockTakes) {
            say(errors, path + std::string(": ") + lockName(update->name),
                "wird immer wieder ersetzt; gebe auf");
            if (!entry.empty()) {
                setThisGameAside(*update, path, errors);
            }
            return false;
        }
    }
}

} // namespace

bool saveHighscores(const char* path, std::FILE* errors, const StoreWaits& waits)
{
    // A file the load could not read is never written over.
    const Loaded* loaded = std::get_if<Loaded>(&session.list);
    if (loaded == nullptr || loaded->path != path) {
        return false;
    }
    // A wrong answer, or an entry that did not make the list the player was
    // shown, and nothing waiting to enter: the list stays as it is, unlocked,
    // so that a list the player may only read costs a game nothing.
    const bool ranks = session.thisGame && rankHighscores(loaded->stored, session.thisGame).extraAt;
    if (!ranks && !loaded->entriesMayWait) {
        return true;
    }
    // Only to enter what waits beside the list, where the player may write it:
    // one who may only read it has nothing at stake, and is not to be told so.
    if (!ranks) {
        if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && errno == EACCES) {
            return true;
        }
        return saveEntry(path, {}, waits, errors);
    }
    return saveEntry(path, formatHighscoreText(std::span(&*session.thisGame, 1)), waits, errors);
}

void clearHighscores()
{
    session = Session{};
}

std::vector<Highscore> highscoreList()
{
    return rankHighscores(storedEntries(), session.thisGame).entries;
}
