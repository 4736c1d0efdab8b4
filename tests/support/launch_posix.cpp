// POSIX implementation of start_words: fork, execv and two pipes read with poll until both close.
// The emulator of a build for another processor is among the words already (launch.cpp).
#include "start_words.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void close_pair(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

// Reads both pipes until each reports end of file, so that neither can fill up and block the
// child while the other is being drained. Returns 0, or -1 on a read or poll error.
int drain(int out_fd, int err_fd, std::string* out, std::string* err) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open_count = 2;
    char chunk[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) {
                fds[i].fd = -1;  // poll ignores negative descriptors
                --open_count;
            } else {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
    return 0;
}

}  // namespace

int start_words(const std::vector<std::string>& words, const std::string& work_folder,
                ToolRun* run) {
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0) return -1;
    if (::pipe(err_pipe) != 0) {
        close_pair(out_pipe);
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        close_pair(out_pipe);
        close_pair(err_pipe);
        return -1;
    }
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
            ::dup2(err_pipe[1], 2) < 0 || ::chdir(work_folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::close(null_fd);
        close_pair(out_pipe);
        close_pair(err_pipe);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    run->out.clear();
    run->err.clear();
    int drained = drain(out_pipe[0], err_pipe[0], &run->out, &run->err);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    run->exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return drained;
}
