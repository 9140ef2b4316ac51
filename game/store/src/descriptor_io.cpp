#include "descriptor_io.h"

#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

bool readAll(int fd, off_t size, std::size_t limit, std::string& text)
{
    // One byte more than the file had is room enough to see its end.
    const std::size_t expected = static_cast<std::size_t>(std::max<off_t>(size, 0));
    text.assign(std::min(limit, expected + 1), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() >= limit) {
                break;
            }
            // A file that grew meanwhile: double the buffer each time.
            text.resize(std::min(limit, std::max<std::size_t>(2 * text.size(), 4096)));
        }
        ssize_t got = 0;
        do {
            got = ::read(fd, text.data() + filled, text.size() - filled);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            text.clear();
            return false;
        }
        filled += static_cast<std::size_t>(got);
        // A regular file read to the size it had is read whole: no second
        // read just to be told so, unless it was empty or grew.
        if (got == 0 || (filled == expected && filled < text.size() && expected > 0)) {
            break;
        }
    }
    text.resize(filled);
    return true;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

bool syncFolder(int folder)
{
    const FileDescriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened && ::fsync(opened.fd) == 0;
}
