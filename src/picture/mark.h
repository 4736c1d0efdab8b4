// What the markers of photos in their own format (mark_jpeg.h, mark_webp.h) share: the verdicts,
// and the small helpers of reading a photo whole and writing a result (logo_placement.h places
// and blends the logo for every marker).
#ifndef TAVLOK_PICTURE_MARK_H
#define TAVLOK_PICTURE_MARK_H

#include <cstddef>
#include <cstdint>

#include "picture/mark_logo.h"

enum MarkStatus {
    kMarked = 0,
    kMarkNotSupported,  // not a photo of the kind the marker takes (or not a file its library
                        // reads a header of): for the pixel path, which gives its own verdict
    kMarkCutShort,      // the file ends before its picture does
    kMarkDamaged,       // its picture's data is corrupt
    kMarkTooLarge,      // the marking would take more memory than the caller's limit
    kMarkNoMemory,
    kMarkWriteFailed,   // the output descriptor refused a write (the report's write_error)
    kMarkStopped,       // the stop signal came before the result was whole
};

// The most that marking one photo in its own format may take in tavlok-batch: the size of the
// largest result the pixel path makes (decode.h's 24-bit file below 2 GiB), so that no photo
// that the pixel path would mark is refused for its memory but one whose coefficients (JPEG:
// 2 bytes a sample, 6 a pixel for three full-size components) exceed it. A header check
// (mark_webp_takes) that can tell a photo would need more sends it to the pixel path instead.
const std::int64_t kMarkMaxBytes = std::int64_t{2} << 30;

// The length of the file open as `fd`; false when it is not a regular file of 1 to `max_size`
// bytes.
bool photo_file_size(int fd, std::int64_t max_size, std::int64_t* size);

// The whole file open as `fd` in memory (std::free it), read from its start with pread; nullptr
// when photo_file_size refuses it, or it cannot be read whole.
unsigned char* read_photo_file(int fd, std::int64_t max_size, std::int64_t* size);

// Writes `count` bytes to `fd`, again after a partial write or an interruption; false with
// *error the errno (EIO for a write that took nothing) when it fails.
bool write_all(int fd, const unsigned char* bytes, std::size_t count, int* error);

#endif
