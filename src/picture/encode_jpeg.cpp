// write_jpeg (encode.h) with libjpeg: the 24-bit file's rows top-down as B, G, R samples, into a
// destination that writes to the descriptor 64 KiB at a time; libjpeg's errors leave by longjmp.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "picture/encode.h"
#include "picture/layout.h"
#include "picture/mark.h"
#include "picture/photo_metadata.h"

namespace {

const std::size_t kOutputStep = std::size_t{64} << 10;

// The longest EXIF block an APP1 marker holds after its "Exif\0\0".
const std::size_t kMaxExifInApp1 = 65533 - 6;

struct JpegWrite {
    jpeg_destination_mgr destination;  // first, so that libjpeg's pointer to it is one to this
    jpeg_error_mgr errors;
    std::jmp_buf escape;
    int fd;
    int write_error;  // the errno of a failed write, 0 for an error of libjpeg's own
    bool no_memory;
    unsigned char buffer[kOutputStep];
};

JpegWrite* job_of(j_compress_ptr cinfo) { return reinterpret_cast<JpegWrite*>(cinfo->dest); }

void start_destination(j_compress_ptr cinfo) {
    JpegWrite* job = job_of(cinfo);
    job->destination.next_output_byte = job->buffer;
    job->destination.free_in_buffer = kOutputStep;
}

boolean empty_buffer(j_compress_ptr cinfo) {
    JpegWrite* job = job_of(cinfo);
    if (!write_all(job->fd, job->buffer, kOutputStep, &job->write_error)) {
        std::longjmp(job->escape, 1);
    }
    start_destination(cinfo);
    return TRUE;
}

void finish_destination(j_compress_ptr cinfo) {
    JpegWrite* job = job_of(cinfo);
    const std::size_t filled = kOutputStep - job->destination.free_in_buffer;
    if (filled > 0 && !write_all(job->fd, job->buffer, filled, &job->write_error)) {
        std::longjmp(job->escape, 1);
    }
}

void on_error(j_common_ptr cinfo) {
    auto* job = static_cast<JpegWrite*>(cinfo->client_data);
    job->no_memory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(job->escape, 1);
}

void on_message(j_common_ptr) {}

// Everything with the setjmp in force, from the creation of `cinfo` on (its `err` and
// `client_data` set, its `mem` null); the caller destroys it.
EncodeStatus compress(jpeg_compress_struct* cinfo, JpegWrite* job, const DecodedPicture& picture,
                      const PhotoMetadata& metadata, std::int32_t quality, EncodeReport* report) {
    if (setjmp(job->escape) != 0) {
        if (job->write_error != 0) {
            report->write_error = job->write_error;
            return kEncodeWriteFailed;
        }
        return job->no_memory ? kEncodeNoMemory : kEncodeFailed;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = &job->destination;
    const std::int32_t width = picture.width - picture.added_columns;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(picture.height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // Every channel at full resolution: a logo's coloured edges stay sharp.
    for (int c = 0; c < cinfo->num_components; ++c) {
        cinfo->comp_info[c].h_samp_factor = 1;
        cinfo->comp_info[c].v_samp_factor = 1;
    }
    cinfo->optimize_coding = TRUE;
    cinfo->dct_method = JDCT_ISLOW;
    jpeg_start_compress(cinfo, TRUE);
    if (metadata.exif != nullptr && metadata.exif_size <= kMaxExifInApp1) {
        jpeg_write_m_header(cinfo, JPEG_APP0 + 1,
                            static_cast<unsigned>(6 + metadata.exif_size));
        for (const char c : {'E', 'x', 'i', 'f', '\0', '\0'}) {
            jpeg_write_m_byte(cinfo, static_cast<unsigned char>(c));
        }
        for (std::size_t i = 0; i < metadata.exif_size; ++i) {
            jpeg_write_m_byte(cinfo, metadata.exif[i]);
        }
        report->exif_copied = true;
    }
    if (metadata.icc != nullptr) {
        jpeg_write_icc_profile(cinfo, metadata.icc, static_cast<unsigned>(metadata.icc_size));
        report->icc_copied = true;
    }
    while (cinfo->next_scanline < cinfo->image_height) {
        const std::int64_t top_down = cinfo->next_scanline;
        JSAMPROW row = picture_pixel(&picture, 0, picture.height - 1 - top_down);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    report->quality = quality;
    return kEncoded;
}

}  // namespace

EncodeStatus write_jpeg(const DecodedPicture& picture, const PhotoMetadata& metadata,
                        std::int32_t quality, int out_fd, EncodeReport* report) {
    // Over libjpeg's own sides the picture cannot be a JPEG.
    if (picture.width - picture.added_columns > JPEG_MAX_DIMENSION ||
        picture.height > JPEG_MAX_DIMENSION) {
        return kEncodeFailed;
    }
    auto* job = static_cast<JpegWrite*>(std::malloc(sizeof(JpegWrite)));
    if (job == nullptr) return kEncodeNoMemory;
    job->fd = out_fd;
    job->write_error = 0;
    job->no_memory = false;
    job->destination.init_destination = start_destination;
    job->destination.empty_output_buffer = empty_buffer;
    job->destination.term_destination = finish_destination;
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&job->errors);
    cinfo.client_data = job;
    cinfo.mem = nullptr;
    job->errors.error_exit = on_error;
    job->errors.output_message = on_message;
    const EncodeStatus status = compress(&cinfo, job, picture, metadata, quality, report);
    jpeg_destroy_compress(&cinfo);
    std::free(job);
    return status;
}
