// write_png (encode.h) with libpng: 8-bit RGB, not interlaced, the 24-bit file's rows top-down as
// libpng takes B, G, R samples (png_set_bgr), written to the descriptor through libpng's write
// callback; libpng's errors leave by longjmp.
#include <csetjmp>
#include <cstdlib>

#include <png.h>

#include "picture/encode.h"
#include "picture/layout.h"
#include "picture/mark.h"
#include "picture/photo_metadata.h"

namespace {

struct PngWrite {
    std::jmp_buf escape;
    int fd;
    int write_error;  // the errno of a failed write, 0 for an error of libpng's own
};

void on_error(png_structp png, png_const_charp) {
    auto* job = static_cast<PngWrite*>(png_get_error_ptr(png));
    std::longjmp(job->escape, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep bytes, png_size_t count) {
    auto* job = static_cast<PngWrite*>(png_get_io_ptr(png));
    if (!write_all(job->fd, bytes, count, &job->write_error)) png_error(png, "write failed");
}

void on_flush(png_structp) {}

// Everything with libpng's setjmp in force; the caller made and destroys `png` and `info`.
EncodeStatus compress(png_structp png, png_infop info, PngWrite* job,
                      const DecodedPicture& picture, const PhotoMetadata& metadata,
                      EncodeReport* report) {
    if (setjmp(job->escape) != 0) {
        if (job->write_error == 0) return kEncodeFailed;
        report->write_error = job->write_error;
        return kEncodeWriteFailed;
    }
    png_set_write_fn(png, job, on_write, on_flush);
    const std::int32_t width = picture.width - picture.added_columns;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (metadata.icc != nullptr && metadata.icc_size <= 0x7FFFFFFF) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc,
                     static_cast<png_uint_32>(metadata.icc_size));
        report->icc_copied = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    }
    if (metadata.exif != nullptr && metadata.exif_size <= 0x7FFFFFFF) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif_size), metadata.exif);
        report->exif_copied = png_get_valid(png, info, PNG_INFO_eXIf) != 0;
    }
    png_write_info(png, info);
    png_set_bgr(png);
    for (std::int32_t row = 0; row < picture.height; ++row) {
        png_write_row(png, picture_pixel(&picture, 0, picture.height - 1 - row));
    }
    png_write_end(png, nullptr);
    return kEncoded;
}

}  // namespace

EncodeStatus write_png(const DecodedPicture& picture, const PhotoMetadata& metadata, int out_fd,
                       EncodeReport* report) {
    PngWrite job;
    job.fd = out_fd;
    job.write_error = 0;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    if (png == nullptr) return kEncodeNoMemory;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return kEncodeNoMemory;
    }
    // A profile libpng finds wrong (its length or header) is left out, not a failure.
    png_set_benign_errors(png, 1);
    const EncodeStatus status = compress(png, info, &job, picture, metadata, report);
    png_destroy_write_struct(&png, &info);
    return status;
}
