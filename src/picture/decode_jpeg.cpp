// JPEG photos decoded with libjpeg and their orientation read with libexif (see decode_jpeg.h).
#include "picture/decode_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "picture/jpeg_shared.h"
#include "picture/layout.h"

namespace {

// What decompress() reads and what it leaves for its caller to release.
struct JpegJob {
    const unsigned char* file;
    std::int64_t file_size;
    std::int64_t max_width;
    std::int64_t max_height;
    DecodedPicture* picture;  // its buffer, once allocated, is released by the caller on failure
    unsigned char* row;       // one source row for a turned picture or a check; std::free it
};

// For a file left to the MagickWand path, whose JPEG coder keeps libjpeg's warnings to itself:
// libjpeg reads the whole file a row at a time into one row, so that a file cut short or
// corrupt is refused here. kDecodeNotSupported when it is whole (the library then decodes it).
// Called from decompress() with its setjmp in force.
DecodeStatus read_through(j_decompress_ptr cinfo, JpegJob* job) {
    jpeg_start_decompress(cinfo);
    const std::size_t row_bytes = static_cast<std::size_t>(cinfo->output_width) *
                                  static_cast<std::size_t>(cinfo->output_components);
    job->row = static_cast<unsigned char*>(std::malloc(row_bytes));
    if (job->row == nullptr) return kDecodeNoMemory;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW target = job->row;
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) return kDecodeDamaged;
    }
    jpeg_finish_decompress(cinfo);
    return kDecodeNotSupported;
}

// The decode proper. The only function with libjpeg's setjmp: it holds no object with a
// destructor, and everything it allocates is in `job` or in libjpeg's own pools.
DecodeStatus decompress(JpegJob* job) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = use_jpeg_errors(&errors);
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&cinfo);
        // An error of the header: the library gives its verdict in its words. One of the data
        // would leave the library a picture part decoded.
        return jpeg_failure(&errors);
    }
    read_photo_header(&cinfo, &errors, job->file, job->file_size);
    const int orientation = plain_jpeg(&cinfo) ? exif_orientation(cinfo.marker_list) : 0;
    if (cinfo.image_width > job->max_width || cinfo.image_height > job->max_height) {
        // The library refuses it, naming its limit.
        jpeg_destroy_decompress(&cinfo);
        return kDecodeNotSupported;
    }
    if (orientation == 0 || errors.warned) {
        const DecodeStatus checked = read_through(&cinfo, job);
        jpeg_destroy_decompress(&cinfo);
        return checked;
    }
    use_photo_decoding(&cinfo);
    jpeg_start_decompress(&cinfo);
    const std::int64_t width = cinfo.output_width;
    const std::int64_t height = cinfo.output_height;
    const bool turned = orientation >= 5;
    // Its pages are written as rows are decoded: a file that ends early costs little memory.
    const DecodeStatus laid = reserve_picture(turned ? height : width, turned ? width : height,
                                              job->picture);
    if (laid == kDecoded && orientation != 1) {
        job->row = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(3 * width)));
    }
    if (laid != kDecoded || (orientation != 1 && job->row == nullptr)) {
        jpeg_destroy_decompress(&cinfo);
        return laid != kDecoded ? laid : kDecodeNoMemory;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::int64_t y = cinfo.output_scanline;
        unsigned char* start = nullptr;
        std::ptrdiff_t step = 0;
        oriented_row(job->picture, orientation, width, height, y, &start, &step);
        JSAMPROW target = orientation == 1 ? start : job->row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
        if (orientation == 1) continue;
        const unsigned char* from = job->row;
        for (std::int64_t x = 0; x < width; ++x, from += 3, start += step) {
            start[0] = from[0];
            start[1] = from[1];
            start[2] = from[2];
        }
    }
    const bool whole = cinfo.output_scanline == cinfo.output_height;
    if (whole) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!whole) return kDecodeDamaged;
    blacken_filler(job->picture, turned ? height : width);
    return errors.warned ? kDecodeNotSupported : kDecoded;
}

}  // namespace

DecodeStatus decode_jpeg(int fd, std::int64_t max_width, std::int64_t max_height,
                         DecodedPicture* picture) {
    std::int64_t size = 0;
    unsigned char* file = read_jpeg_file(fd, &size);
    if (file == nullptr) return kDecodeNotSupported;
    JpegJob job{file, size, max_width, max_height, picture, nullptr};
    const DecodeStatus status = decompress(&job);
    std::free(job.row);
    std::free(file);
    if (status != kDecoded) {
        std::free(picture->data);
        *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, picture->format, 1};
    } else {
        picture->format = "JPEG";
        picture->had_alpha = false;
        picture->frames = 1;
    }
    return status;
}
