// Preloaded into a program (LD_PRELOAD) to make reads fail as a failing disk makes them fail:
// read and pread on a file whose name ends in "-unreadable.bmp" report an input/output error;
// every other read goes through. When it is loaded it leaves the file "failing-read-loaded" in the current
// folder, so that a test can tell a program that does not load preloaded libraries.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char kUnreadable[] = "-unreadable.bmp";

__attribute__((constructor)) void mark_loaded() {
    const int fd = ::open("failing-read-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::syscall(SYS_close, fd);
}

bool is_unreadable(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t length = ::readlink(link, name, sizeof name);
    const std::size_t suffix = sizeof kUnreadable - 1;
    return length >= static_cast<ssize_t>(suffix) &&
           std::memcmp(name + length - suffix, kUnreadable, suffix) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    const int saved = errno;
    if (is_unreadable(fd)) {
        errno = EIO;
        return -1;
    }
    errno = saved;
    return ::syscall(SYS_read, fd, buffer, count);
}

// The tool is built with 64-bit file offsets, so it calls the 64-bit name.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    const int saved = errno;
    if (is_unreadable(fd)) {
        errno = EIO;
        return -1;
    }
    errno = saved;
    return ::syscall(SYS_pread64, fd, buffer, count, offset);
}
