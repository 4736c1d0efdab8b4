// The helpers of mark.h.
#include "picture/mark.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "bmp/bmp.h"

bool photo_file_size(int fd, std::int64_t max_size, std::int64_t* size) {
    struct stat about;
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
        if (put <= 0) {
            *error = put < 0 ? errno : EIO;
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

const unsigned char* logo_pixel(const MarkLogo& logo, std::int64_t lx, std::int64_t ly) {
    const std::int64_t stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    return logo.data + kBmpHeaderBytes + ly * stride + 3 * lx;
}

bool logo_row_span(const MarkLogo& logo, std::int64_t ly, std::int64_t across,
                   std::int64_t* first, std::int64_t* end) {
    *first = 0;
    *end = 3 * across;
    if (logo.lit_start == nullptr) return true;
    if (ly >= logo.lit_rows) return false;
    *first = std::max<std::int64_t>(*first, logo.lit_start[ly]);
    *end = std::min<std::int64_t>(*end, logo.lit_end[ly]);
    return true;
}
