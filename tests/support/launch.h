// Starting programs as child processes, for the tests that run a built program or a program of
// this machine: in a given folder, standard input read from the null device, standard output and
// standard error captured byte for byte, the exit status collected.
//
// A program of this build is named by its CMake target ("tavlok", "tavlok-check",
// "tavlok_limited_exec", "tavlok_sample", ...) and started as the build says (the words the build
// writes for each program registered with tavlok_program or tavlok_launchable): under the emulator
// in a build for another processor, directly otherwise. A Windows build's tests run wholly under
// wine and start it there directly. launch.cpp does it on POSIX systems, launch_windows.cpp on
// Windows.
#ifndef TAVLOK_TESTS_LAUNCH_H
#define TAVLOK_TESTS_LAUNCH_H

#include <string>
#include <vector>

struct ToolRun {
    int exit_status;  // the status the program exited with, or -1 when it did not exit normally
    std::string out;  // every byte written to standard output
    std::string err;  // every byte written to standard error
};

// Runs the built program `program` with the words `args` in the folder `work_folder`. Fills *run
// and returns 0 once the program has ended, or -1 when the build made no such program or it could
// not be started or waited for.
int run_built(const std::string& program, const std::vector<std::string>& args,
              const std::string& work_folder, ToolRun* run);

// The words that start the built program `program` (the emulator's words first, the program's
// path last), for handing a command to another program (tavlok_limited_exec, a shell); none
// when the build made no such program.
std::vector<std::string> built_program_words(const std::string& program);

// As run_built, for a program of this machine (a shell, a converter), named by its path: never
// under the emulator.
int run_host(const std::string& program, const std::vector<std::string>& args,
             const std::string& work_folder, ToolRun* run);

// Whether the built programs run under an emulator (qemu-user), for the few tests that an
// emulator cannot take and that skip there.
bool runs_emulated();

#ifndef _WIN32
// A folder with one executable script per built program, under the program's name (tavlok,
// tavlok-check, ...), that starts it as run_built does: for the PATH of tests that run shells.
std::string launcher_folder();
#endif

#endif
