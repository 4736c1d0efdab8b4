// JPEG photos decoded with libjpeg directly, for the common kinds (8-bit YCbCr, RGB or grey,
// baseline or progressive, any sampling), outside ImageMagick's pixel cache and its memory cap,
// pixel for pixel as ImageMagick's JPEG coder decodes them by default: the accurate integer
// inverse DCT, smooth (fancy) upsampling, libjpeg's own colour conversion, the same library. The
// EXIF orientation tag of the first image directory (read with libexif) is applied as
// MagickAutoOrientImage applies it. Anything else is left to the MagickWand path: CMYK and YCCK,
// other precisions, a file libjpeg warns about harmlessly or whose header it fails on
// (ImageMagick then gives its verdict in its words), an orientation that is not one plain 1..8
// of that directory, a picture over the library's width or height limit.
//
// A file cut short or corrupt is refused here on either path, at libjpeg's first warning of it
// (premature end of the file, of a data segment; extraneous bytes; a bad code; a marker out of
// place) or its first error in the data: ImageMagick's coder would decode such a file with its
// missing part grey and report nothing. So a file left to the MagickWand path is first read
// through by libjpeg a row at a time (its memory then: one row and, for a progressive file, the
// coefficients, 2 bytes a sample).
#ifndef TAVLOK_PICTURE_DECODE_JPEG_H
#define TAVLOK_PICTURE_DECODE_JPEG_H

#include <cstdint>

#include "picture/decode.h"

// Decodes the JPEG file open as `fd` into `picture` (as decode.h describes it; no alpha).
// kDecodeNotSupported: not one of the kinds above, to be decoded by the MagickWand path;
// kDecodeCutShort, kDecodeDamaged, kDecodeTooLarge and kDecodeNoMemory as decode_picture gives
// them.
DecodeStatus decode_jpeg(int fd, std::int64_t max_width, std::int64_t max_height,
                         DecodedPicture* picture);

#endif
