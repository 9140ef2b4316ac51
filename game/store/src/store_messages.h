// How the store says what went wrong: the file first, then why, then the
// system's reason where there is one. Every step's words are here.
#ifndef STORE_STORE_MESSAGES_H
#define STORE_STORE_MESSAGES_H

#include "store_step.h"

#include <cstdio>
#include <string>

// The step as the game says it, in German.
const char* stepWords(Step step);

// "file: why", and ": reason" for a non-zero error.
void say(std::FILE* errors, const std::string& file, const char* why, int error = 0);

// "file: the step's words", with error's reason where the step has one.
void say(std::FILE* errors, const std::string& file, Step step, int error);

// "file: doing (the step's words: error's reason)", then "; after" if given:
// for a step of making a file, whose words say what was being done.
void sayFailed(std::FILE* errors, const std::string& file, const char* doing, Step step, int error,
               const char* after = nullptr);

#endif
