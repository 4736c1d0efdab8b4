// The calls of the batch that POSIX systems and Windows spell differently, one place for each.
#include "batch/platform.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

bool operator==(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

#ifdef _WIN32

int identify_file(const char* name, FileId* id, std::int64_t* size, bool* fifo) {
    *fifo = false;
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
    id->inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    *size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) |
                                      info.nFileSizeLow);
    return 0;
}

bool name_exists(const char* name) { return ::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

int is_folder(const char* name) {
    // The runtime's stat refuses a folder's name that ends in a separator ("out/"): leave it
    // out, unless it is all there is of a root ("/", "C:\").
    std::string bare(name);
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\') &&
           bare[bare.size() - 2] != ':') {
        bare.pop_back();
    }
    struct _stat64 st;
    if (::_stat64(bare.c_str(), &st) != 0) return -1;
    return (st.st_mode & _S_IFDIR) != 0 ? 1 : 0;
}

int examine_open_file(int fd, FileStamp* stamp, BmpOpenStatus* status) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0) return -1;
    *stamp = FileStamp{st.st_size, static_cast<std::int64_t>(st.st_mtime), 0};
    *status = BmpOpenStatus{bmp_file_kind(static_cast<std::uint32_t>(st.st_mode)),
                            static_cast<std::int64_t>(st.st_size)};
    return 0;
}

int seek_to_start(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

int create_new_file(const char* path) {
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int close_file(int fd) { return ::_close(fd); }

int replace_file(const char* from, const char* to) {
    if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    errno = EACCES;
    return -1;
}

int remove_file(const char* path) { return ::_unlink(path); }

long this_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_is_running(long pid) {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    BOOL known = ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return !known || code == STILL_ACTIVE;
}

bool standard_error_is_terminal() { return ::_isatty(2) != 0; }

#else

int identify_file(const char* name, FileId* id, std::int64_t* size, bool* fifo) {
    struct stat st;
    if (::stat(name, &st) != 0) return -1;
    *id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    *size = static_cast<std::int64_t>(st.st_size);
    *fifo = bmp_file_kind(static_cast<std::uint32_t>(st.st_mode)) == kBmpFifo;
    return 0;
}

bool name_exists(const char* name) {
    struct stat st;
    return ::lstat(name, &st) == 0;
}

int is_folder(const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int examine_open_file(int fd, FileStamp* stamp, BmpOpenStatus* status) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *stamp = FileStamp{static_cast<std::int64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    *status = BmpOpenStatus{bmp_file_kind(static_cast<std::uint32_t>(st.st_mode)),
                            static_cast<std::int64_t>(st.st_size)};
    return 0;
}

int seek_to_start(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

int create_new_file(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int close_file(int fd) { return ::close(fd); }

int replace_file(const char* from, const char* to) { return ::rename(from, to); }

int remove_file(const char* path) { return ::unlink(path); }

long this_process_id() { return static_cast<long>(::getpid()); }

bool process_is_running(long pid) {
    if (pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool standard_error_is_terminal() { return ::isatty(2) != 0; }

#endif

int stamp_open_file(int fd, FileStamp* stamp) {
    BmpOpenStatus status;
    return examine_open_file(fd, stamp, &status);
}

#if defined(__linux__) && defined(O_TMPFILE)
bool unnamed_files_can_be_named() {
    // The name is given through /proc (linkat with AT_EMPTY_PATH needs a privilege): without
    // it an unnamed file could never be named.
    return ::access("/proc/self/fd", X_OK) == 0;
}

int create_unnamed_file(const char* folder) {
    return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

int name_unnamed_file(int fd, const char* path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}
#else
bool unnamed_files_can_be_named() { return false; }

int create_unnamed_file(const char* folder) {
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
}

int name_unnamed_file(int fd, const char* path) {
    (void)fd;
    (void)path;
    errno = EOPNOTSUPP;
    return -1;
}
#endif

bool unnamed_files_unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
           || error == ENOTSUP
#endif
        ;
}

int list_folder(const char* folder, std::vector<std::string>* names) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return -1;
    names->clear();
    errno = 0;
    for (struct dirent* entry = ::readdir(dir); entry != nullptr; entry = ::readdir(dir)) {
        std::string name(entry->d_name);
        if (name != "." && name != "..") names->push_back(name);
    }
    int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0 ? 0 : -1;
}

int processor_count() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}
