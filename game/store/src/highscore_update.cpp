#include "highscore_update.h"

#include "beside_names.h"
#include "descriptor_io.h"
#include "durable_replace.h"
#include "file_snapshot.h"
#include "lock_file.h"
#include "lock_wait.h"
#include "new_file.h"
#include "path_walk.h"
#include "store_messages.h"
#include "write_trust.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A save opens the list for writing (kForeignWriteFlags), so that the kernel
// judges whether the player may write it.

// The regular file open as fd, of status info (read, else false), into file.
void readOpened(const std::string& path, int fd, bool statusRead, const struct stat& info,
                std::size_t limit, FileText& file, std::FILE* errors)
{
    if (!statusRead) {
        say(errors, path, "kann nicht gelesen werden", errno);
    } else if (!S_ISREG(info.st_mode)) {
        say(errors, path, Step::notRegular, 0);
    } else if (!readAll(fd, info.st_size, limit, file.text)) {
        say(errors, path, "Lesefehler", errno);
    } else {
        file.state = FileState::read;
    }
}

// A list of snapshot list, in the update's folder (as read, where it could
// be), that the player may replace: a regular file with one name, and, in a
// sticky folder, the player's or the folder's; false (said) if not.
bool replaceable(const HighscoreUpdate& update, const FileSnapshot& list,
                 const std::optional<FileSnapshot>& folder, std::FILE* errors)
{
    if (!S_ISREG(list.mode)) {
        say(errors, update.path, Step::notRegular, 0);
        return false;
    }
    if (list.links > 1) {
        say(errors, update.path,
            "hat mehrere harte Links; eine neue Liste wuerde sie voneinander trennen");
        return false;
    }
    // Rule 6, said now, before anything is written.
    if (folder && !mayReplaceList(*folder, list, ::geteuid())) {
        say(errors, update.path,
            "liegt in einem Ordner mit Sticky-Bit und gehoert einem anderen Benutzer; nur er "
            "darf die Liste dort ersetzen");
        return false;
    }
    return true;
}

// This game's entry into a pending file beside the list (open as listFd, of
// status list; -1 and null beside none); false (said) if it is not on disk,
// or may not last through a power cut: then it stays there for a save to
// enter, but the game promises nothing.
bool setAsideNow(HighscoreUpdate& update, std::string_view entry, int listFd,
                 const struct stat* list, Durable durable, std::FILE* errors)
{
    static const struct stat none = {};
    const Step step = setAside(update.at(), update.name, listFd, list != nullptr ? *list : none,
                               entry, durable, update.entry);
    // So that the next game's load knows: where the lock is not the player's
    // to open, its holder's next save enters the entry.
    if ((step == Step::done || step == Step::folderSync) && update.lock) {
        markEntriesWaiting(update.lock.fd);
    }
    if (step == Step::folderSync) {
        say(errors, update.path + ": " + update.entry.name, step, errno);
        update.entry.file.reset();
        update.entry.name.clear();
        return false;
    }
    if (step != Step::done) {
        sayFailed(errors, update.path, "Eintrag kann nicht beiseitegelegt werden", step, errno);
        return false;
    }
    return true;
}

// Under the lock, after a save: the lock's mark cleared, then set again where
// a trusted entry still waits. A game that sets an entry aside names it
// before it marks the lock, so that none is left unmarked: one named before
// the look is seen, one named after marks the lock after it was cleared.
void settleMark(HighscoreUpdate& update)
{
    struct stat lock = {};
    if (::fstat(update.lock.fd, &lock) != 0 || lock.st_size == 0 ||
        !clearEntriesWaiting(update.lock.fd)) {
        return;
    }
    const NamesBeside names = namesBeside(update.at(), update.name);
    const bool waiting = std::ranges::any_of(names.pending, [&](const std::string& name) {
        return wouldEnter(update.at(), name, update.trust, update.book, update.bounds.pending);
    });
    if (waiting) {
        markEntriesWaiting(update.lock.fd);
    }
}

// Whether this game's entry set aside is whole on disk with its name, synced
// now, and the lock's mark with it; said where not.
bool onDisk(HighscoreUpdate& update, std::FILE* errors)
{
    if (update.lock) {
        ::fsync(update.lock.fd); // the mark, so that the next game knows after a power cut
    }
    const Step step = makeDurable(update.at(), update.entry);
    if (step != Step::done) {
        say(errors, update.path + ": " + update.entry.name, step, errno);
        return false;
    }
    return true;
}

void sayLeftOut(const std::string& path, const PendingRead& pending, std::FILE* errors)
{
    if (pending.leftOut > 0) {
        say(errors, path,
            (std::to_string(pending.leftOut) + " beiseitegelegte Eintraege mehr als die " +
             std::to_string(kMostPendingNames) +
             ", die ein Spiel liest; sie bleiben diesmal ungelesen")
                .c_str());
    }
}

// Whether the next save would read this game's entry set aside under the name
// own (empty: one more, not yet named), as the folder holds them now: a save
// reads the trusted ones in the order of their names, up to its bound. Asked
// only where a game is to promise its entry without having seen it go in, so
// that games ending together do not each list the folder.
bool roomAside(HighscoreUpdate& update, const WriteTrust& trust, const std::string& own)
{
    std::size_t before = 0;
    const NamesBeside names = namesBeside(update.at(), update.name);
    for (const std::string& name : names.pending) {
        if (!own.empty() && name >= own) {
            break;
        }
        before += wouldEnter(update.at(), name, trust, update.book, update.bounds.pending) ? 1 : 0;
    }
    return before < kMostPendingNames;
}

bool mayWaitAsideAsPlayer(HighscoreUpdate& update, const WriteTrust& trust)
{
    return mayWaitAside(trust, waitAsideNeedsGroups(trust) ? groupsOf(update.book, ::geteuid())
                                                           : std::span<const gid_t>{});
}

// Whether an entry set aside now would be entered by whoever saves next
// (rule 3), and read by that save at all.
bool mayWaitAsideHere(HighscoreUpdate& update, const WriteTrust& trust)
{
    return mayWaitAsideAsPlayer(update, trust) && roomAside(update, trust, {});
}

void sayNotSetAside(HighscoreUpdate& update, const WriteTrust& trust, std::FILE* errors)
{
    say(errors, update.path,
        mayWaitAsideAsPlayer(update, trust)
            ? "der Eintrag dieser Runde kann nicht beiseitegelegt werden: dort "
              "liegen schon mehr Eintraege, als ein Spiel liest"
            : "der Eintrag dieser Runde kann nicht beiseitegelegt werden: nicht "
              "jeder, der die Liste schreiben darf, wuerde ihn uebernehmen");
}

// Where the lock taken did not fit, a new one takes its place while this game
// holds the old, so that no save under the old is under way; true where it
// did, and the new one is to be taken. Where it cannot, the old is used.
bool replacedWhileHeld(HighscoreUpdate& update)
{
    if (!update.replaceFor) {
        return false;
    }
    FileDescriptor made;
    const Step step = replaceLock(update.at(), update.name, &*update.replaceFor, made);
    update.replaceFor.reset();
    if (step != Step::done) {
        return false;
    }
    update.lock = std::move(made); // the old one let go
    return true;
}

// Under the lock: the list as others saved it while this game waited, and the
// pending entries beside it that a writer of the list may have made.
void readUnderLock(HighscoreUpdate& update, std::FILE* errors)
{
    const NamesBeside names = namesBeside(update.at(), update.name);
    // Only saves under the lock make new lists: a temporary file nobody can
    // open is a killed save's, and those of a save under a lock just put
    // aside are held.
    removeAbandoned(update.at(), names.temporary, Unopened::remove);
    removeAbandoned(update.at(), names.unplaced, Unopened::keep);
    update.read.list.throughLink = update.throughLink;
    update.listFile =
        FileDescriptor(::openat(update.at(), update.name.c_str(), kForeignWriteFlags));
    if (!update.listFile) {
        const int error = errno;
        if (error == ELOOP) {
            say(errors, update.path, "wurde gerade durch einen symbolischen Link ersetzt");
            return;
        }
        if (error != ENOENT) {
            say(errors, update.path, lastNameUnopened(kForeignWriteFlags, error), error);
            return;
        }
        update.list = {};
        update.read.list.state = FileState::missing;
    }
    FileSnapshot list;
    const bool hasList = static_cast<bool>(update.listFile);
    if (hasList) {
        const bool statusRead = snapshotOf(update.listFile.fd, true, list, &update.list);
        readOpened(update.path, update.listFile.fd, statusRead, update.list, update.bounds.list,
                   update.read.list, errors);
        if (update.read.list.state != FileState::read) {
            return;
        }
    }
    const TrustBeside beside = trustBeside(update.at(), hasList ? &list : nullptr);
    if (hasList && !replaceable(update, list, beside.folder, errors)) {
        update.read.list.state = FileState::failed;
        return;
    }
    update.trust = beside.trust;
    update.namesSeen = names.pending;
    std::vector<std::string> others;
    std::ranges::copy_if(names.pending, std::back_inserter(others),
                         [&](const std::string& name) { return name != update.entry.name; });
    PendingRead pending =
        readPending(update.at(), others, update.trust, update.book, update.bounds.pending);
    sayLeftOut(update.path, pending, errors);
    update.read.pending = std::move(pending.read);
    update.state = UpdateState::locked;
}

// The lock taken by another game: this game's entry waits in a pending file
// where every writer of the list will take it in, else the game waits for the
// lock itself.
void waitOrSetAside(HighscoreUpdate& update, std::string_view entry, const WalkedPath& list,
                    const WriteTrust& trust, const StoreWaits& waits, std::FILE* errors)
{
    // Set aside once: a wait that starts again, on a lock put in the place of
    // the one waited for, watches the same entry.
    const bool trusted = update.entry.file || mayWaitAsideAsPlayer(update, trust);
    // Synced only where the wait ends without the holder taking it in.
    const bool aside =
        trusted && (update.entry.file ||
                    setAsideNow(update, entry, list.file.fd, list.file ? &update.list : nullptr,
                                Durable::later, errors));
    const LockWait wait{
        update.lock.fd,       update.at(), update.name,        aside ? update.entry.file.fd : -1,
        update.held.previous, waits,       update.longestEnds, update.saidWaiting};
    update.saidWaiting = true;
    switch (waitForLock(wait, update.path, errors)) {
    case Waited::locked:
        if (replacedWhileHeld(update)) {
            update.state = UpdateState::moved;
            return;
        }
        readUnderLock(update, errors);
        return;
    case Waited::moved:
        update.state = UpdateState::moved;
        return;
    case Waited::merged:
        update.entry = SetAside{};
        update.state = UpdateState::merged;
        return;
    case Waited::gaveUp:
    case Waited::stopped:
        if (aside && !onDisk(update, errors)) {
            // said; it stays, for a save to enter
        } else if (aside && roomAside(update, trust, update.entry.name)) {
            update.state = UpdateState::aside;
        } else if (aside) {
            // It stays, for a save that reads it, but the game promises nothing.
            say(errors, update.path + ": " + update.entry.name,
                "dort liegen schon mehr Eintraege, als ein Spiel liest; ob dieser in die Liste "
                "kommt, ist nicht sicher");
        } else if (!trusted) {
            sayNotSetAside(update, trust, errors);
        }
        return;
    case Waited::failed:
        return;
    }
}

// A lock someone else's to hold, which the player may not open: the entry
// waits beside the list for their next save, where it may.
void waitForTheirSave(HighscoreUpdate& update, std::string_view entry, const WalkedPath& walked,
                      const WriteTrust& trust, uid_t lockOwner, std::FILE* errors)
{
    if (entry.empty()) {
        update.state = UpdateState::busy;
    } else if (!lockHolderSaves(trust, lockOwner, groupsOf(update.book, lockOwner))) {
        say(errors, update.path,
            "der Eintrag dieser Runde kann nicht beiseitegelegt werden: wem die Sperre gehoert, "
            "der darf die Liste nicht schreiben");
    } else if (!mayWaitAsideHere(update, trust)) {
        sayNotSetAside(update, trust, errors);
    } else if (setAsideNow(update, entry, walked.file.fd, walked.file ? &update.list : nullptr,
                           Durable::now, errors)) {
        update.state = UpdateState::aside;
    }
}

// With the lock open: takes it, or waits for it with the entry set aside
// where it is taken; true where the lock taken was no longer the one the
// name leads to, and the one now there is to be taken.
bool takeOpenedLock(HighscoreUpdate& update, std::string_view entry, const WalkedPath& walked,
                    const WriteTrust& trust, const StoreWaits& waits, std::FILE* errors)
{
    const Taken taken = takeLock(update.at(), update.name, update.lock.fd, false);
    if (taken == Taken::moved) {
        return true;
    }
    if (taken == Taken::yes) {
        if (replacedWhileHeld(update)) {
            return true;
        }
        readUnderLock(update, errors);
    } else if (taken == Taken::failed) {
        say(errors, update.path, Step::lock, errno);
    } else if (entry.empty()) {
        // Whoever holds it enters what waits beside the list.
        update.state = UpdateState::busy;
    } else {
        waitOrSetAside(update, entry, walked, trust, waits, errors);
        return update.state == UpdateState::moved;
    }
    return false;
}

} // namespace

int HighscoreUpdate::at() const
{
    return folder ? folder.fd : AT_FDCWD;
}

namespace {

// The list at path, walked to and read into list, as walked; false (said)
// where the walk failed.
bool readList(const char* path, std::size_t bound, WalkedPath& walked, struct stat& info,
              FileText& list, std::FILE* errors)
{
    if (const Step step = walkPath(path, kForeignReadFlags, walked); step != Step::done) {
        say(errors, path, step, errno);
        return false;
    }
    list.throughLink = walked.throughLink;
    if (!walked.file) {
        list.state = FileState::missing;
    } else {
        readOpened(path, walked.file.fd, ::fstat(walked.file.fd, &info) == 0, info, bound, list,
                   errors);
    }
    list.entriesMayWait = entriesMayWait(walked.folder(), walked.name);
    return true;
}

} // namespace

FileText readHighscoreList(const char* path, std::size_t bound, std::FILE* errors)
{
    WalkedPath walked;
    struct stat info = {};
    FileText list;
    readList(path, bound, walked, info, list, errors);
    return list;
}

std::unique_ptr<HighscoreUpdate>
beginHighscoreUpdate(const char* path, std::string_view entry, const FileBounds& bounds,
                     const StoreWaits& waits, std::chrono::steady_clock::time_point longestEnds,
                     std::FILE* errors)
{
    auto update = std::make_unique<HighscoreUpdate>();
    update->path = path;
    update->bounds = bounds;
    update->longestEnds = longestEnds;
    WalkedPath walked;
    WriteTrust trust;
    for (int look = 0, take = 0;; ++look) {
        walked = WalkedPath{};
        if (const Step step = walkPath(update->path, kForeignWriteFlags, walked);
            step != Step::done) {
            say(errors, update->path, step, errno);
            return update;
        }
        update->folder = std::move(walked.folderOpened);
        update->name = walked.name;
        update->throughLink = walked.throughLink;
        // Judged before the lock for a plain message and no lock made for
        // nothing, and again under it.
        update->list = {};
        FileSnapshot ofList;
        if (walked.file && !snapshotOf(walked.file.fd, true, ofList, &update->list)) {
            say(errors, update->path, "kann nicht gelesen werden", errno);
            return update;
        }
        const FileSnapshot* list = walked.file ? &ofList : nullptr;
        const TrustBeside beside = trustBeside(update->at(), list);
        if (walked.file && !replaceable(*update, ofList, beside.folder, errors)) {
            return update;
        }
        trust = beside.trust;
        uid_t owner = 0;
        const std::string lock = lockName(update->name);
        const LockOpened opened = openLock(update->at(), update->name, list, trust, update->book,
                                           waits, update->path, update->lock, owner, errors);
        update->replaceFor.reset();
        if (opened == LockOpened::toReplace) {
            update->replaceFor = ofList;
        }
        if (opened == LockOpened::yes || opened == LockOpened::toReplace) {
            if (!takeOpenedLock(*update, entry, walked, trust, waits, errors)) {
                return update;
            }
            update->state = UpdateState::refused;
            update->lock.reset();
            if (++take < waits.lockTakes) {
                continue;
            }
            say(errors, update->path + ": " + lock, "wird immer wieder ersetzt; gebe auf");
            return update;
        }
        if (opened == LockOpened::untrusted && !walked.file && look < waits.firstListLooks) {
            // Beside no list only a few are trusted; the lock's maker may be
            // putting the first list in place, which lets its maker in.
            std::this_thread::sleep_for(waits.firstListLookPause);
            continue;
        }
        if (opened == LockOpened::untrusted) {
            sayUntrustedLock(update->path, lock, owner, errors);
        } else if (opened == LockOpened::denied) {
            waitForTheirSave(*update, entry, walked, trust, owner, errors);
        }
        return update;
    }
}

Replaced commitHighscoreUpdate(HighscoreUpdate& update, std::string_view text,
                               const std::vector<std::string>& merged, std::FILE* errors)
{
    const bool hadList = update.read.list.state == FileState::read;
    Replaced result = Replaced::yes;
    // A writer may have put a new lock in place since this one was taken; a
    // save under the old one would cross a save under the new: this one
    // begins again under the new lock.
    if (!lockStillNamed(update.at(), update.name, update.lock.fd)) {
        return Replaced::moved;
    }
    // An unchanged list is left as it is: no new file, no sync.
    if (!hadList || text != update.read.list.text) {
        const Step step =
            replaceDurably(update.at(), update.name, temporaryPrefix(update.name),
                           update.listFile.fd, hadList ? &update.list : nullptr, text);
        const int error = errno;
        if (step == Step::folderSync) {
            say(errors, update.path,
                "gespeichert, aber noch nicht sicher auf der Platte: der Ordner laesst sich nicht "
                "sichern",
                error);
            result = Replaced::notDurable;
        } else if (step == Step::replacedMeanwhile ||
                   (step != Step::done &&
                    !lockStillNamed(update.at(), update.name, update.lock.fd))) {
            // A crossed save (its lock put aside, or its new file cleared
            // away), or a game that ignores the lock put a list in place:
            // this one reads the list again, and merges into it.
            return Replaced::moved;
        } else if (step != Step::done) {
            sayFailed(errors, update.path, "Speichern fehlgeschlagen", step, error,
                      hadList ? "die bisherige Datei bleibt unveraendert"
                              : "es bleibt bei keiner Datei");
            return Replaced::no;
        }
    }
    // Only now that their entries are in the list, or could not rank there;
    // where the list may not last through a power cut, they stay, and their
    // waiting games, not woken, take them in themselves.
    if (result == Replaced::yes) {
        for (const std::string& name : merged) {
            ::unlinkat(update.at(), name.c_str(), 0);
        }
        if (!update.entry.name.empty()) {
            ::unlinkat(update.at(), update.entry.name.c_str(), 0);
            update.entry = SetAside{};
        }
        settleMark(update);
    }
    update.lock.reset();
    return result;
}

bool pendingArrivedSince(HighscoreUpdate& update)
{
    const std::vector<std::string> now = namesBeside(update.at(), update.name).pending;
    return std::ranges::any_of(now, [&](const std::string& name) {
        if (std::ranges::binary_search(update.namesSeen, name)) {
            return false;
        }
        // Only what a save would enter: nobody else can make it merge again.
        return wouldEnter(update.at(), name, update.trust, update.book, update.bounds.pending);
    });
}

std::string setEntryAside(HighscoreUpdate& update, std::string_view entry, std::FILE* errors)
{
    if (update.entry.name.empty()) {
        const bool hasList = update.read.list.state == FileState::read;
        if (!setAsideNow(update, entry, hasList ? update.listFile.fd : -1,
                         hasList ? &update.list : nullptr, Durable::now, errors)) {
            return {};
        }
    } else if (!onDisk(update, errors)) {
        return {}; // set aside while it waited, and not yet synced
    }
    return update.entry.name;
}
