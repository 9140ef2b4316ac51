// One owned file descriptor, closed on every path.
#ifndef GAME_FILE_DESCRIPTOR_H
#define GAME_FILE_DESCRIPTOR_H

#include <utility>

#include <unistd.h>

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
