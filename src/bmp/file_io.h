// The descriptor calls of the BMP loader and saver, and what differs in them between platforms.
//
// The loader and the saver use open, read, write, lseek and close directly; this header holds
// the few places where POSIX systems and Windows (the mingw-w64 runtime) disagree:
// - the binary-mode flag, without which Windows turns CR LF into LF on reading and LF into CR LF
//   on writing, and stops reading at a Ctrl-Z byte;
// - the permission bits of a new file: 0600 (read and write for the owner alone) on POSIX; on
//   Windows only "read and write" versus "read-only" exists, spelled _S_IREAD | _S_IWRITE;
// - 64-bit seek offsets: Windows' lseek takes and returns a 32-bit long, _lseeki64 does not;
//   32-bit POSIX systems need the build's _FILE_OFFSET_BITS=64, checked below;
// - the count and result types of read and write;
// - image buffers: POSIX systems align a large buffer to a huge page and mark its whole huge pages
//   for the kernel's transparent huge pages (where it has them, MADV_HUGEPAGE); Windows gets a
//   plain allocation. Either is released with std::free;
// - opening an input: on POSIX systems with O_NONBLOCK, so that a FIFO without a writer (or a
//   device that waits for a line) does not hold up the open, and then back in blocking mode so
//   that reads behave as always (on Linux a regular file's reads ignore the flag: it can stay);
//   Windows has no such flag, nor FIFOs to wait for;
// - reading at an offset without moving the file position: pread, which Windows lacks;
// - what kind of file a name or a descriptor is, and the length its status reports: stat and
//   fstat, whose 64-bit forms Windows spells _stat64 and _fstat64.
// Nothing else in the file layer depends on the platform.
#ifndef TAVLOK_BMP_FILE_IO_H
#define TAVLOK_BMP_FILE_IO_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace file_io {

#ifdef _WIN32
const int kBinaryMode = O_BINARY;
const int kNewFileMode = _S_IREAD | _S_IWRITE;
using TransferCount = unsigned int;  // what read and write take
using TransferResult = int;          // what they return: a count, or -1

inline std::int64_t seek(int fd, std::int64_t offset, int whence) {
    return ::_lseeki64(fd, offset, whence);
}

inline void* allocate_for_huge_pages(std::size_t size, std::size_t) { return std::malloc(size); }
#else
const int kBinaryMode = 0;  // POSIX makes no difference between text and binary files
const int kNewFileMode = 0600;
using TransferCount = std::size_t;
using TransferResult = ssize_t;

// Files of 2 GiB and more must open, measure and read as any other: on 32-bit systems that takes
// _FILE_OFFSET_BITS=64 (set by the build), without which open refuses them and lseek cannot
// report their length.
static_assert(sizeof(off_t) == 8, "64-bit file offsets needed: build with _FILE_OFFSET_BITS=64");

inline std::int64_t seek(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

// `size` bytes starting on a multiple of `huge_page`, or nullptr when no memory is left. Only the
// whole huge pages are advised: the tail keeps small pages, so the buffer never takes more memory
// than its size. The advice may be refused or ignored; the buffer works all the same.
inline void* allocate_for_huge_pages(std::size_t size, std::size_t huge_page) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, huge_page, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    (void)madvise(buffer, size / huge_page * huge_page, MADV_HUGEPAGE);
#endif
    return buffer;
}
#endif

// Opens `name` read-only, byte-exact, without waiting. Returns the descriptor or -1 (errno set).
// open_for_reading_unfinished leaves it in non-blocking mode, for the caller to finish with
// finish_opening(fd, regular) once fstat has said whether it is a regular file.
#ifdef _WIN32
inline int open_for_reading_unfinished(const char* name) {
    return ::open(name, O_RDONLY | kBinaryMode);
}
inline int finish_opening(int, bool) { return 0; }
#else
inline int open_for_reading_unfinished(const char* name) {
    return ::open(name, O_RDONLY | O_NONBLOCK);
}
// Back in blocking mode, so that reads behave as always, unless `regular`: on Linux reads of a
// regular file never wait for O_NONBLOCK's sake, which saves the call. 0, or -1 with errno.
inline int finish_opening(int fd, bool regular) {
#ifdef __linux__
    if (regular) return 0;
#else
    (void)regular;
#endif
    // O_NONBLOCK was the open's only status flag: setting none takes it away.
    return ::fcntl(fd, F_SETFL, 0);
}
#endif

inline int open_for_reading(const char* name) {
    int fd = open_for_reading_unfinished(name);
    if (fd < 0) return -1;
    if (finish_opening(fd, false) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// One read of up to `count` bytes at `offset`, the file position left where it was (POSIX pread);
// Windows has no such call, and moves the position there.
#ifdef _WIN32
inline TransferResult read_at(int fd, unsigned char* buffer, TransferCount count,
                              std::int64_t offset) {
    if (::_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    return ::read(fd, buffer, count);
}
#else
inline TransferResult read_at(int fd, unsigned char* buffer, TransferCount count,
                              std::int64_t offset) {
    return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}
#endif

// The kind of file and the length that a status call reports.
struct FileStatus {
    bool regular;
    bool fifo;
    bool device;   // character or block device
    bool folder;
    std::int64_t length;
};

// The status calls with 64-bit lengths: Windows spells them _stat64 and _fstat64.
#ifdef _WIN32
using StatRecord = struct _stat64;
inline int stat_name(const char* name, StatRecord* st) { return ::_stat64(name, st); }
inline int stat_descriptor(int fd, StatRecord* st) { return ::_fstat64(fd, st); }
#else
using StatRecord = struct stat;
inline int stat_name(const char* name, StatRecord* st) { return ::stat(name, st); }
inline int stat_descriptor(int fd, StatRecord* st) { return ::fstat(fd, st); }
#endif

inline FileStatus status_from_mode(std::uint32_t mode, std::int64_t length) {
    return FileStatus{S_ISREG(mode), S_ISFIFO(mode), S_ISCHR(mode) || S_ISBLK(mode), S_ISDIR(mode),
                      length};
}

inline FileStatus status_from(const StatRecord& st) {
    return status_from_mode(static_cast<std::uint32_t>(st.st_mode),
                            static_cast<std::int64_t>(st.st_size));
}

// Fill *status and return 0, or return -1 with errno set.
inline int status_of_name(const char* name, FileStatus* status) {
    StatRecord st;
    if (stat_name(name, &st) != 0) return -1;
    *status = status_from(st);
    return 0;
}

inline int status_of_descriptor(int fd, FileStatus* status) {
    StatRecord st;
    if (stat_descriptor(fd, &st) != 0) return -1;
    *status = status_from(st);
    return 0;
}

}  // namespace file_io

#endif
