// PNG, WebP and TIFF photos decoded with their own libraries directly (libpng, libwebp, libtiff),
// outside ImageMagick's pixel cache and its coders, which decode one picture at a time in a
// process: pixel for pixel as the MagickWand path decodes them (decode.h), for the kinds each
// takes; the rest are left to that path, which then gives its verdict in its words.
//
// What each takes, and how its pixels are the MagickWand path's:
// - PNG (decode_png.cpp): every colour type and bit depth, interlaced or not. Samples of 16 bits
//   become 8 as that library rounds them (ImageMagick's Q16 quantum to a byte); a palette, grey
//   and low bit depths are expanded as it expands them; alpha and a transparent colour are
//   dropped, the colours stored under them kept. Left to the library: a text chunk that it would
//   take for an orientation or a raw profile (it turns the picture by such a chunk), a file
//   gamma it takes for linear light (it converts those colours), any warning or error of libpng
//   (a CRC, a file cut short).
// - WebP (decode_webp.cpp): still pictures, lossy or lossless, with or without alpha, decoded by
//   libwebp's default settings straight into the result's rows; its EXIF orientation is not
//   applied (the library does not apply it). Left to the library: animations, and any file
//   libwebp does not decode whole.
// - TIFF (decode_tiff.cpp): the first page of RGB or grey (min-is-black) pictures of 8 or 16
//   unsigned bits a sample, in strips or tiles, planes contiguous or separate, uncompressed,
//   LZW, deflate or PackBits, any predictor, extra samples dropped but for associated alpha; the
//   orientation tag 1..8 applied as MagickAutoOrientImage applies it. Left to the library:
//   anything else (palette, CMYK, YCbCr, JPEG-compressed, other bit depths, float), and a file
//   libtiff warns or errs about.
//
// Only photos come here: a logo is decoded once a run, and its transparency made black, by the
// library (decode_magick.cpp). Each decoder takes the picture's memory from the caller's budget
// (the memory of the decodes in progress, capped by the library's policy) once its header gives
// the picture's size and before it holds any of it: the result's bytes and its own working rows.
// A picture over the library's width or height limit is left to the library, which refuses it.
#ifndef TAVLOK_PICTURE_DECODE_DIRECT_H
#define TAVLOK_PICTURE_DECODE_DIRECT_H

#include <cstdint>

#include "picture/decode.h"

// The caller's side of a direct decode: the library's side limits, and how the decoder takes
// `bytes` of the shared budget, once, waiting for other decodes as the library's decodes wait
// (false: the stop signal came first). What it took, the caller gives back when the decode
// returns, whatever its outcome.
struct DirectBudget {
    std::int64_t max_width;
    std::int64_t max_height;
    bool (*take)(void* context, std::int64_t bytes);
    void* context;
};

// Each decodes the file open as `fd` (read through the descriptor with pread) into `picture`
// (made by decode_picture: had_alpha false, 1 frame), as decode.h describes it; a TIFF's pages
// counted as the library counts them. kDecodeNotSupported: left to the library's path;
// kDecodeStopped when the stop signal came while it waited for memory; kDecodeTooLarge and
// kDecodeNoMemory as decode_picture gives them. On any of those, picture->data (nullptr or a
// buffer allocated) is the caller's to release.
DecodeStatus decode_png(int fd, DirectBudget* budget, DecodedPicture* picture);
DecodeStatus decode_webp(int fd, DirectBudget* budget, DecodedPicture* picture);
DecodeStatus decode_tiff(int fd, DirectBudget* budget, DecodedPicture* picture);

// A 16-bit sample as a byte, as the library's Q16 quantum is exported as a byte:
// (v + 128 - (v + 128) / 256) / 256, which is v / 257 rounded to nearest.
inline unsigned char byte_of_sample(std::uint32_t v) {
    return static_cast<unsigned char>(((v + 128) - ((v + 128) >> 8)) >> 8);
}

// The bytes of a decoded picture of `width` x `height` pixels as lay_out_picture makes it, at
// most: its rows of 3 bytes a pixel with the added columns and the filler, and its header.
inline std::int64_t direct_result_bytes(std::int64_t width, std::int64_t height) {
    return 54 + height * (3 * (width + 3) + 3);
}

#endif
