// How the store says what went wrong: the file first, then why, then the
// system's reason where there is one.
#ifndef GAME_STORE_MESSAGES_H
#define GAME_STORE_MESSAGES_H

#include <cstdio>
#include <cstring>
#include <string>

inline void say(std::FILE* errors, const std::string& file, const char* why, int error = 0)
{
    if (error != 0) {
        std::fprintf(errors, "%s: %s: %s\n", file.c_str(), why, std::strerror(error));
    } else {
        std::fprintf(errors, "%s: %s\n", file.c_str(), why);
    }
}

#endif
