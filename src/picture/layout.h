// The 24-bit file of a decoded picture as decode.h describes it: its width with tavlok-check's
// black columns, its rows filled up to 4 bytes, its 54-byte header, its buffer.
#ifndef TAVLOK_PICTURE_LAYOUT_H
#define TAVLOK_PICTURE_LAYOUT_H

#include <cstdint>

#include "picture/decode.h"
#include "bmp/bmp.h"

// The main image's geometry as tavlok's loader takes it from the header; `size` is the file's
// length, which the header declares.
struct MainLayout {
    std::int64_t size;
    std::int32_t width;
    std::int32_t height;
    std::int32_t row_padding;
};

// Fills in `picture`'s sizes for a picture of `width` x `height` pixels, allocates its buffer,
// writes its header and makes the added columns and the filler of every row black (0); the
// pixels are the caller's to write. kDecodeTooLarge when no 24-bit file holds it,
// kDecodeNoMemory when the buffer cannot be had (picture->data stays nullptr).
DecodeStatus lay_out_picture(std::int64_t width, std::int64_t height, DecodedPicture* picture);

// lay_out_picture without the black: the buffer's pages beyond the header stay untouched until
// the caller writes them, and blacken_filler(picture, width) then blackens the added columns and
// the filler once every row is written.
DecodeStatus reserve_picture(std::int64_t width, std::int64_t height, DecodedPicture* picture);
void blacken_filler(DecodedPicture* picture, std::int64_t width);

// lay_out_picture without the added columns, for pictures only the batch reads (a logo resized
// for a photo): `width` is its width, whatever tavlok would take the file for.
DecodeStatus lay_out_exact_picture(std::int64_t width, std::int64_t height,
                                   DecodedPicture* picture);

// Where pixel x of stored row y (bottom-up) begins.
inline unsigned char* picture_pixel(const DecodedPicture* picture, std::int64_t x,
                                    std::int64_t y) {
    const std::int64_t stride = 3 * std::int64_t{picture->width} + picture->row_padding;
    return picture->data + kBmpHeaderBytes + y * stride + 3 * x;
}

#endif
