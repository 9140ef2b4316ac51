// Bytes of UTF-8 text as the list's format and its table both read them:
// where a well-formed character ends, and how a byte that is none is written.
#ifndef LIST_UTF8_TEXT_H
#define LIST_UTF8_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), or
// 0 if the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Appends byte as \xhh, with lower-case digits.
void appendHexEscape(std::string& out, unsigned char byte);

#endif
