// The platform's part of launch.h: launch_posix.cpp on POSIX systems, launch_windows.cpp on
// Windows.
#ifndef TAVLOK_TESTS_START_WORDS_H
#define TAVLOK_TESTS_START_WORDS_H

#include <string>
#include <vector>

#include "launch.h"

// Starts the program words[0] with the whole of `words` as its command line, as launch.h says.
int start_words(const std::vector<std::string>& words, const std::string& work_folder,
                ToolRun* run);

#endif
