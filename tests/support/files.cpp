/*
 * Gives tests scratch folders and reads files back. A TemporaryFolder takes its base from TMPDIR
 * or /tmp, and both its destructor and emptyFolder go through openUp before deleting, since a test
 * may have taken access away. The highscore readers build on each other: readFile fetches the
 * text, entriesIn parses it, and namesIn reduces it to names.
 */
#include "support/files.h"

#include "support/highscore_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Whether every folder from the root to folder lets others pass through.
bool everyonePassesThrough(const std::string& folder)
{
    std::error_code error;
    // Resolves links and relative parts, so that parent_path climbs the real folders: /var/tmp/x,
    // /var/tmp, /var, /.
    fs::path at = fs::canonical(folder, error);
    if (error) {
        return false;
    }
    for (;;) {
        struct stat info = {};
        if (::stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        // The root is checked like the others before the loop ends here; its parent is itself, so
        // the climb would not end on its own.
        if (at == at.root_path()) {
            return true;
        }
        at = at.parent_path();
    }
}

std::string temporaryBase()
{
    const char* base = std::getenv("TMPDIR");
    if (base != nullptr && *base != '\0' && everyonePassesThrough(base)) {
        return base;
    }
    return "/tmp";
}

// A test may leave folders it cannot list or enter; their owner may.
void openUp(const fs::path& folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The permissions come first, as listing needs them. is_directory follows links, so links are
    // left out, or the walk would change modes outside the folder.
    for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            openUp(entry->path());
        }
    }
}

std::string makeTemporaryFolder()
{
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    std::string pattern = temporaryBase() + "/duplicate_game.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

void removeFolder(const std::string& folder)
{
    std::error_code ignored;
    openUp(folder);
    fs::remove_all(folder, ignored);
}

std::string madeFolder()
{
    std::string folder = makeTemporaryFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "TemporaryFolder: cannot make a folder in %s: %s\n",
                     temporaryBase().c_str(), std::strerror(errno));
        std::abort();
    }
    return folder;
}

} // namespace

TemporaryFolder::TemporaryFolder() : path(madeFolder()) {}

TemporaryFolder::~TemporaryFolder()
{
    removeFolder(path);
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error))) {
        ADD_FAILURE() << "the temporary folder " << path << " could not be removed";
    }
}

FileDescriptor holdListLock(const std::string& folder, mode_t extra)
{
    struct stat list = {};
    mode_t mode = S_IRUSR | S_IWUSR;
    if (::stat((folder + "/highscores.txt").c_str(), &list) == 0) {
        // Read comes with write for each class: a list of 0664 gives 0660, one of 0644 gives 0600.
        mode = ((list.st_mode & S_IWUSR) != 0 ? 0600U : 0U) |
               ((list.st_mode & S_IWGRP) != 0 ? 060U : 0U) |
               ((list.st_mode & S_IWOTH) != 0 ? 06U : 0U);
    }
    mode |= extra;
    FileDescriptor held(
        ::open((folder + "/.highscores.txt.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
    EXPECT_TRUE(held) << std::strerror(errno);
    // open applies the mode only to a new file and less the umask: 0660 under umask 022 becomes
    // 0640 until this sets it.
    EXPECT_EQ(::fchmod(held.fd, mode), 0);
    // The lock lasts only as long as the open file, so the caller must keep the returned
    // descriptor.
    EXPECT_EQ(::flock(held.fd, LOCK_EX), 0);
    return held;
}

void emptyFolder(const std::string& folder)
{
    std::error_code ignored;
    openUp(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file sets failbit on content but still gives an empty string, which keeps it apart
    // from one that cannot be opened.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> folderListing(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // increment reports errors in ignored where ++ would throw; a missing folder gives an empty
    // list.
    for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<Highscore>> entriesIn(const std::string& path)
{
    const std::optional<std::string> text = readFile(path);
    if (!text) {
        return std::nullopt;
    }
    ParsedHighscores parsed = parseHighscoreText(*text);
    if (parsed.problem) {
        ADD_FAILURE() << path << ":" << parsed.problem->line << ": " << parsed.problem->what;
        return std::nullopt;
    }
    return std::move(parsed.entries);
}

std::vector<std::string> namesIn(const std::string& path)
{
    return namesOf(entriesIn(path).value_or(std::vector<Highscore>{}));
}
