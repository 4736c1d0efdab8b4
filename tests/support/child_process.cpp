// fork and execv, with standard input, output and error as the options say; the words that start
// the program come from launch.h, so that the emulator of a cross build comes in front as always.
#include "child_process.h"

#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

// A pseudo-terminal: *master for us, *slave_name for the child to open.
int open_terminal(int* master, std::string* slave_name) {
    *master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (*master < 0) return -1;
    // The other side can be opened only once grantpt and unlockpt have both succeeded, so they run
    // before the name is handed out. ptsname returns a pointer into storage that a later call may
    // overwrite, which is why the caller gets a copy in a std::string.
    if (::grantpt(*master) != 0 || ::unlockpt(*master) != 0 || ::ptsname(*master) == nullptr) {
        ::close(*master);
        return -1;
    }
    *slave_name = ::ptsname(*master);
    return 0;
}

}  // namespace

int start_child(const std::string& program, const std::vector<std::string>& args,
                const std::string& work_folder, const ChildOptions& options, Child* child) {
    std::vector<std::string> words = built_program_words(program);
    if (words.empty()) return -1;
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not be changed or resized from here
    // until execv has run. The closing null pointer marks the end of the list for execv.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // With a terminal, only err_pipe[0], the master, is filled in here. err_pipe[1] stays -1 in
    // the parent, because the child opens its own side after the fork.
    int err_pipe[2] = {-1, -1};
    std::string terminal;
    if (::pipe(in_pipe) != 0) return -1;
    if (::pipe(out_pipe) != 0) return -1;
    if (options.error_on_terminal ? open_terminal(&err_pipe[0], &terminal) != 0
                                  : ::pipe(err_pipe) != 0) {
        return -1;
    }
    // Writing into a pipe whose reader has gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (options.error_on_terminal) {
            ::setsid();
            // After setsid the child leads a session that has no terminal yet. Opening the slave
            // here, not before the fork, also leaves the parent without a hold on it, so the
            // master can report the end once the child's side is closed.
            err_pipe[1] = ::open(terminal.c_str(), O_RDWR);
        }
        // A failure from here on comes too late for start_child to return -1. It shows up as exit
        // status 127 in finish_child, as a failed execv does.
        if (err_pipe[1] < 0 || ::dup2(in_pipe[0], 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
            ::dup2(err_pipe[1], 2) < 0 || ::chdir(work_folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        // The test's own choice of ignored SIGPIPE is not the program's.
        std::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // If the parent kept this write end, reading standard error would never reach its end, and the
    // loop in finish_child would not finish.
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    *child = Child{pid, in_pipe[1], out_pipe[0], err_pipe[0], options.input, 0};
    // With nothing to feed, closing at once lets the child read end of file, and -1 tells
    // finish_child to leave this descriptor out.
    if (child->input.empty()) {
        ::close(child->in_fd);
        child->in_fd = -1;
    }
    return 0;
}

int finish_child(Child* child, ToolRun* run, int* signal_number, long* peak_kib) {
    run->out.clear();
    run->err.clear();
    std::string* sinks[3] = {nullptr, &run->out, &run->err};
    // poll skips entries whose descriptor is negative and sets their revents to 0. Setting fd to
    // -1 therefore both retires a stream and counts towards the end of the loop.
    struct pollfd fds[3] = {{child->in_fd, POLLOUT, 0},
                            {child->out_fd, POLLIN, 0},
                            {child->err_fd, POLLIN, 0}};
    char chunk[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            ssize_t put = ::write(fds[0].fd, child->input.data() + child->input_done,
                                  child->input.size() - child->input_done);
            // A write may take only part of the input; input_done remembers how far it got, and
            // the next round goes on from there.
            if (put > 0) child->input_done += static_cast<std::size_t>(put);
            // A reader that has gone takes no more: the rest is given up.
            if (put < 0 && errno != EINTR && errno != EAGAIN) {
                child->input_done = child->input.size();
            }
            if (child->input_done == child->input.size()) {
                ::close(fds[0].fd);
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            // Any event counts, not just POLLIN: a hang-up without data must also lead to the read
            // that returns 0 and closes the descriptor.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            // A terminal's master reports EIO once the last holder of the other side is gone.
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(child->pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return -1;
    }
    if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
    // An exit with 3 gives exit_status 3 and signal 0; an end by SIGKILL gives exit_status -1 and
    // signal 9.
    run->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return 0;
}

std::string in_child(const std::function<std::string()>& scenario) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no child";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string wrong = scenario();
        // An empty message writes 0 bytes and still counts as success; a short or failed write
        // becomes exit status 1, which the parent turns into its note.
        const ssize_t written = ::write(fds[1], wrong.data(), wrong.size());
        ::_exit(written == static_cast<ssize_t>(wrong.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string said;
    char chunk[256];
    ssize_t got = 0;
    // Reading to the end comes before waitpid, since a child blocked on a full pipe would never
    // exit.
    while ((got = ::read(fds[0], chunk, sizeof chunk)) > 0) {
        said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (the child did not end well)";
    return said;
}

bool has_ended(pid_t pid) {
    siginfo_t info = {};
    // With WNOHANG, waitid also returns 0 when the child is still running. info was zeroed, so
    // si_pid then differs from pid. WNOWAIT leaves the ended child to be collected later.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

long this_thread_id() {
#ifdef __linux__
    return static_cast<long>(::syscall(SYS_gettid));
#else
    return -1;
#endif
}

std::string kernel_wait(pid_t pid, long tid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    char text[128] = {};
    std::FILE* file = std::fopen((task + "/wchan").c_str(), "r");
    if (file == nullptr) return "";
    const bool got_line = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    // The file reads "0" when there is no function to name, and that becomes the same empty answer
    // as a file that cannot be read.
    return got_line && std::strcmp(text, "0") != 0 ? text : "";
}

int waits_on_pipe(pid_t pid, long tid, int fd) {
    if (tid < 0) return -1;
    const std::string function = kernel_wait(pid, tid);
    // A name such as pipe_read settles it as 1, and any other name as 0; only an empty one falls
    // through to the call itself.
    if (!function.empty()) return function.find("pipe") != std::string::npos ? 1 : 0;
#ifdef __linux__
    // The call's number is the host's under an emulator.
    if (runs_emulated()) return -1;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::FILE* file = std::fopen((task + "/syscall").c_str(), "r");
    if (file == nullptr) return -1;
    long number = -1;
    unsigned long first = 0;
    // The line starts with the call's number in decimal, then its arguments in hexadecimal. For
    // read and write the first argument is the descriptor, so a read of descriptor 5 gives first
    // == 5.
    const int fields = std::fscanf(file, "%ld %lx", &number, &first);
    std::fclose(file);
    if (fields != 2) return 0;  // "running"
    return (number == SYS_read || number == SYS_write) && first == static_cast<unsigned long>(fd)
               ? 1 : 0;
#else
    (void)fd;
    return -1;
#endif
}

#endif
