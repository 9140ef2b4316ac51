// A stream in memory for the code under test to write its output or errors
// to, and what it has written.
#ifndef TESTS_SUPPORT_CAPTURED_STREAM_H
#define TESTS_SUPPORT_CAPTURED_STREAM_H

#include <cstddef>
#include <cstdio>
#include <string>

// Owns the stream and its buffer; not copyable. Ends the test program if no
// memory stream can be made.
class CapturedStream {
  public:
    CapturedStream();
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    CapturedStream(CapturedStream&&) = delete;
    CapturedStream& operator=(CapturedStream&&) = delete;

    // The stream to hand to the code under test; open until the object goes.
    std::FILE* stream() const
    {
        return file;
    }
    // Everything written to the stream so far.
    std::string text();

  private:
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file;
};

#endif
