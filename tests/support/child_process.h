// A built program started as a child process that the test keeps a hold on while it runs (POSIX
// only): to send it a signal at a chosen moment, to feed its standard input through a pipe, or
// to give it a terminal as standard error. launch.h's run_built covers every other case.
#ifndef TAVLOK_TESTS_CHILD_PROCESS_H
#define TAVLOK_TESTS_CHILD_PROCESS_H

#ifndef _WIN32

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "launch.h"

struct ChildOptions {
    std::string input;         // written to the child's standard input, a pipe, then closed
    bool error_on_terminal;    // standard error is a pseudo-terminal instead of a pipe
};

struct Child {
    pid_t pid;
    int in_fd;   // our end of its standard input; -1 once all was written
    int out_fd;  // our ends of its standard output and standard error
    int err_fd;
    std::string input;
    std::size_t input_done;
};

// Starts the built program `program` (a CMake target name, as launch.h says) with `args` in
// `work_folder`. Returns 0, or -1 when it could not be started.
int start_child(const std::string& program, const std::vector<std::string>& args,
                const std::string& work_folder, const ChildOptions& options, Child* child);

// Feeds and drains the child until it ends, then collects it: run->exit_status is its exit
// status, or -1 when a signal ended it, which then is in *signal_number (else 0). Returns 0, or
// -1 on a failure of the waiting itself. *peak_kib (when not null) gets the child's peak resident
// memory in KiB, as the kernel counted it (its own, not that of programs it started).
int finish_child(Child* child, ToolRun* run, int* signal_number, long* peak_kib = nullptr);

// Runs `scenario` in a forked copy of this process, for a test that changes what lasts as long
// as its process (signal handlers, namespaces, mounts, its user), and returns what the scenario
// says went wrong ("" when nothing), with a note when the copy did not end well.
std::string in_child(const std::function<std::string()>& scenario);

// Whether the child process `pid` has ended, without collecting it (finish_child does that).
bool has_ended(pid_t pid);

// The calling thread's id, as /proc names its folder of the thread; -1 where there is none.
long this_thread_id();

// The kernel function that thread `tid` of process `pid` sleeps in, as /proc names it
// ("wait_for_partner", "pipe_read", ...); "" while it runs, or where /proc does not tell.
std::string kernel_wait(pid_t pid, long tid);

// Whether thread `tid` of process `pid` waits in a read or a write of the pipe that is its
// descriptor `fd`, as /proc says: 1 it does, 0 not now, -1 /proc does not tell. The kernel
// function it sleeps in says so (its name has "pipe" in it), or, where that is hidden, the call
// it is in.
int waits_on_pipe(pid_t pid, long tid, int fd);

#endif

#endif
