#include "path_walk.h"

#include "file_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::deque<std::string> partsOf(std::string_view path)
{
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = std::min(path.find('/'), path.size());
        if (slash > 0) {
            parts.emplace_back(path.substr(0, slash));
        }
        path.remove_prefix(std::min(slash + 1, path.size()));
    }
    return parts;
}

// The target of the link open (O_PATH) as fd, read through that descriptor;
// empty if it cannot be read.
std::string readLink(int fd)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(fd, "", target.data(), target.size());
        if (got <= 0) {
            return {};
        }
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The kernel's rule for links in shared folders, in every folder (the
// store's rule 1), so nobody else can point a player's save at a file of the
// player's; where the folder cannot be read, only the player's and root's.
bool mayFollow(const struct stat& link, int folder)
{
    FileSnapshot in;
    if (!snapshotOf(folder, false, in)) {
        in.rights.owner = 0;
    }
    return followsLink(link.st_uid, in, ::geteuid());
}

// The name part in walked's folder, which did not open as what was asked:
// a link the rule lets be followed puts its target's names before parts.
// done, or why the walk ends, with errno.
Step followIfLink(const std::string& part, WalkedPath& walked, std::deque<std::string>& parts,
                  int& links)
{
    const FileDescriptor at(
        ::openat(walked.folder(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (!at || ::fstat(at.fd, &info) != 0) {
        return Step::unresolved;
    }
    if (!S_ISLNK(info.st_mode)) {
        errno = ENOTDIR;
        return Step::unresolved;
    }
    if (!mayFollow(info, walked.folder())) {
        return Step::foreignLink;
    }
    const std::string target = readLink(at.fd);
    if (target.empty() || ++links > kMostLinks) {
        if (!target.empty()) {
            errno = ELOOP;
        }
        return Step::unresolved;
    }
    walked.throughLink = true;
    std::deque<std::string> more = partsOf(target);
    parts.insert(parts.begin(), more.begin(), more.end());
    if (target.front() == '/') {
        walked.folderOpened = FileDescriptor(::open("/", kFolderFlags));
        if (!walked.folderOpened) {
            return Step::rootUnopened;
        }
    }
    if (parts.empty()) { // a link to "/"
        return Step::notRegular;
    }
    return Step::done;
}

} // namespace

Step lastNameUnopened(int openFlags, int error)
{
    const bool writing = (openFlags & O_ACCMODE) != O_RDONLY;
    if (error == EISDIR) {
        return Step::notRegular;
    }
    if (writing && (error == EACCES || error == EPERM || error == EROFS)) {
        return Step::notWritable;
    }
    return Step::unopened;
}

Step walkPath(const std::string& path, int openFlags, WalkedPath& walked)
{
    std::deque<std::string> parts = partsOf(path);
    if (parts.empty() || path.back() == '/') {
        return Step::noFileName;
    }
    if (path.front() == '/') {
        walked.folderOpened = FileDescriptor(::open("/", kFolderFlags));
        if (!walked.folderOpened) {
            return Step::rootUnopened;
        }
    }
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "." && !parts.empty()) {
            continue;
        }
        const bool last = parts.empty();
        // Opened as what it must be, without following a link: what opens is
        // judged on its descriptor, and only a failure to open is looked into.
        FileDescriptor opened(
            ::openat(walked.folder(), part.c_str(), last ? openFlags | O_NOFOLLOW : kFolderFlags));
        if (opened) {
            if (last) {
                walked.name = std::move(part);
                walked.file = std::move(opened);
                return Step::done;
            }
            walked.folderOpened = std::move(opened);
            continue;
        }
        const int error = errno;
        if (error == ENOENT && last) {
            walked.name = std::move(part);
            return walked.throughLink ? Step::danglingLink : Step::done;
        }
        if (error != ELOOP && error != ENOTDIR) {
            errno = error;
            return last ? lastNameUnopened(openFlags, error) : Step::unresolved;
        }
        if (const Step followed = followIfLink(part, walked, parts, links);
            followed != Step::done) {
            return followed;
        }
    }
    return Step::noFileName;
}
