// Photos marked in their own format, each by the marker of its format, for tavlok-batch's
// --format own: one entry of MarkFormat for each format marked so (mark_jpeg.h for JPEG,
// mark_png.h for PNG, mark_webp.h for WebP, mark_tiff.h for TIFF), all
// of them with mark.h's logo and codes. In tavlok-batch these calls go through the
// decoding module's table (decode_module.h), where the format libraries are; a build without the
// module, or without a format's library, takes no photo of that format (kMarkNotSupported), which
// the batch then marks by the pixel path. Nothing here prints; both may run on several threads.
#ifndef TAVLOK_PICTURE_MARK_IN_PLACE_H
#define TAVLOK_PICTURE_MARK_IN_PLACE_H

#include <atomic>
#include <cstdint>

#include "picture/mark.h"

enum MarkFormat {
    kMarkJpeg = 0,
    kMarkPng,
    kMarkWebp,
    kMarkTiff,
    kMarkFormatCount,  // the number of formats, which decode_module.h's shape takes
};

// What the result's format gave up to hold the blend, or'ed together (a PNG's colour type, a
// TIFF's tags).
enum InPlaceChange {
    kInPlaceGreyBecameColour = 1,     // grey samples became RGB
    kInPlacePaletteBecameColour = 2,  // the palette could not hold the blended colours
    kInPlaceKeyBecameAlpha = 4,       // a colour key became an alpha channel
    kInPlaceChunksDropped = 8,        // chunks that no longer fit the result left out
    kInPlaceTagsDropped = 16,         // tags that no longer fit the result left out
};

// What the batch needs of a marking: the picture's size as shown (for its line), whether the
// logo changed any of it, and what its line says of the result's format.
struct InPlaceReport {
    std::int32_t width;
    std::int32_t height;
    bool changed;             // false: the logo is black over the whole picture
    int write_error;          // errno of the failed write, for kMarkWriteFailed
    unsigned changes;         // InPlaceChange flags
    std::int32_t dropped;     // with kInPlaceChunksDropped: how many chunks; with
                              // kInPlaceTagsDropped: how many tags
    std::int32_t pages_copied;  // pages after the first copied as they were
    std::int32_t quality;     // the quality a lossy photo was encoded at again; -1 for none
    std::int64_t limit_bytes;  // for kMarkTooLarge: the memory it was refused over, 0: the
                               // format library's own limits
};

// Whether the format's marker takes the photo open as `photo_fd`, from its header alone, as its
// marker would decide (mark_jpeg_takes, mark_png_takes, mark_webp_takes,
// mark_tiff_takes): kMarkNotSupported for
// the pixel path.
MarkStatus mark_takes(MarkFormat format, int photo_fd);

// Marks the photo open as `photo_fd` with the logo `layout` lays on it, in its own format, into
// `out_fd`, as the format's marker does (mark_jpeg, mark_png, mark_webp, mark_tiff), within
// `max_bytes` of memory. A marker that looks at `stop_signal` (PNG's, between rows; TIFF's,
// between strips and tiles) gives kMarkStopped when it turns nonzero.
MarkStatus mark_in_place(MarkFormat format, int photo_fd, const LogoLayout& layout,
                         std::int64_t max_bytes, const std::atomic<int>* stop_signal, int out_fd,
                         InPlaceReport* report);

#endif
