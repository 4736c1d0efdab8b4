// Preloaded into the tool (LD_PRELOAD) to make close fail as some file systems make it fail: the
// descriptor is closed, but for a file open for writing only close reports an input/output
// error. When it is loaded it leaves the file "failing-close-loaded" in the current folder, so
// that a test can tell a program that does not load preloaded libraries (a static build). Each
// failing close first appends the name the file had at that moment (as /proc/self/fd shows it,
// "... (deleted)" for a file without a name) and a newline to "failing-close-names", so that a
// test can tell whether a file was already visible under a name when its close failed. Such a
// file system writes back at the close (a network file system does): statfs says NFS for every
// folder, so that the tool takes the file system for one whose close can fail.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long close_descriptor(int fd) { return ::syscall(SYS_close, fd); }

__attribute__((constructor)) void mark_loaded() {
    const int fd = ::open("failing-close-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close_descriptor(fd);
}

void record_name(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t length = ::readlink(link, name, sizeof name - 1);
    if (length <= 0) return;
    name[length] = '\n';
    const int log = ::open("failing-close-names", O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log < 0) return;
    if (::write(log, name, static_cast<std::size_t>(length) + 1) < 0) {
        // Nothing to do: the record is only a witness.
    }
    close_descriptor(log);
}

}  // namespace

extern "C" int close(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool fails = flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && fd > 2;
    const int saved = errno;
    if (fails) record_name(fd);
    errno = saved;
    if (close_descriptor(fd) != 0) return -1;
    if (fails) {
        errno = EIO;
        return -1;
    }
    return 0;
}

namespace {

const long kNetworkFileSystem = 0x6969;  // NFS_SUPER_MAGIC

template <typename About>
int as_network_file_system(About* about, long status) {
    if (status == 0) about->f_type = kNetworkFileSystem;
    return static_cast<int>(status);
}

}  // namespace

// The tool is built with 64-bit file offsets, so it calls the 64-bit names; a 64-bit system's
// statfs system call fills that record.
extern "C" int statfs64(const char* path, struct statfs64* about) {
    return as_network_file_system(about, ::syscall(SYS_statfs, path, about));
}

extern "C" int fstatfs64(int fd, struct statfs64* about) {
    return as_network_file_system(about, ::syscall(SYS_fstatfs, fd, about));
}
