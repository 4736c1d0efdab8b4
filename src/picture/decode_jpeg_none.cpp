// decode_jpeg.h in a build without libjpeg's or libexif's development files: every JPEG goes the
// MagickWand path.
#include "picture/decode_jpeg.h"

DecodeStatus decode_jpeg(int fd, std::int64_t max_width, std::int64_t max_height,
                         DecodedPicture* picture) {
    (void)fd;
    (void)max_width;
    (void)max_height;
    (void)picture;
    return kDecodeNotSupported;
}
