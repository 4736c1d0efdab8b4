// Starts a program under the conditions of one fault test, then becomes it (execv):
//
//   tavlok_limited_exec [--address-space BYTES] [--file-size BYTES] [--stdout-reader-gone]
//                       [--time-limit SECONDS] [--preload LIBRARY] -- PROGRAM [WORD...]
//
// --address-space and --file-size set the soft and hard limits RLIMIT_AS and RLIMIT_FSIZE;
// --stdout-reader-gone makes standard output a pipe whose reading end is already closed;
// --time-limit sets an alarm, which the program inherits and which kills it if it is still
// running then (a test of something that must not wait stays bounded); --preload sets
// LD_PRELOAD for the program alone.
// SIGPIPE, SIGXFSZ and SIGALRM are first set back to their default action (which kills), so a
// program that survives SIGPIPE or SIGXFSZ ignores it itself. When a condition cannot be set up this prints a
// line on standard error and exits with 126; when the program cannot be started, 127.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "tavlok_limited_exec: %s\n", what);
    return 126;
}

int parse_bytes(const char* text, rlim_t* value) {
    unsigned long long n = 0;
    const char* end = text + std::strlen(text);
    std::from_chars_result r = std::from_chars(text, end, n);
    if (r.ec != std::errc() || r.ptr != end || text == end) return -1;
    *value = static_cast<rlim_t>(n);
    return 0;
}

int set_limit(int resource, rlim_t bytes) {
    rlimit limit{bytes, bytes};
    return ::setrlimit(resource, &limit);
}

// Standard output becomes the writing end of a pipe nobody reads from any more.
int orphan_stdout() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::close(fds[0]);
    if (::dup2(fds[1], 1) != 1) return -1;
    ::close(fds[1]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    std::signal(SIGALRM, SIG_DFL);
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        rlim_t bytes = 0;
        if (std::strcmp(argv[i], "--stdout-reader-gone") == 0) {
            if (orphan_stdout() != 0) return fail("cannot orphan standard output");
        } else if (i + 1 < argc && std::strcmp(argv[i], "--address-space") == 0) {
            if (parse_bytes(argv[++i], &bytes) != 0 || set_limit(RLIMIT_AS, bytes) != 0) {
                return fail("cannot limit the address space");
            }
        } else if (i + 1 < argc && std::strcmp(argv[i], "--file-size") == 0) {
            if (parse_bytes(argv[++i], &bytes) != 0 || set_limit(RLIMIT_FSIZE, bytes) != 0) {
                return fail("cannot limit the file size");
            }
        } else if (i + 1 < argc && std::strcmp(argv[i], "--preload") == 0) {
            if (::setenv("LD_PRELOAD", argv[++i], 1) != 0) return fail("cannot set LD_PRELOAD");
        } else if (i + 1 < argc && std::strcmp(argv[i], "--time-limit") == 0) {
            if (parse_bytes(argv[++i], &bytes) != 0 || bytes == 0) {
                return fail("cannot read the time limit");
            }
            ::alarm(static_cast<unsigned>(bytes));
        } else {
            return fail("unknown option; usage: [options] -- PROGRAM [WORD...]");
        }
    }
    if (i + 1 >= argc) return fail("no program after --");
    ::execv(argv[i + 1], argv + i + 1);
    std::fprintf(stderr, "tavlok_limited_exec: cannot start %s\n", argv[i + 1]);
    return 127;
}
