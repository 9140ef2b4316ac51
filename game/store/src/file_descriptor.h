// One owned file descriptor, closed on every path, and how the store opens
// what others may have put in a shared folder.
#ifndef STORE_FILE_DESCRIPTOR_H
#define STORE_FILE_DESCRIPTOR_H

#include <utility>

#include <fcntl.h>
#include <unistd.h>

// Every open of a file that someone else may have put there: O_NONBLOCK
// keeps a FIFO from stalling the game, and a terminal is never made the
// game's own. A link is refused by O_NOFOLLOW where the open adds it.
inline constexpr int kForeignReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
inline constexpr int kForeignWriteFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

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
