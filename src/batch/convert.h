// A photo that tavlok does not take as it is, marked as tavlok marks the classic 24-bit BMP of the
// same picture: what tavlok-batch --convert takes, what its result is named, and the writing of
// a decoded picture (decode.h) with the logo blended in.
//
// --convert takes exactly the files whose tavlok-check fix is a conversion by ImageMagick's
// convert, the library's own command (fix_converts in check.h): other BMP encodings, JPEG, PNG,
// TIFF, WebP and GIF files that are whole. Nothing here opens, closes or prints.
#ifndef TAVLOK_BATCH_CONVERT_H
#define TAVLOK_BATCH_CONVERT_H

#include <string>

#include "batch/stream.h"
#include "picture/decode.h"

// The name of the result of `base` under --convert: a picture extension (.jpg .jpeg .png .tif
// .tiff .webp .gif, any letter case) replaced by .bmp; every other name as it is.
std::string converted_name(const std::string& base);

// The name of a result of `base` written as another format, whose file ending is `extension`
// (".png", ".jpg"): its picture extension (any of converted_name's, or .bmp) replaced by
// `extension`, unless it names that format already (`same`, ".jpeg" for ".jpg": then the
// name is kept in its own letter case); every other name as it is.
std::string renamed_picture(const std::string& base, const char* extension, const char* same);

// Blends the laid logo into the decoded picture in place (laid on the picture as decoded, which
// the decoder has turned as its file asks, black columns included), with the kernels tavlok
// blends a 24-bit main image with. The picture's buffer is the caller's; the logo's is only read.
void blend_converted(DecodedPicture* picture, const LaidLogo& laid);

// blend_converted, then the whole file written to `out_fd` (at its position, empty).
StreamStatus write_converted(DecodedPicture* picture, const LaidLogo& laid, int out_fd,
                             const StreamShared& shared, int* error);

#endif
