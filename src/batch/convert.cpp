#include "batch/convert.h"

#include <cerrno>
#include <cstdint>

#include "bmp/bmp.h"
#include "overlay/overlay.h"

namespace {

// A decoded result is written this much at a time, so that a stop signal is seen soon.
const std::int64_t kWriteStep = std::int64_t{8} << 20;

bool ends_with_folded(const std::string& name, const char* extension, std::size_t length) {
    if (name.size() <= length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = name[name.size() - length + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[i]) return false;
    }
    return true;
}

}  // namespace

std::string converted_name(const std::string& base) {
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".png", ".tif",
                                              ".tiff", ".webp", ".gif"};
    for (const char* extension : kExtensions) {
        const std::size_t length = std::char_traits<char>::length(extension);
        if (ends_with_folded(base, extension, length)) {
            return base.substr(0, base.size() - length) + ".bmp";
        }
    }
    return base;
}

LogoPixels logo_from_picture(const DecodedPicture& picture) {
    return LogoPixels{picture.data, picture.width, picture.height, picture.row_padding, nullptr};
}

StreamStatus write_converted(DecodedPicture* picture, const LogoPixels& logo, int out_fd,
                             const StreamShared& shared, int* error) {
    *error = 0;
    overlay_images(picture->data, picture->width, picture->height, 3, picture->row_padding,
                   logo.data, logo.width, logo.height, 3, logo.row_padding);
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
