// The calls of the batch that POSIX systems and Windows spell differently, one place for each.
#include "batch/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>
#endif

#include "batch/paths.h"

// An inode number is unique only within its device, so both have to match before two names count
// as one file.
bool operator==(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
           a.status_seconds == b.status_seconds &&
           a.status_nanoseconds == b.status_nanoseconds && a.device == b.device &&
           a.inode == b.inode && a.regular == b.regular;
}

bool is_disk_full(int error) {
#ifdef EDQUOT
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC;
}

int current_folder(std::string* path) {
    std::string buffer(256, '\0');
    for (;;) {
#ifdef _WIN32
        const char* got = ::_getcwd(&buffer[0], static_cast<int>(buffer.size()));
#else
        const char* got = ::getcwd(&buffer[0], buffer.size());
#endif
        if (got != nullptr) {
            buffer.resize(std::strlen(got));
            *path = buffer;
            return 0;
        }
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return -1;
        buffer.resize(buffer.size() * 2);
    }
}

#ifdef _WIN32

// On failure *id and *size stay as they were, so the caller has to look at the result before using
// either.
int identify_file(const char* name, FileId* id, std::int64_t* size) {
    // Opening with no access rights is enough to ask which file it is; backup semantics lets the
    // same call open a folder.
    HANDLE file = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!known) return -1;
    id->device = info.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves. The high one is widened first, because shifting a
    // 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
    id->inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    *size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) |
                                      info.nFileSizeLow);
    return 0;
}

int is_folder(const char* name, bool* regular) {
    // The runtime's stat refuses a folder's name that ends in a separator ("out/"): leave it
    // out, unless it is all there is of a root ("/", "C:\").
    std::string bare(name);
    // "out//" loses both separators and becomes "out"; "/" stops at the size test and "C:\" at the
    // colon test, since "C:" alone would mean the drive's current folder.
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\') &&
           bare[bare.size() - 2] != ':') {
        bare.pop_back();
    }
    struct _stat64 st;
    if (::_stat64(bare.c_str(), &st) != 0) return -1;
    if (regular != nullptr) *regular = (st.st_mode & _S_IFREG) != 0;
    return (st.st_mode & _S_IFDIR) != 0 ? 1 : 0;
}

FileTime file_clock_now() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t steps = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return FileTime{static_cast<std::int64_t>(steps / 10000000),
                    static_cast<std::int64_t>(steps % 10000000) * 100};
}

int stamp_open_file(int fd, FileStamp* stamp) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const FileTime taken = file_clock_now();
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &info)) {
        errno = EBADF;
        return -1;
    }
    const std::uint64_t written = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime;
    *stamp = FileStamp{
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
        static_cast<std::int64_t>(written / 10000000),
        static_cast<std::int64_t>(written % 10000000) * 100,
        0,
        0,
        info.dwVolumeSerialNumber,
        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
        ::GetFileType(file) == FILE_TYPE_DISK,
        0,
        taken};
    return 0;
}

std::uint32_t read_creation_mask() { return 0; }

int give_result_photo_attributes(int fd, const FileStamp& photo, std::uint32_t, bool times) {
    if (!times) return 0;
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // The stamp's time is the file time's 100 ns steps since 1601 split into seconds and
    // nanoseconds; put back together.
    const std::uint64_t written = static_cast<std::uint64_t>(photo.seconds) * 10000000 +
                                  static_cast<std::uint64_t>(photo.nanoseconds) / 100;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(written & 0xffffffffu);
    time.dwHighDateTime = static_cast<DWORD>(written >> 32);
    if (file == INVALID_HANDLE_VALUE || !::SetFileTime(file, nullptr, nullptr, &time)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// Opens the name only to learn about it, then wraps the handle in a descriptor so that
// stamp_open_file builds both kinds of stamp the same way and they can be compared.
int stamp_named_file(const char* name, FileStamp* stamp) {
    const HANDLE file = ::CreateFileA(name, 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return -1;
    }
    // Once this succeeds the descriptor owns the handle, and _close ends both. Only when the
    // wrapping fails does the handle need a CloseHandle of its own.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(file);
        errno = EBADF;
        return -1;
    }
    const int status = stamp_open_file(fd, stamp);
    ::_close(fd);
    return status;
}

int examine_open_file(int fd, FileStamp* stamp, BmpOpenStatus* status) {
    struct _stat64 st;
    if (stamp_open_file(fd, stamp) != 0 || ::_fstat64(fd, &st) != 0) return -1;
    *status = BmpOpenStatus{bmp_file_kind(static_cast<std::uint32_t>(st.st_mode)),
                            static_cast<std::int64_t>(st.st_size)};
    return 0;
}

PrivateFileStatus open_private_file(const char* path, bool append, int* fd,
                                    std::int64_t* size) {
    const int flags = append ? _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY : _O_RDONLY | _O_BINARY;
    const int opened = ::_open(path, flags, _S_IREAD | _S_IWRITE);
    if (opened < 0) return errno == ENOENT && !append ? kPrivateFileMissing : kPrivateFileFailed;
    struct _stat64 st;
    if (::_fstat64(opened, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(opened);
        return kPrivateFileNotRegular;
    }
    *fd = opened;
    *size = static_cast<std::int64_t>(st.st_size);
    return kPrivateFileOpen;
}

int create_new_file(const char* path) {
    // With _O_EXCL the call fails with EEXIST when the name is taken, so a descriptor returned
    // here belongs to a file that this call made.
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int close_file(int fd) { return ::_close(fd); }

int reopen_for_reading(int fd) {
    (void)fd;
    errno = ENOSYS;
    return -1;
}

int flush_to_disk(int fd) { return ::_commit(fd); }

namespace {

// errno for the Windows error of the last call, for the reports' texts and the full-disk stop.
int errno_of_last_error() {
    // The error has to be fetched before any other system call can overwrite it, so callers come
    // here straight after the failed one. Codes not listed become EIO.
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return EISDIR;
        case ERROR_ACCESS_DENIED: return EACCES;
        default: return EIO;
    }
}

}  // namespace

int replace_file(const char* from, const char* to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
    // It is reported as EXDEV, the same as rename does on POSIX systems.
    if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    errno = errno_of_last_error();
    return -1;
}

int remove_file(const char* path) { return ::_unlink(path); }

int make_folder(const char* path) { return ::_mkdir(path); }

int remove_folder(const char* path) { return ::_rmdir(path); }

long this_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_is_running(long pid) {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // ERROR_INVALID_PARAMETER is what Windows says for an id that no process has. Any other
    // refusal, such as access denied, means that there may be one, so the answer is true.
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    BOOL known = ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return !known || code == STILL_ACTIVE;
}

bool standard_error_is_terminal() { return ::_isatty(2) != 0; }

int threads_within_descriptor_limit() { return INT_MAX; }

int open_name_list(const char* name) { return ::_open(name, _O_RDONLY | _O_BINARY); }

long read_unless_stopped(int fd, void* data, std::size_t bytes, const std::atomic<int>* stop) {
    // No wait for a pipe can be cut short here: the read blocks as it would.
    if (stop->load() != 0) return -2;
    const unsigned most = bytes > 65536 ? 65536u : static_cast<unsigned>(bytes);
    return ::_read(fd, data, most);
}

bool write_standard_output_now(const std::string& text) {
    // A console or file takes it at once; a pipe that is full might not, and cannot be asked.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // A pipe is turned down before anything is written, because WriteFile could wait there for a
    // reader.
    if (out == INVALID_HANDLE_VALUE || out == nullptr || ::GetFileType(out) == FILE_TYPE_PIPE) {
        return false;
    }
    DWORD written = 0;
    return ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

#else

// stat follows symbolic links, so an output folder reached through a link gets the identity of the
// real folder.
int identify_file(const char* name, FileId* id, std::int64_t* size) {
    struct stat st;
    if (::stat(name, &st) != 0) return -1;
    *id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    *size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

// The answer has three values: 1 for a folder, 0 for something else, -1 when stat fails. Callers
// must compare with 1, as make_folders does, since -1 is also true in a condition. *regular is not
// written on -1.
int is_folder(const char* name, bool* regular) {
    struct stat st;
    if (::stat(name, &st) != 0) return -1;
    if (regular != nullptr) *regular = S_ISREG(st.st_mode);
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {

// The stamp of what `st` describes: its length, its two times, and which file it is.
FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                     static_cast<std::int64_t>(st.st_ctim.tv_sec),
                     static_cast<std::int64_t>(st.st_ctim.tv_nsec),
                     static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
                     S_ISREG(st.st_mode),
                     static_cast<std::uint32_t>(st.st_mode & 07777)};
}

}  // namespace

std::uint32_t read_creation_mask() {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return static_cast<std::uint32_t>(mask);
}

int give_result_photo_attributes(int fd, const FileStamp& photo, std::uint32_t mask, bool times) {
    if (::fchmod(fd, static_cast<mode_t>(photo.mode & 0777 & ~mask)) != 0) return -1;
    if (!times) return 0;
    const struct timespec stamp[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(photo.seconds),
                                       static_cast<long>(photo.nanoseconds)}};
    return ::futimens(fd, stamp);
}

FileTime file_clock_now() {
    struct timespec now;
#if defined(__linux__)
    // The clock the kernel gives a changed file its times from.
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return FileTime{0, 0};
    return FileTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
#else
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 1) return FileTime{0, 0};
    return FileTime{static_cast<std::int64_t>(now.tv_sec) - 1, 0};
#endif
}

int examine_open_file(int fd, FileStamp* stamp, BmpOpenStatus* status) {
    const FileTime taken = file_clock_now();
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *stamp = stamp_of(st);
    stamp->taken = taken;
    *status = BmpOpenStatus{bmp_file_kind(static_cast<std::uint32_t>(st.st_mode)),
                            static_cast<std::int64_t>(st.st_size)};
    return 0;
}

int stamp_named_file(const char* name, FileStamp* stamp) {
    struct stat st;
    // Links are followed, so a result that is a link to an input carries the input's device and
    // inode. That is how plan_results notices that writing it would replace the input.
    if (::stat(name, &st) != 0) return -1;
    *stamp = stamp_of(st);
    return 0;
}

namespace {

// What a file of this name is not, for open_private_file; kPrivateFileOpen when it is one.
PrivateFileStatus private_file_kind(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return kPrivateFileLink;
    if (!S_ISREG(st.st_mode)) return kPrivateFileNotRegular;
    if (st.st_uid != ::geteuid()) return kPrivateFileNotOwn;
    if (st.st_nlink != 1) return kPrivateFileLinked;
    return kPrivateFileOpen;
}

}  // namespace

PrivateFileStatus open_private_file(const char* path, bool append, int* fd,
                                    std::int64_t* size) {
    // Looked at before it is opened, so that no device is ever opened (a tape rewinds, a
    // terminal becomes this process's); the descriptor's own fstat then says what was opened.
    struct stat st;
    if (::lstat(path, &st) == 0) {
        const PrivateFileStatus kind = private_file_kind(st);
        if (kind != kPrivateFileOpen) return kind;
    } else if (errno != ENOENT) {
        return kPrivateFileFailed;
    } else if (!append) {
        return kPrivateFileMissing;
    }
    // O_NONBLOCK: a FIFO put there since is opened without waiting for a writer (or refused
    // for want of a reader, ENXIO), and then refused by its kind; a regular file ignores it.
    const int flags = (append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY) | O_NOFOLLOW |
                      O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int opened = ::open(path, flags, 0666);
    if (opened < 0) {
        if (errno == ELOOP || errno == EMLINK) return kPrivateFileLink;
        if (errno == ENXIO || errno == EISDIR) return kPrivateFileNotRegular;
        return errno == ENOENT && !append ? kPrivateFileMissing : kPrivateFileFailed;
    }
    PrivateFileStatus kind = kPrivateFileFailed;
    if (::fstat(opened, &st) == 0) kind = private_file_kind(st);
    if (kind != kPrivateFileOpen) {
        const int error = errno;
        ::close(opened);
        errno = error;
        return kind;
    }
    *fd = opened;
    *size = static_cast<std::int64_t>(st.st_size);
    return kPrivateFileOpen;
}

int create_new_file(const char* path) {
    // O_EXCL makes the call fail when the name exists, even as a dangling symbolic link. The mode
    // 0666 is narrowed by the process's umask.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int close_file(int fd) { return ::close(fd); }

int reopen_for_reading(int fd) {
#if defined(__linux__)
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, O_RDONLY | O_CLOEXEC);
#else
    (void)fd;
    errno = ENOSYS;
    return -1;
#endif
}

int flush_to_disk(int fd) {
#if defined(__APPLE__)
    return ::fsync(fd);
#else
    // fdatasync writes the contents and the metadata needed to read them back, such as the length,
    // but may leave out the times, which saves disk work for each result.
    return ::fdatasync(fd);
#endif
}

// rename swaps the name in one step: whoever opens `to` finds the old file or the complete new
// one. Both paths must be on the same filesystem, otherwise it fails with EXDEV.
int replace_file(const char* from, const char* to) { return ::rename(from, to); }

int remove_file(const char* path) { return ::unlink(path); }

int make_folder(const char* path) { return ::mkdir(path, 0777); }

int remove_folder(const char* path) { return ::rmdir(path); }

long this_process_id() { return static_cast<long>(::getpid()); }

namespace {

#ifdef __linux__
// Whether /proc says the process has ended and waits to be collected: the state after the
// command's name, in parentheses that the name itself may hold, is Z (or X while it goes).
bool is_zombie(long pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%ld/stat", pid);
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    // Where /proc cannot be read the process counts as not ended, so process_is_running keeps the
    // answer that kill gave.
    if (fd < 0) return false;
    char text[512];
    // One byte is kept back for the NUL that strrchr needs.
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // The last ")" is the one that closes the name, since only the state letter and numbers follow
    // it. In "42 (a) b) Z 1" the search lands after "b", and the state read is Z.
    const char* end_of_name = std::strrchr(text, ')');
    return end_of_name != nullptr && end_of_name[1] == ' ' &&
           (end_of_name[2] == 'Z' || end_of_name[2] == 'X');
}
#else
bool is_zombie(long) { return false; }
#endif

}  // namespace

// Signal 0 is not delivered, kill only checks whether the process could be signalled. A zombie
// still passes that check, which is why its state is looked up afterwards.
bool process_is_running(long pid) {
    // For kill, 0 and negative numbers mean process groups, not one process, so they are never
    // passed on. The answer true is the cautious one.
    if (pid <= 0) return true;
    // EPERM: it exists, under another user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    return !is_zombie(pid);
}

bool standard_error_is_terminal() { return ::isatty(2) != 0; }

int threads_within_descriptor_limit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT_MAX;
    }
    // Standard input, output and error, the list, the logo, the output folder held and the
    // folder's listing.
    const rlim_t kOwn = 8;
    const rlim_t kEach = 4;
    if (limit.rlim_cur <= kOwn + kEach) return 1;
    const rlim_t threads = (limit.rlim_cur - kOwn) / kEach;
    return threads > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(threads);
}

int open_name_list(const char* name) {
    // Without waiting for a FIFO's writer: the wait is in the reads, which a stop signal ends.
    return ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

long read_unless_stopped(int fd, void* data, std::size_t bytes, const std::atomic<int>* stop) {
    // The stop signal's handler restarts a read it interrupts (SA_RESTART), so the read waits
    // only for bytes poll says are there; poll itself returns at the signal, and looks at the
    // flag again at least every tenth of a second.
    for (;;) {
        if (stop->load() != 0) return -2;
        struct pollfd in = {fd, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, data, bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return static_cast<long>(got);
    }
}

bool write_standard_output_now(const std::string& text) {
    struct pollfd out = {1, POLLOUT, 0};
    // The timeout of 0 makes poll answer at once, so a full pipe gives false instead of a wait.
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return false;
    // A pipe that polls writable takes a write of up to PIPE_BUF bytes without waiting.
    const std::size_t size = text.size() < PIPE_BUF ? text.size() : PIPE_BUF;
    // True means that the whole text went out. A text longer than PIPE_BUF is cut to that size and
    // gives false, as does a short write, so false does not mean that nothing was written.
    return ::write(1, text.data(), size) == static_cast<ssize_t>(text.size());
}

int stamp_open_file(int fd, FileStamp* stamp) {
    BmpOpenStatus status;
    return examine_open_file(fd, stamp, &status);
}

#endif

#if defined(__linux__) && defined(O_TMPFILE)
bool unnamed_files_can_be_named() {
#ifdef TAVLOK_BATCH_NAMED_TEMPORARIES
    // A test build that takes the path of systems without unnamed files everywhere.
    return false;
#else
    // The name is given through /proc (linkat with AT_EMPTY_PATH needs a privilege): without
    // it an unnamed file could never be named.
    return ::access("/proc/self/fd", X_OK) == 0;
#endif
}

int create_unnamed_file_in(const HeldFolder& folder) {
    return ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

int name_unnamed_file_in(int fd, const HeldFolder& folder, const char* name,
                         bool* by_descriptor) {
    if (*by_descriptor) {
        if (::linkat(fd, "", folder.fd, name, AT_EMPTY_PATH) == 0) return 0;
        // ENOENT is also what a kernel says that refuses the descriptor's own name.
        if (errno != ENOENT) return -1;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, folder.fd, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    *by_descriptor = false;
    return 0;
}

namespace {

// The filesystems' magic numbers (linux/magic.h) and the case-folding flag (linux/fs.h).
const unsigned long kExtMagic = 0xEF53, kXfsMagic = 0x58465342, kBtrfsMagic = 0x9123683E,
                    kTmpfsMagic = 0x01021994, kF2fsMagic = 0xF2F52010;
const long kCaseFoldFlag = 0x40000000;

// The filesystem's magic number, or 0 when statfs fails.
unsigned long filesystem_type(const char* folder) {
    struct statfs about;
    if (::statfs(folder, &about) != 0) return 0;
    // f_type can be a signed type, and Btrfs's number has its top bit set. Sign-extended to 64
    // bits it would read 0xFFFFFFFF9123683E; the mask brings back 0x9123683E, so the comparisons
    // hold.
    return static_cast<unsigned long>(about.f_type) & 0xFFFFFFFFUL;
}

}  // namespace

// Returns 0 with *folds set when the answer is certain, and -1 with *folds untouched when this
// folder cannot be judged this way. The caller must not take -1 for "does not fold".
int folder_folds_case(const char* folder, bool* folds) {
    const unsigned long type = filesystem_type(folder);
    if (type == kBtrfsMagic) {
        *folds = false;
        return 0;
    }
    // XFS is left out although it is one of the five known below: its folding is chosen for the
    // whole filesystem, so the folder's flag would not show it.
    if (type != kExtMagic && type != kF2fsMagic && type != kTmpfsMagic) return -1;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    long flags = 0;
    const int status = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    if (status != 0) return -1;
    *folds = (flags & kCaseFoldFlag) != 0;
    return 0;
}

namespace {

// When statfs fails, filesystem_type gives 0, which matches none of these, so both questions below
// are answered with a cautious false.
bool one_of_the_local_five(unsigned long type) {
    return type == kExtMagic || type == kXfsMagic || type == kBtrfsMagic || type == kTmpfsMagic ||
           type == kF2fsMagic;
}

}  // namespace

bool close_never_reports_an_error(const char* folder) {
    // None of these has a flush at close.
    return one_of_the_local_five(filesystem_type(folder));
}

bool names_compared_bytewise(const char* folder) {
    // Each of these compares names as bytes, but where a folder folds case (ext4, F2FS, tmpfs,
    // by a flag of the folder; XFS made so as a whole), which also folds the spellings of a
    // character together.
    return one_of_the_local_five(filesystem_type(folder));
}

#else
bool unnamed_files_can_be_named() { return false; }

int create_unnamed_file_in(const HeldFolder&) {
    errno = EOPNOTSUPP;
    return -1;
}

int name_unnamed_file_in(int, const HeldFolder&, const char*, bool*) {
    errno = EOPNOTSUPP;
    return -1;
}

// Without a way to ask, the three answers below promise nothing: folding is unknown, close may
// report an error, and names may be compared in other ways than by bytes.
int folder_folds_case(const char*, bool*) { return -1; }

bool close_never_reports_an_error(const char*) { return false; }

bool names_compared_bytewise(const char*) { return false; }
#endif

namespace {

// The host's name as it may stand in a file name between dots.
std::string plain_host_name(const char* name) {
    std::string plain;
    // Dots and other characters become "-", so the name cannot add a separator of its own: "pc.lab
    // 3" gives "pc-lab-3". At most 64 characters are kept, and an empty name becomes "-" so that
    // its place is never blank.
    for (const char* c = name; *c != '\0' && plain.size() < 64; ++c) {
        const bool kept = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                          (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
        plain.push_back(kept ? *c : '-');
    }
    return plain.empty() ? std::string("-") : plain;
}

}  // namespace

int folder_free_bytes(const char* folder, std::int64_t* free_bytes) {
#ifdef _WIN32
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) {
        errno = ENOENT;
        return -1;
    }
    *free_bytes = static_cast<std::int64_t>(available.QuadPart);
#else
    struct statvfs space;
    if (::statvfs(folder, &space) != 0) return -1;
    *free_bytes = static_cast<std::int64_t>(space.f_bavail) *
                  static_cast<std::int64_t>(space.f_frsize);
#endif
    return 0;
}

int folder_takes_files(const char* folder) {
#ifdef _WIN32
    if (::_access(folder, 2) == 0) return 1;
    return errno == EACCES ? 0 : -1;
#else
    if (::access(folder, W_OK | X_OK) == 0) return 1;
    return errno == EACCES || errno == EROFS || errno == EPERM ? 0 : -1;
#endif
}

void describe_process_place(ProcessPlace* place) {
    char host[256] = {};
#ifdef _WIN32
    DWORD size = sizeof host;
    if (!::GetComputerNameA(host, &size)) host[0] = '\0';
#else
    // A name that is cut off may come without a NUL. Offering one byte less than the zeroed buffer
    // holds keeps the last byte 0 in any case.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
#endif
    place->host = plain_host_name(host);
    // "0" stands for "not known" here and in pid_space; it remains wherever the lookups below do
    // not exist or fail.
    place->boot = "0";
    place->pid_space = "0";
#ifdef __linux__
    if (std::FILE* boot_id = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
        std::string hex;
        // Only hex digits are kept and the hyphens are skipped, up to 16:
        // "12345678-9abc-4def-8123-..." gives "123456789abc4def".
        for (int c = std::fgetc(boot_id); c != EOF && hex.size() < 16; c = std::fgetc(boot_id)) {
            const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            if (digit) hex.push_back(static_cast<char>(c));
        }
        std::fclose(boot_id);
        // A shorter reading is dropped whole, so that a fragment is never taken for the id of
        // another boot.
        if (hex.size() == 16) place->boot = hex;
    }
    struct stat space;
    if (::stat("/proc/self/ns/pid", &space) == 0) {
        place->pid_space = std::to_string(static_cast<unsigned long long>(space.st_ino));
    }
#endif
}

int pid_spaces_in_use(std::vector<std::string>* spaces) {
    spaces->clear();
#ifdef __linux__
    // The first namespace's fixed inode number (PROC_PID_INIT_INO).
    const unsigned long long kFirstPidSpace = 0xEFFFFFFCu;
    struct stat own;
    if (::stat("/proc/self/ns/pid", &own) != 0 || own.st_ino != kFirstPidSpace) return -1;
    spaces->push_back(std::to_string(kFirstPidSpace));
    std::vector<std::string> entries;
    if (list_folder("/proc", &entries) != 0) return -1;
    // A /proc mounted with hidepid=2 (or "invisible", "ptraceable") lists only the processes
    // this one may look into: those of other users, their containers among them, are left out,
    // and process 1 with them unless everything is listed. A process that cannot be seen is not
    // gone.
    if (std::find(entries.begin(), entries.end(), "1") == entries.end()) return -1;
    for (const std::string& entry : entries) {
        // Process 1 is this namespace's own first process (and may refuse to be looked at).
        if (entry == "1" || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat space;
        if (::stat(("/proc/" + entry + "/ns/pid").c_str(), &space) != 0) {
            if (errno == ENOENT) continue;  // the process ended meanwhile
            return -1;
        }
        spaces->push_back(std::to_string(static_cast<unsigned long long>(space.st_ino)));
    }
    return 0;
#else
    return -1;
#endif
}

bool unnamed_files_unsupported(int error) {
    // EISDIR comes from kernels that do not know O_TMPFILE: its bits include O_DIRECTORY, so they
    // see a folder opened for writing. ENOTSUP is compared only where it has a number of its own,
    // since it is often the same as EOPNOTSUPP.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
           || error == ENOTSUP
#endif
        ;
}

namespace {

// Reads the names in `dir` but "." and "..", and closes it: 0, or -1 with errno.
int read_names(DIR* dir, std::vector<std::string>* names) {
    names->clear();
    errno = 0;
    for (struct dirent* entry = ::readdir(dir); entry != nullptr; entry = ::readdir(dir)) {
        std::string name(entry->d_name);
        if (name != "." && name != "..") names->push_back(name);
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0 ? 0 : -1;
}

// The kind of `name` in the folder listed by `dir`, from the file itself: for a listing that
// does not say, or a symbolic link.
EntryKind kind_from_file(DIR* dir, const char* folder, const char* name, bool* regular,
                         bool* link) {
    *regular = false;
    *link = false;
#ifdef _WIN32
    (void)dir;
    std::string path(folder);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
    path += name;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kEntryFile;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *regular = true;
        return kEntryFile;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kEntryLinkToFolder : kEntryFolder;
#else
    (void)folder;
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kEntryFile;
    if (!S_ISLNK(st.st_mode)) {
        *regular = S_ISREG(st.st_mode);
        return S_ISDIR(st.st_mode) ? kEntryFolder : kEntryFile;
    }
    *link = true;
    if (::fstatat(::dirfd(dir), name, &st, 0) != 0) return kEntryFile;
    *regular = S_ISREG(st.st_mode);
    return S_ISDIR(st.st_mode) ? kEntryLinkToFolder : kEntryFile;
#endif
}

// Reads the entries of `dir`, the listing of `folder`, and closes it: 0, or -1 with errno.
int read_entries(DIR* dir, const char* folder, std::vector<FolderEntry>* entries) {
    entries->clear();
    errno = 0;
    for (struct dirent* entry = ::readdir(dir); entry != nullptr; entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool regular = false;
        bool link = false;
#if defined(DT_DIR) && defined(DT_REG)
        regular = entry->d_type == DT_REG;
        const EntryKind kind = entry->d_type == DT_REG   ? kEntryFile
                               : entry->d_type == DT_DIR ? kEntryFolder
                                                         : kind_from_file(dir, folder, name,
                                                                          &regular, &link);
#else
        const EntryKind kind = kind_from_file(dir, folder, name, &regular, &link);
#endif
        entries->push_back(FolderEntry{name, kind, regular, link});
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0 ? 0 : -1;
}

// Reads the names in `dir` into a set, as list_folder_names says, and closes it.
int read_name_set(DIR* dir, std::size_t most, std::unordered_set<std::string>* names) {
    names->clear();
    errno = 0;
    int status = 0;
    for (struct dirent* entry = ::readdir(dir); entry != nullptr; entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (names->size() == most) {
            names->clear();
            status = 1;
            break;
        }
        names->insert(name);
        errno = 0;
    }
    const int error = status == 0 ? errno : 0;
    ::closedir(dir);
    errno = error;
    return error == 0 ? status : -1;
}

// A listing of a held folder, from its descriptor where it has one; nullptr with errno.
DIR* open_listing(const HeldFolder& folder) {
#ifdef _WIN32
    return ::opendir(folder.path.c_str());
#else
    const int fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
#endif
}

}  // namespace

int list_folder(const char* folder, std::vector<std::string>* names) {
    DIR* dir = ::opendir(folder);
    return dir == nullptr ? -1 : read_names(dir, names);
}

int list_held_folder(const HeldFolder& folder, std::vector<std::string>* names) {
    DIR* dir = open_listing(folder);
    return dir == nullptr ? -1 : read_names(dir, names);
}

int list_held_folder_entries(const HeldFolder& folder, std::vector<FolderEntry>* entries) {
    DIR* dir = open_listing(folder);
    return dir == nullptr ? -1 : read_entries(dir, folder.path.c_str(), entries);
}

int list_held_folder_names(const HeldFolder& folder, std::size_t most,
                           std::unordered_set<std::string>* names) {
    DIR* dir = open_listing(folder);
    return dir == nullptr ? -1 : read_name_set(dir, most, names);
}

void release_folder(HeldFolder* folder) {
#ifndef _WIN32
    if (folder->fd >= 0) ::close(folder->fd);
#endif
    folder->held = false;
    folder->fd = -1;
    folder->path.clear();
}

#ifdef _WIN32

int hold_folder(const char* path, HeldFolder* folder) {
    const int kind = is_folder(path);
    if (kind < 0) return -1;
    if (kind == 0) {
        errno = ENOTDIR;
        return -1;
    }
    *folder = HeldFolder{true, -1, path};
    return 0;
}

int hold_folder_below(const HeldFolder& base, const std::string& below, bool make,
                      HeldFolder* folder, std::size_t* stopped) {
    // Windows has no calls relative to a folder: each name is checked, then joined.
    std::string path = base.path;
    for (std::size_t at = 0; at < below.size();) {
        std::size_t end = at;
        while (end < below.size() && !is_separator(below[end])) ++end;
        const std::string name = below.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            errno = EXDEV;
            return -1;
        }
        path = join_path(path, name.c_str());
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        // EEXIST: another thread (or batch) made the same folder between the two calls.
        if (attributes == INVALID_FILE_ATTRIBUTES && make &&
            (::_mkdir(path.c_str()) == 0 || errno == EEXIST)) {
            attributes = ::GetFileAttributesA(path.c_str());
        }
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            errno = errno_of_last_error();
            return -1;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if (stopped != nullptr) *stopped = end;
            errno = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : ENOTDIR;
            return -1;
        }
    }
    *folder = HeldFolder{true, -1, path};
    return 0;
}

int identify_held_folder(const HeldFolder& folder, FileId* id) {
    std::int64_t size = 0;
    return identify_file(folder.path.c_str(), id, &size);
}

int stamp_file_in(const HeldFolder& folder, const char* name, FileStamp* stamp) {
    return stamp_named_file(join_path(folder.path, name).c_str(), stamp);
}

int create_new_file_in(const HeldFolder& folder, const char* name) {
    return create_new_file(join_path(folder.path, name).c_str());
}

int replace_file_in(const HeldFolder& from_folder, const char* from, const HeldFolder& to_folder,
                    const char* to) {
    return replace_file(join_path(from_folder.path, from).c_str(),
                        join_path(to_folder.path, to).c_str());
}

int remove_file_in(const HeldFolder& folder, const char* name) {
    return remove_file(join_path(folder.path, name).c_str());
}

int open_input_in(const HeldFolder& folder, const char* name, bool, bool known_not_fifo) {
    const std::string path = join_path(folder.path, name);
    return known_not_fifo ? open_input_known_not_fifo(path.c_str())
                          : open_input_file(path.c_str());
}

#else

int hold_folder(const char* path, HeldFolder* folder) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    *folder = HeldFolder{true, fd, path};
    return 0;
}

int hold_folder_below(const HeldFolder& base, const std::string& below, bool make,
                      HeldFolder* folder, std::size_t* stopped) {
    const int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::fcntl(base.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    for (std::size_t at = 0; at < below.size();) {
        std::size_t end = at;
        while (end < below.size() && below[end] != '/') ++end;
        const std::string name = below.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        int next = -1;
        if (name == "..") {
            errno = EXDEV;
        } else {
            next = ::openat(fd, name.c_str(), kFlags);
            if (next < 0 && errno == ENOENT && make) {
                // Another thread or batch may make it meanwhile.
                if (::mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST) {
                    next = ::openat(fd, name.c_str(), kFlags);
                }
            }
        }
        if (next < 0) {
            int error = errno;
            struct stat st;
            if ((error == ENOTDIR || error == ELOOP) &&
                ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            }
            if (stopped != nullptr) *stopped = end;
            ::close(fd);
            errno = error;
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    *folder = HeldFolder{true, fd, below.empty() ? base.path : join_path(base.path, below.c_str())};
    return 0;
}

int identify_held_folder(const HeldFolder& folder, FileId* id) {
    struct stat st;
    if (::fstat(folder.fd, &st) != 0) return -1;
    *id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return 0;
}

int stamp_file_in(const HeldFolder& folder, const char* name, FileStamp* stamp) {
    struct stat st;
    if (::fstatat(folder.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    *stamp = stamp_of(st);
    return 0;
}

int create_new_file_in(const HeldFolder& folder, const char* name) {
    // O_EXCL makes no file through a symbolic link: the link's name is taken.
    return ::openat(folder.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int replace_file_in(const HeldFolder& from_folder, const char* from, const HeldFolder& to_folder,
                    const char* to) {
    return ::renameat(from_folder.fd, from, to_folder.fd, to);
}

int remove_file_in(const HeldFolder& folder, const char* name) {
    return ::unlinkat(folder.fd, name, 0);
}

int open_input_in(const HeldFolder& folder, const char* name, bool follow, bool known_not_fifo) {
    if (!known_not_fifo) {
        struct stat st;
        if (::fstatat(folder.fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISFIFO(st.st_mode)) {
            errno = ESPIPE;
            return -1;
        }
    }
    return ::openat(folder.fd, name, O_RDONLY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
}

#endif

#if defined(__linux__)
ProcessorSet processors_of_this_thread() {
    ProcessorSet set{false, {}};
    static_assert(sizeof(cpu_set_t) <= sizeof set.mask, "a processor set holds a cpu_set_t");
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return set;
    std::memcpy(set.mask, &mask, sizeof mask);
    set.known = true;
    return set;
}

// The answer is a snapshot: until the thread is bound with run_this_thread_on, the scheduler may
// move it to another processor at any time.
ProcessorSet this_processor() {
    ProcessorSet set{false, {}};
    const int processor = ::sched_getcpu();
    // A processor numbered CPU_SETSIZE or above has no bit in a cpu_set_t, so it is reported as
    // not known.
    if (processor < 0 || processor >= CPU_SETSIZE) return set;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(processor, &mask);
    std::memcpy(set.mask, &mask, sizeof mask);
    set.known = true;
    return set;
}

void run_this_thread_on(const ProcessorSet& set) {
    if (!set.known) return;
    cpu_set_t mask;
    std::memcpy(&mask, set.mask, sizeof mask);
    (void)::sched_setaffinity(0, sizeof mask, &mask);
}
#else
ProcessorSet processors_of_this_thread() { return ProcessorSet{false, {}}; }
ProcessorSet this_processor() { return ProcessorSet{false, {}}; }
void run_this_thread_on(const ProcessorSet&) {}
#endif

int processor_count() {
#if defined(__linux__)
    // The processors this process may run on (taskset, a container's cpuset), not all the
    // machine has: threads beyond them only wait for each other and hold memory.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int allowed = CPU_COUNT(&mask);
        if (allowed > 0) return allowed;
    }
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}
