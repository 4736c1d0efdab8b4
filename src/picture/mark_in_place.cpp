// mark_in_place.h in the decoding module: each format to its marker, its report to the batch's.
#include "picture/mark_in_place.h"

#include "picture/mark_jpeg.h"

MarkStatus mark_takes(MarkFormat format, int photo_fd) {
    switch (format) {
        case kMarkJpeg: return mark_jpeg_takes(photo_fd);
        default: return kMarkNotSupported;
    }
}

MarkStatus mark_in_place(MarkFormat format, int photo_fd, const MarkLogo& logo,
                         std::int64_t max_bytes, int out_fd, InPlaceReport* report) {
    *report = InPlaceReport{0, 0, false, 0};
    switch (format) {
        case kMarkJpeg: {
            MarkReport jpeg;
            const MarkStatus status = mark_jpeg(photo_fd, logo, max_bytes, out_fd, &jpeg);
            *report = InPlaceReport{jpeg.width, jpeg.height, jpeg.replaced_blocks > 0,
                                    jpeg.write_error};
            return status;
        }
        default: return kMarkNotSupported;
    }
}
