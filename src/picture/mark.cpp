// The helpers of mark.h.
#include "picture/mark.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

bool photo_file_size(int fd, std::int64_t max_size, std::int64_t* size) {
    struct stat about;
    // An empty file is refused too, so read_photo_file asks malloc for at least one byte; on
    // refusal *size is left as it was.
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) || about.st_size <= 0 ||
        about.st_size > max_size) {
        return false;
    }
    *size = about.st_size;
    return true;
}

unsigned char* read_photo_file(int fd, std::int64_t max_size, std::int64_t* size) {
    if (!photo_file_size(fd, max_size, size)) return nullptr;
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(*size)));
    if (bytes == nullptr) return nullptr;
    std::int64_t done = 0;
    while (done < *size) {
        const ssize_t got = pread(fd, bytes + done, static_cast<std::size_t>(*size - done), done);
        // 0 here means that the file has become shorter since fstat gave its length; a part of it
        // is not returned.
        if (got <= 0) {
            std::free(bytes);
            return nullptr;
        }
        done += got;
    }
    return bytes;
}

bool write_all(int fd, const unsigned char* bytes, std::size_t count, int* error) {
    while (count > 0) {
        const ssize_t put = write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes sets no errno and could repeat for ever if it were retried,
        // hence EIO.
        if (put <= 0) {
            *error = put < 0 ? errno : EIO;
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}
