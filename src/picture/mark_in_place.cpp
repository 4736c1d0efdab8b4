// mark_in_place.h in the decoding module: each format to its marker.
#include "picture/mark_in_place.h"

MarkStatus mark_takes(MarkFormat format, int photo_fd) {
    switch (format) {
        case kMarkJpeg: return mark_jpeg_takes(photo_fd);
        default: return kMarkNotSupported;
    }
}

MarkStatus mark_in_place(MarkFormat format, int photo_fd, const MarkLogo& logo,
                         std::int64_t max_bytes, int out_fd, MarkReport* report) {
    *report = MarkReport{0, 0, 0, 0, false, 0};
    switch (format) {
        case kMarkJpeg: return mark_jpeg(photo_fd, logo, max_bytes, out_fd, report);
        default: return kMarkNotSupported;
    }
}
