// Preloaded into the tool (LD_PRELOAD) to make close fail as some file systems make it fail: the
// descriptor is closed, but for a file open for writing only close reports an input/output
// error. When it is loaded it leaves the file "failing-close-loaded" in the current folder, so
// that a test can tell a program that does not load preloaded libraries (a static build).
#include <cerrno>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long close_descriptor(int fd) { return ::syscall(SYS_close, fd); }

__attribute__((constructor)) void mark_loaded() {
    const int fd = ::open("failing-close-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close_descriptor(fd);
}

}  // namespace

extern "C" int close(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (close_descriptor(fd) != 0) return -1;
    if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && fd > 2) {
        errno = EIO;
        return -1;
    }
    return 0;
}
