// Running the built tool as a child process, for the end-to-end tests.
//
// The platform-specific part of those tests lives here alone: starting a program in a given
// folder with standard input empty, its standard output and standard error captured byte for
// byte, and its exit status collected. run_tool.cpp does it on POSIX systems, run_tool_windows.cpp
// on Windows.
#ifndef TAVLOK_TESTS_E2E_RUN_TOOL_H
#define TAVLOK_TESTS_E2E_RUN_TOOL_H

#include <string>
#include <vector>

struct ToolRun {
    int exit_status;  // the status the program exited with, or -1 when it did not exit normally
    std::string out;  // every byte written to standard output
    std::string err;  // every byte written to standard error
};

// Runs `program` with the words `args` (the program's own name is added in front) in the folder
// `work_folder`, standard input read from the null device; under the emulator, if the build has
// one. Fills *run and returns 0 once the
// program has ended, or -1 when it could not be started or waited for.
int run_tool(const std::string& program, const std::vector<std::string>& args,
             const std::string& work_folder, ToolRun* run);

#ifndef _WIN32
// The words that start a program of this build before its own path: the emulator's command in a
// build for another processor (qemu-user), none otherwise. run_tool puts them in front of
// `program`; a program that starts another of the build's programs needs them in front of that.
std::vector<std::string> emulator_words();
#endif

// As run_tool, for a program of this machine (a shell, a converter) rather than of the build:
// never under the emulator. On Windows, whose tests run wholly under wine, it is run_tool.
int run_host_program(const std::string& program, const std::vector<std::string>& args,
                     const std::string& work_folder, ToolRun* run);

#endif
