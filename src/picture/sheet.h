// The pictures of tavlok-batch's contact sheet (--preview): a result made a thumbnail, and the
// sheet written as a PNG, both with the imaging library behind decode.h (decode_sheet.cpp in the
// decoding module, decode_loader.cpp forwarding to it, decode_none.cpp in a build without it).
//
// A thumbnail keeps the picture's proportions within a square of `box` pixels: a picture whose
// longer side L is at most `box` keeps its size and its pixels; any other is resampled once to
// w = max(1, (W * box + L / 2) / L) by h = max(1, (H * box + L / 2) / L) in whole numbers, with
// the library's Lanczos filter (three lobes, blur 1), on the values as stored (no linear light),
// of the file's first picture as displayed (its orientation applied) and without its
// transparency.
#ifndef TAVLOK_PICTURE_SHEET_H
#define TAVLOK_PICTURE_SHEET_H

#include <atomic>
#include <cstdint>
#include <string>

#include "picture/decode.h"

// The side of the square every thumbnail fits in.
constexpr std::int32_t kThumbnailBox = 256;

// The thumbnail's size for a `width` x `height` picture (both at least 1), as above.
inline void thumbnail_size(std::int64_t width, std::int64_t height, std::int64_t box,
                           std::int32_t* thumb_width, std::int32_t* thumb_height) {
    const std::int64_t longer = width > height ? width : height;
    if (longer <= box) {
        *thumb_width = static_cast<std::int32_t>(width);
        *thumb_height = static_cast<std::int32_t>(height);
        return;
    }
    const std::int64_t w = (width * box + longer / 2) / longer;
    const std::int64_t h = (height * box + longer / 2) / longer;
    *thumb_width = static_cast<std::int32_t>(w > 0 ? w : 1);
    *thumb_height = static_cast<std::int32_t>(h > 0 ? h : 1);
}

// Reads the file open for reading as `fd` (a picture in a format decode_picture takes) whole
// into memory, decodes it there with the coder decode_picture names for it, and writes its
// thumbnail within `box` (at most kThumbnailBox) into `cell` (room for box * box pixels), 3
// bytes a pixel (R, G, B), rows top-down and packed; *width and *height get its size. Its
// resampling waits for the decoder's memory as a decode does. (In memory, since the file may
// have no name: the library's path policy refuses what /proc/self/fd shows for such a file.)
// Statuses and *message as decode_picture gives them.
DecodeStatus thumbnail_picture(Decoder* decoder, int fd, std::int32_t box,
                               const std::atomic<int>* stop_signal, unsigned char* cell,
                               std::int32_t* width, std::int32_t* height, std::string* message);

// Writes the `width` x `height` picture `rgb` (3 bytes a pixel, rows top-down and packed) to
// `out_fd` as an 8-bit RGB PNG without dates in it, so that one sheet always gives one file.
// kDecoded, or kDecodeNoMemory, kDecodeFailed with *message (a failed write: its error).
DecodeStatus write_png_picture(const unsigned char* rgb, std::int32_t width, std::int32_t height,
                               int out_fd, std::string* message);

#endif
