// Photos marked in their own format, each by the marker of its format, for tavlok-batch's
// --format own: one entry of MarkFormat for each format marked so (mark_jpeg.h for JPEG), all
// of them with mark.h's logo and codes. In tavlok-batch these calls go through the
// decoding module's table (decode_module.h), where the format libraries are; a build without the
// module, or without a format's library, takes no photo of that format (kMarkNotSupported), which
// the batch then marks by the pixel path. Nothing here prints; both may run on several threads.
#ifndef TAVLOK_PICTURE_MARK_IN_PLACE_H
#define TAVLOK_PICTURE_MARK_IN_PLACE_H

#include <cstdint>

#include "picture/mark.h"

enum MarkFormat {
    kMarkJpeg = 0,
    kMarkFormatCount,  // the number of formats, which decode_module.h's shape takes
};

// What the batch needs of a marking: the picture's size as shown (for its line) and whether the
// logo changed any of it.
struct InPlaceReport {
    std::int32_t width;
    std::int32_t height;
    bool changed;     // false: the logo is black over the whole picture
    int write_error;  // errno of the failed write, for kMarkWriteFailed
};

// Whether the format's marker takes the photo open as `photo_fd`, from its header alone, as its
// marker would decide (mark_jpeg_takes): kMarkNotSupported for the pixel path.
MarkStatus mark_takes(MarkFormat format, int photo_fd);

// Marks the photo open as `photo_fd` with `logo` in its own format into `out_fd`, as the format's
// marker does (mark_jpeg), within `max_bytes` of memory.
MarkStatus mark_in_place(MarkFormat format, int photo_fd, const MarkLogo& logo,
                         std::int64_t max_bytes, int out_fd, InPlaceReport* report);

#endif
