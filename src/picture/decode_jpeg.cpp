// JPEG photos decoded with libjpeg and their orientation read with libexif (see decode_jpeg.h).
#include "picture/decode_jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

#include "picture/layout.h"

namespace {

// Files above this are left to the MagickWand path (libjpeg's memory source takes an unsigned
// long length, 32 bits on some targets).
const std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

// The whole file open as `fd` in memory (std::free it); nullptr when it is not a regular file
// of 1 byte to kMaxFileBytes, or it cannot be read whole.
unsigned char* read_whole(int fd, std::int64_t* size) {
    struct stat about;
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) || about.st_size <= 0 ||
        about.st_size > kMaxFileBytes) {
        return nullptr;
    }
    *size = about.st_size;
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(*size)));
    if (bytes == nullptr) return nullptr;
    std::int64_t done = 0;
    while (done < *size) {
        const ssize_t got = pread(fd, bytes + done, static_cast<std::size_t>(*size - done), done);
        if (got <= 0) {
            std::free(bytes);
            return nullptr;
        }
        done += got;
    }
    return bytes;
}

// The orientation ImageMagick applies, 1..8, from the APP1 markers kept by libjpeg; 1 without
// an EXIF block; 0 (leave the file to the MagickWand path) when it is not plain: more than one
// EXIF block (ImageMagick takes any APP1 whose first 4 bytes are "exif" in any case), one libexif
// reads no first directory from, a tag that is not one SHORT of 1..8, or directories that give
// different orientations.
int exif_orientation(jpeg_saved_marker_ptr marker) {
    jpeg_saved_marker_ptr exif = nullptr;
    for (; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 4) continue;
        const unsigned char* d = marker->data;
        if ((d[0] | 0x20) != 'e' || (d[1] | 0x20) != 'x' || (d[2] | 0x20) != 'i' ||
            (d[3] | 0x20) != 'f') {
            continue;
        }
        if (exif != nullptr) return 0;
        exif = marker;
    }
    if (exif == nullptr) return 1;
    if (exif->data_length < 6 || std::memcmp(exif->data, "Exif\0\0", 6) != 0) return 0;
    ExifData* data = exif_data_new();
    if (data == nullptr) return 0;
    // As the file has it: libexif's default would add missing tags and mend odd ones.
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(data, exif->data, exif->data_length);
    int orientation = data->ifd[EXIF_IFD_0] != nullptr && data->ifd[EXIF_IFD_0]->count > 0 ? -1 : 0;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    for (int ifd = 0; ifd < EXIF_IFD_COUNT && orientation != 0; ++ifd) {
        ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], EXIF_TAG_ORIENTATION);
        if (entry == nullptr) continue;
        const int value = entry->format == EXIF_FORMAT_SHORT && entry->components == 1 &&
                                  entry->size >= 2
                              ? exif_get_short(entry->data, order)
                              : 0;
        if (value < 1 || value > 8 || (orientation > 0 && value != orientation)) {
            orientation = 0;
        } else if (ifd != EXIF_IFD_0 && orientation < 0) {
            orientation = 0;  // only in a later directory: not known which ImageMagick reads
        } else {
            orientation = value;
        }
    }
    exif_data_unref(data);
    return orientation < 0 ? 1 : orientation;
}

// Where source pixel (0, y) of a `width` x `height` picture lands in `picture` under
// `orientation`, and the step in bytes to source pixel (x + 1, y): the picture turned as
// MagickAutoOrientImage turns it (2 mirrored, 3 half a turn, 4 upside down, 5 transposed, 6 a
// quarter turn clockwise, 7 transversed, 8 a quarter turn anticlockwise), rows bottom-up.
void placement(const DecodedPicture* picture, int orientation, std::int64_t width,
               std::int64_t height, std::int64_t y, unsigned char** start, std::ptrdiff_t* step) {
    const std::int64_t rows = picture->height;  // of the turned picture
    const std::ptrdiff_t stride = 3 * std::ptrdiff_t{picture->width} + picture->row_padding;
    std::int64_t dx = 0;  // top-down column and row of the turned picture
    std::int64_t dy = 0;
    switch (orientation) {
        case 2: dx = width - 1; dy = y; *step = -3; break;
        case 3: dx = width - 1; dy = height - 1 - y; *step = -3; break;
        case 4: dx = 0; dy = height - 1 - y; *step = 3; break;
        case 5: dx = y; dy = 0; *step = -stride; break;
        case 6: dx = height - 1 - y; dy = 0; *step = -stride; break;
        case 7: dx = height - 1 - y; dy = width - 1; *step = stride; break;
        case 8: dx = y; dy = width - 1; *step = stride; break;
        default: dx = 0; dy = y; *step = 3; break;
    }
    *start = picture_pixel(picture, dx, rows - 1 - dy);
}

// libjpeg's errors, and its warnings that the data is cut short or corrupt, leave decompress()
// by longjmp: at the first such warning, before libjpeg fills in the rest of the picture (grey)
// and before the rows of the result still to come are written to. Its other warnings (an
// unknown JFIF revision, an Adobe transform code, a bad ICC profile marker) say nothing of the
// pixels and are noted. Nothing is printed.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is one to this
    std::jmp_buf escape;
    bool warned;             // a warning of the harmless kind came
    bool header_read;        // an error from here on is one of the data
    DecodeStatus damage;     // kDecodeCutShort or kDecodeDamaged once a warning of damage came
};

// What libjpeg's warning `code` says of the file: kDecodeCutShort, kDecodeDamaged, or kDecoded
// for a warning that says nothing of its picture's data.
DecodeStatus warning_damage(int code) {
    switch (code) {
        case JWRN_JPEG_EOF: return kDecodeCutShort;
        case JWRN_HIT_MARKER:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION: return kDecodeDamaged;
        default: return kDecoded;
    }
}

void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->escape, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->damage = warning_damage(errors->manager.msg_code);
    if (errors->damage != kDecoded) std::longjmp(errors->escape, 1);
    errors->warned = true;
}

void on_output(j_common_ptr cinfo) { (void)cinfo; }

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
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.manager.emit_message = on_message;
    errors.manager.output_message = on_output;
    errors.warned = false;
    errors.header_read = false;
    errors.damage = kDecoded;
    if (setjmp(errors.escape) != 0) {
        const int code = errors.manager.msg_code;
        jpeg_destroy_decompress(&cinfo);
        if (errors.damage != kDecoded) return errors.damage;
        // An error of the header: the library gives its verdict in its words. One of the data
        // would leave the library a picture part decoded.
        if (!errors.header_read) return kDecodeNotSupported;
        return code == JERR_OUT_OF_MEMORY ? kDecodeNoMemory : kDecodeDamaged;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->file, static_cast<unsigned long>(job->file_size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    errors.header_read = true;
    const bool plain = cinfo.data_precision == 8 &&
                       ((cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3) ||
                        (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1));
    const int orientation = plain ? exif_orientation(cinfo.marker_list) : 0;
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
    // ImageMagick's defaults, found by comparing its decodes with libjpeg's of each setting.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = JCS_EXT_BGR;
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
        placement(job->picture, orientation, width, height, y, &start, &step);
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
    unsigned char* file = read_whole(fd, &size);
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
