// A fresh, empty folder of its own for each test, on every platform.
#ifndef TAVLOK_TESTS_TEMP_FOLDER_H
#define TAVLOK_TESTS_TEMP_FOLDER_H

#include <string>

// Creates a new folder named `prefix` and a random suffix under the system's temporary folder
// (on POSIX systems open to its owner alone, as mkdtemp makes it) and stores its path in *path.
// Returns 0, or -1 when no folder could be made. The caller removes it.
int make_temp_folder(const std::string& prefix, std::string* path);

#endif
