// Whose files beside the list a save may take as written by someone who may
// write the list, judged from the folder's and the list's own rights, class
// by class and ACL entry by entry, never from guesses at another user's
// groups: where the folder lets no one create files who may not also write
// the list, anyone's; elsewhere only the player's, root's, the folder's
// owner's and the list's owner's.
#ifndef GAME_WRITE_TRUST_H
#define GAME_WRITE_TRUST_H

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

struct WriteTrust {
    bool everyone = false; // no one may create a file here who may not write the list
    uid_t player = 0;
    uid_t folderOwner = 0;
    std::optional<uid_t> listOwner; // none while there is no list
    bool listOwnerStays = false;    // nobody else may replace the list, so it stays theirs
};

// The trust in the folder open as folder (O_PATH is enough), beside the list
// open as listFd with status list, or beside no list (listFd -1): then only
// the player, root and the folder's owner are trusted. Where the folder's
// rights cannot be read, nobody but those is.
WriteTrust writeTrustIn(int folder, int listFd, const struct stat* list);

// Whether a file beside the list that maker owns is trusted.
bool trusts(const WriteTrust& trust, uid_t maker);

// Whether a file the player makes there is trusted by everyone who may write
// the list, now and after the next save, so that whoever saves next merges it.
bool everyWriterTrustsThePlayer(const WriteTrust& trust);

#endif
