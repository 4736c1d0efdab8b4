// The JPEG helpers that decode_jpeg.cpp and mark_jpeg.cpp share (see jpeg_shared.h).
#include "picture/jpeg_shared.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <libexif/exif-data.h>

#include "picture/mark.h"

namespace {

// Files above this are left to another path (libjpeg's memory source takes an unsigned long
// length, 32 bits on some targets).
const std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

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

}  // namespace

bool jpeg_file_size(int fd, std::int64_t* size) { return photo_file_size(fd, kMaxFileBytes, size); }

unsigned char* read_jpeg_file(int fd, std::int64_t* size) {
    return read_photo_file(fd, kMaxFileBytes, size);
}

jpeg_error_mgr* use_jpeg_errors(JpegErrors* errors) {
    jpeg_error_mgr* manager = jpeg_std_error(&errors->manager);
    manager->error_exit = on_error;
    manager->emit_message = on_message;
    manager->output_message = on_output;
    errors->warned = false;
    errors->header_read = false;
    errors->damage = kDecoded;
    return manager;
}

DecodeStatus jpeg_failure(const JpegErrors* errors) {
    if (errors->damage != kDecoded) return errors->damage;
    if (!errors->header_read) return kDecodeNotSupported;
    return errors->manager.msg_code == JERR_OUT_OF_MEMORY ? kDecodeNoMemory : kDecodeDamaged;
}

void read_photo_header(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                       const unsigned char* file, std::int64_t size) {
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, file, static_cast<unsigned long>(size));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    errors->header_read = true;
}

// ImageMagick reads the orientation as below: its verdict is the one whose pixels --convert gives.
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

bool plain_jpeg(const jpeg_decompress_struct* cinfo) {
    return cinfo->data_precision == 8 &&
           ((cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3) ||
            (cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1));
}

// ImageMagick's defaults, found by comparing its decodes with libjpeg's of each setting.
void use_photo_decoding(jpeg_decompress_struct* cinfo) {
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->out_color_space = JCS_EXT_BGR;
}
