// A file's text replaced whole or not at all, and lasting through a power
// cut: a new file beside it (new_file.h, under a temporary name), given the
// old one's rights, written and synced, exchanged with the old one by rename,
// which checks what it took the place of, then the folder synced. Only the
// holder of the list's lock calls it; the lock keeps replacers apart.
#ifndef STORE_DURABLE_REPLACE_H
#define STORE_DURABLE_REPLACE_H

#include "store_step.h"

#include <string>
#include <string_view>

#include <sys/stat.h>

// Puts text in place of the file name in folder, never over another one
// than the file of status old (open as oldFd, whose rights it gets), or, with
// old null, only where there is none: then with the rights the umask gives.
// The new file is named temporaryPrefix and six random characters until it
// is renamed, and never stays behind. done; folderSync where it is in place
// but may not last through a power cut; else the step that failed, with
// errno, and the old file as it was.
Step replaceDurably(int folder, const std::string& name, const std::string& temporaryPrefix,
                    int oldFd, const struct stat* old, std::string_view text);

#endif
