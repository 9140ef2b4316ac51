// One owned file descriptor, closed on every path; how the store opens what
// others may have put in a shared folder, and tells two files apart.
#ifndef STORE_FILE_DESCRIPTOR_H
#define STORE_FILE_DESCRIPTOR_H

#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every open of a file that someone else may have put there: O_NONBLOCK
// keeps a FIFO from stalling the game, O_NOFOLLOW a link from redirecting
// it, and a terminal is never made the game's own.
inline constexpr int kForeignReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
inline constexpr int kForeignWriteFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// The name that reaches what fd holds, even an unnamed file or an O_PATH one.
inline std::string throughProc(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether two statuses are of one file.
inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Holds fd (or -1 for none); movable, not copyable; closes it when it goes.
struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int owned) noexcept : fd(owned) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~FileDescriptor()
    {
        reset();
    }

    // Closes the descriptor now.
    void reset() noexcept
    {
        if (fd >= 0) {
            ::close(std::exchange(fd, -1));
        }
    }

    explicit operator bool() const noexcept
    {
        return fd >= 0;
    }
};

#endif
