// Whole reads and writes through a descriptor, bounded, and the syncs a
// durable change needs; errno says why one failed.
#ifndef STORE_DESCRIPTOR_IO_H
#define STORE_DESCRIPTOR_IO_H

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

// Up to limit bytes of fd, a regular file of size bytes when it was looked
// at, into text; false (text empty) on a read error.
bool readAll(int fd, off_t size, std::size_t limit, std::string& text);

// All of text to fd; false on a write error or a device that takes nothing.
bool writeAll(int fd, std::string_view text);

// Syncs the folder open (O_PATH is enough) as folder: renames and links in it
// last through a power cut once this returns true.
bool syncFolder(int folder);

#endif
