/*
 * Collects what is written in a buffer the C library grows; buffer and size are current only after
 * a flush, so text() flushes first.
 */
#include "support/captured_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

CapturedStream::CapturedStream() : file(open_memstream(&buffer, &size))
{
    if (file == nullptr) {
        std::fprintf(stderr, "CapturedStream: no memory stream: %s\n", std::strerror(errno));
        std::abort();
    }
}

CapturedStream::~CapturedStream()
{
    std::fclose(file);
    std::free(buffer);
}

std::string CapturedStream::text()
{
    std::fflush(file);
    return {buffer, size};
}
