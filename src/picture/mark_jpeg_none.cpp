// mark_jpeg.h's calls of the decoding module in a build without libjpeg's or libexif's
// development files: no JPEG is marked in place, every one goes the pixel path.
#include "picture/mark_jpeg.h"

MarkStatus mark_jpeg_takes(int photo_fd) {
    (void)photo_fd;
    return kMarkNotSupported;
}

MarkStatus mark_jpeg(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                     MarkReport* report) {
    (void)photo_fd;
    (void)layout;
    (void)max_bytes;
    (void)out_fd;
    *report = MarkReport{0, 0, 0, 0, false, 0};
    return kMarkNotSupported;
}
