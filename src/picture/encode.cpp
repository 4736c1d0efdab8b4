// encode.h: the photo's metadata read and set upright, then the format's writer.
#include "picture/encode.h"

#include <unistd.h>

#include "picture/heif.h"
#include "picture/photo_metadata.h"

namespace {

// The photo's metadata, from a HEIF file by libheif, from any other by its containers.
bool metadata_of(int photo_fd, PhotoMetadata* metadata) {
    unsigned char head[16];
    // pread leaves the descriptor's position alone. A file shorter than 16 bytes, or a photo_fd of
    // -1, goes to read_photo_metadata.
    const bool heif = photo_fd >= 0 && pread(photo_fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      heif_header(head, sizeof head);
    return heif ? read_heif_metadata(photo_fd, metadata) : read_photo_metadata(photo_fd, metadata);
}

}  // namespace

EncodeStatus encode_picture(EncodeFormat format, const DecodedPicture& picture, int photo_fd,
                            std::int32_t quality, int out_fd, EncodeReport* report) {
    *report = EncodeReport{0, false, false, -1};
    if (!encoder_built(format)) return kEncodeNotSupported;
    PhotoMetadata metadata;
    if (!metadata_of(photo_fd, &metadata)) return kEncodeNoMemory;
    // Only a decode that turned the pixels may reset the tag; otherwise viewers still need it to
    // show the picture upright.
    if (metadata.exif != nullptr && metadata.turned) reset_exif_orientation(metadata.exif, metadata.exif_size);
    // A quality of 0 or less becomes 90. encoder_built has already refused everything but JPEG and
    // PNG, so the other branch is PNG.
    const EncodeStatus status =
        format == kEncodeJpeg
            ? write_jpeg(picture, metadata, quality > 0 ? quality : kDefaultJpegQuality, out_fd,
                         report)
            : write_png(picture, metadata, out_fd, report);
    release_photo_metadata(&metadata);
    return status;
}

bool read_copied_profile(int photo_fd, unsigned char** profile, std::size_t* size) {
    *profile = nullptr;
    *size = 0;
    PhotoMetadata metadata;
    if (!metadata_of(photo_fd, &metadata)) return false;
    *profile = metadata.icc;
    *size = metadata.icc_size;
    // The profile now belongs to the caller; clearing the field keeps release_photo_metadata from
    // freeing it, while the rest is still released.
    metadata.icc = nullptr;
    metadata.icc_size = 0;
    release_photo_metadata(&metadata);
    return true;
}

bool encoder_built(EncodeFormat format) {
    switch (format) {
#ifdef TAVLOK_ENCODE_JPEG
        case kEncodeJpeg: return true;
#endif
#ifdef TAVLOK_ENCODE_PNG
        case kEncodePng: return true;
#endif
        // Also catches a format whose case was not compiled in, and kEncodeFormatCount.
        default: return false;
    }
}

#ifndef TAVLOK_ENCODE_JPEG
EncodeStatus write_jpeg(const DecodedPicture&, const PhotoMetadata&, std::int32_t, int,
                        EncodeReport*) {
    return kEncodeNotSupported;
}
#endif

#ifndef TAVLOK_ENCODE_PNG
EncodeStatus write_png(const DecodedPicture&, const PhotoMetadata&, int, EncodeReport*) {
    return kEncodeNotSupported;
}
#endif
