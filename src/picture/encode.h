// The pixel path's picture written as a JPEG or a PNG instead of a 24-bit BMP, for tavlok-batch's
// --format jpeg|png and for the photos that cannot be written back in their own format (a GIF, a
// HEIC): the decoded picture (decode.h, the logo already blended in) encoded by the format's own
// library (encode_jpeg.cpp with libjpeg, encode_png.cpp with libpng), with the EXIF block and
// the ICC profile of the photo it was decoded from copied into it (photo_metadata.h). Where the
// decode stood the picture as its orientation says (a JPEG, a HEIF file), the copied EXIF
// block's orientation says 1, so that the result shows as the photo did. Nothing here prints; it may run on several
// threads at once. In tavlok-batch these calls go through the decoding module's table.
#ifndef TAVLOK_PICTURE_ENCODE_H
#define TAVLOK_PICTURE_ENCODE_H

#include <cstddef>
#include <cstdint>

#include "picture/decode.h"

enum EncodeFormat {
    kEncodeJpeg = 0,
    kEncodePng,
    kEncodeFormatCount,  // the number of formats, which decode_module.h's shape takes
};

enum EncodeStatus {
    kEncoded = 0,
    kEncodeNotSupported,  // a build without the format's library
    kEncodeNoMemory,
    kEncodeWriteFailed,   // the output descriptor refused a write (the report's write_error)
    kEncodeFailed,        // the library refused the picture (its sides over the format's)
};

// The quality of a JPEG result when none is asked for (--quality).
constexpr std::int32_t kDefaultJpegQuality = 90;

// What the batch's line says of an encoded result.
struct EncodeReport {
    int write_error;         // errno of the failed write, for kEncodeWriteFailed
    bool exif_copied;        // the photo's EXIF block is in the result
    bool icc_copied;         // the photo's ICC profile is in the result
    std::int32_t quality;    // the JPEG quality written at; -1 for a PNG
};

// Encodes the first width - added_columns columns of `picture` (a 24-bit file as decode.h gives
// it) in `format` into `out_fd` (at its position, empty). JPEG: at `quality` (1..100; 0 for
// kDefaultJpegQuality), every channel at full resolution (4:4:4), Huffman tables optimised. PNG:
// 8-bit RGB, deflate at zlib's default level. The EXIF block and ICC profile of the photo open
// as `photo_fd` (any format photo_metadata.h reads; -1: none) go with it: APP1 and APP2 markers
// in a JPEG, eXIf and iCCP chunks in a PNG.
EncodeStatus encode_picture(EncodeFormat format, const DecodedPicture& picture, int photo_fd,
                            std::int32_t quality, int out_fd, EncodeReport* report);

// The ICC profile that encode_picture copies into a result from the photo open as `photo_fd`,
// read as it reads it: malloc'd into *profile, *size bytes (nullptr and 0 where there is none);
// the caller frees it with std::free. False when no memory was left for it.
bool read_copied_profile(int photo_fd, unsigned char** profile, std::size_t* size);

// Whether this build encodes `format`.
bool encoder_built(EncodeFormat format);

// The writers of each format (encode_jpeg.cpp, encode_png.cpp), as encode_picture calls them
// with the photo's metadata read (its orientation set to 1 where the decode applied it) and the
// report cleared.
struct PhotoMetadata;
EncodeStatus write_jpeg(const DecodedPicture& picture, const PhotoMetadata& metadata,
                        std::int32_t quality, int out_fd, EncodeReport* report);
EncodeStatus write_png(const DecodedPicture& picture, const PhotoMetadata& metadata, int out_fd,
                       EncodeReport* report);

#endif
