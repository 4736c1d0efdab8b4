// The descriptor calls of the BMP loader and saver, and what differs in them between platforms.
//
// The loader and the saver use open, read, write, lseek and close directly; this header holds
// the few places where POSIX systems and Windows (the mingw-w64 runtime) disagree:
// - the binary-mode flag, without which Windows turns CR LF into LF on reading and LF into CR LF
//   on writing, and stops reading at a Ctrl-Z byte;
// - the permission bits of a new file: 0600 (read and write for the owner alone) on POSIX; on
//   Windows only "read and write" versus "read-only" exists, spelled _S_IREAD | _S_IWRITE;
// - 64-bit seek offsets: Windows' lseek takes and returns a 32-bit long, _lseeki64 does not;
// - the count and result types of read and write.
// Nothing else in the file layer depends on the platform.
#ifndef TAVLOK_BMP_FILE_IO_H
#define TAVLOK_BMP_FILE_IO_H

#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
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
#else
const int kBinaryMode = 0;  // POSIX makes no difference between text and binary files
const int kNewFileMode = 0600;
using TransferCount = std::size_t;
using TransferResult = ssize_t;

inline std::int64_t seek(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}
#endif

}  // namespace file_io

#endif
