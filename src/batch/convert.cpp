#include "batch/convert.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "batch/walk.h"
#include "bmp/bmp.h"

namespace {

// A decoded result is written this much at a time, so that a stop signal is seen soon.
const std::int64_t kWriteStep = std::int64_t{8} << 20;

}  // namespace

std::string converted_name(const std::string& base) {
    // A BMP file keeps its name, in its own letter case; so does a name that is all extension.
    const char* extension = picture_extension(base);
    if (extension == nullptr || std::strcmp(extension, ".bmp") == 0) return base;
    const std::size_t length = std::strlen(extension);
    if (length >= base.size()) return base;
    return base.substr(0, base.size() - length) + ".bmp";
}

std::string renamed_picture(const std::string& base, const char* extension, const char* same) {
    const char* found = picture_extension(base);
    if (found == nullptr || std::strcmp(found, extension) == 0 ||
        (same != nullptr && std::strcmp(found, same) == 0)) {
        return base;
    }
    const std::size_t length = std::strlen(found);
    if (length >= base.size()) return base;
    return base.substr(0, base.size() - length) + extension;
}

void blend_converted(DecodedPicture* picture, const LaidLogo& laid) {
    blend_laid_chunk(laid, 3 * std::int64_t{picture->width} + picture->row_padding, picture->data,
                     0, picture->size);
}

StreamStatus write_converted(DecodedPicture* picture, const LaidLogo& laid, int out_fd,
                             const StreamShared& shared, int* error) {
    *error = 0;
    blend_converted(picture, laid);
    std::int64_t offset = 0;
    while (offset < picture->size) {
        if (shared.stop_signal->load() != 0) return kStreamStopped;
        const std::int64_t left = picture->size - offset;
        const std::int64_t step = left < kWriteStep ? left : kWriteStep;
        if (write_fully(out_fd, picture->data + offset, step) != step) {
            *error = errno;
            return kStreamWriteFailed;
        }
        shared.bytes_done->fetch_add(step);
        offset += step;
    }
    return kStreamWritten;
}
