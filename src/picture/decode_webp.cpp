// WebP photos decoded with libwebp directly (see decode_direct.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <webp/decode.h>

#include "picture/decode_direct.h"
#include "picture/layout.h"
#include "picture/mark.h"

namespace {

// The largest file read whole here: one WebP chunk holds at most 4 GiB, and the result of the
// largest picture the library would take is far below that.
const std::int64_t kMaxWebpFileBytes = std::int64_t{1} << 31;

// The decode of the `size` bytes of `file` into `picture`, its rows written by libwebp from the
// top row down (a negative stride over the bottom-up rows).
DecodeStatus read_webp(const unsigned char* file, std::int64_t size, DirectBudget* budget,
                       DecodedPicture* picture) {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0 || size < 12) return kDecodeNotSupported;
    // The picture is read within the length its RIFF header gives, as the library reads it:
    // libwebp given the bytes after it too would read a partition's data on into them.
    const std::int64_t riff = 8 + (file[4] | file[5] << 8 | file[6] << 16 |
                                   static_cast<std::int64_t>(file[7]) << 24);
    const std::size_t length = static_cast<std::size_t>(riff < size ? riff : size);
    if (WebPGetFeatures(file, length, &config.input) != VP8_STATUS_OK ||
        config.input.has_animation != 0) {
        return kDecodeNotSupported;
    }
    const std::int64_t width = config.input.width;
    const std::int64_t height = config.input.height;
    if (width > budget->max_width || height > budget->max_height) return kDecodeNotSupported;
    // The file is held while its picture is decoded: its bytes are part of what is taken.
    if (!budget->take(budget->context, size + direct_result_bytes(width, height))) {
        return kDecodeStopped;
    }
    const DecodeStatus laid = reserve_picture(width, height, picture);
    if (laid != kDecoded) return laid;
    const std::ptrdiff_t stride = 3 * std::ptrdiff_t{picture->width} + picture->row_padding;
    config.output.colorspace = MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture_pixel(picture, 0, height - 1);
    config.output.u.RGBA.stride = -static_cast<int>(stride);
    config.output.u.RGBA.size = static_cast<std::size_t>(stride * (height - 1) + 3 * width);
    const VP8StatusCode decoded = WebPDecode(file, length, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) return decoded == VP8_STATUS_OUT_OF_MEMORY ? kDecodeNoMemory
                                                                             : kDecodeNotSupported;
    blacken_filler(picture, width);
    return kDecoded;
}

}  // namespace

DecodeStatus decode_webp(int fd, DirectBudget* budget, DecodedPicture* picture) {
    std::int64_t size = 0;
    unsigned char* file = read_photo_file(fd, kMaxWebpFileBytes, &size);
    if (file == nullptr) return kDecodeNotSupported;
    const DecodeStatus status = read_webp(file, size, budget, picture);
    std::free(file);
    return status;
}
