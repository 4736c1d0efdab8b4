// PNG photos decoded with libpng directly (see decode_direct.h).
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "picture/decode_direct.h"
#include "picture/layout.h"

namespace {

// What read_png() reads and what it leaves for its caller to release.
struct PngJob {
    int fd;
    std::int64_t at;  // where the next read begins
    std::jmp_buf escape;
    bool warned;
    png_structp png;
    png_infop info;
    unsigned char* rows;  // the working rows (the whole picture when interlaced); std::free it
};

void on_error(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngJob*>(png_get_error_ptr(png))->escape, 1);
}

void on_warning(png_structp png, png_const_charp) {
    static_cast<PngJob*>(png_get_error_ptr(png))->warned = true;
}

void on_read(png_structp png, png_bytep data, png_size_t length) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            pread(job->fd, data + done, length - done, static_cast<off_t>(job->at));
        if (got <= 0) png_error(png, "the file ends early");
        done += static_cast<std::size_t>(got);
        job->at += got;
    }
}

// Whether `key` is a text chunk's keyword the library reads as the picture's orientation or as
// a raw profile (from which it may take one), in any letter case: those pictures go its way.
bool turns_picture(const char* key) {
    const std::size_t n = std::strlen(key);
    for (std::size_t i = 0; i + 11 <= n; ++i) {
        if (strncasecmp(key + i, "orientation", 11) == 0) return true;
    }
    return strncasecmp(key, "raw profile type", 16) == 0;
}

// Whether the file gamma is one the library takes for linear light, whose colours it then
// converts to sRGB (from above 0.75; from 0.7 here, to leave it a margin): those pictures go its
// way.
bool linear_gamma(png_structp png, png_infop info) {
    png_fixed_point gamma = 0;
    return png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma >= 70000;
}

bool text_turns_picture(png_structp png, png_infop info) {
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        if (text[i].key != nullptr && turns_picture(text[i].key)) return true;
    }
    return false;
}

// Row `y` (top-down) of the decoded samples, `channels` of `depth` bits a pixel, as B, G, R bytes
// into `picture`.
void put_row(const unsigned char* from, std::int64_t width, int channels, int depth,
             std::int64_t y, DecodedPicture* picture) {
    unsigned char* to = picture_pixel(picture, 0, picture->height - 1 - y);
    if (depth == 8) {
        for (std::int64_t x = 0; x < width; ++x, from += channels, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
        return;
    }
    for (std::int64_t x = 0; x < width; ++x, from += 2 * channels, to += 3) {
        to[0] = byte_of_sample(std::uint32_t{from[4]} << 8 | from[5]);
        to[1] = byte_of_sample(std::uint32_t{from[2]} << 8 | from[3]);
        to[2] = byte_of_sample(std::uint32_t{from[0]} << 8 | from[1]);
    }
}

// The decode proper. The only function with libpng's setjmp: it holds no object with a
// destructor, and everything it allocates is in `job` or in libpng's own structures.
DecodeStatus read_png(PngJob* job, DirectBudget* budget, DecodedPicture* picture) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
    if (job->png == nullptr) return kDecodeNoMemory;
    job->info = png_create_info_struct(job->png);
    if (job->info == nullptr) return kDecodeNoMemory;
    if (setjmp(job->escape) != 0) return kDecodeNotSupported;
    png_set_read_fn(job->png, job, on_read);
    png_read_info(job->png, job->info);
    const std::int64_t width = png_get_image_width(job->png, job->info);
    const std::int64_t height = png_get_image_height(job->png, job->info);
    const int type = png_get_color_type(job->png, job->info);
    if (job->warned || width > budget->max_width || height > budget->max_height ||
        text_turns_picture(job->png, job->info) || linear_gamma(job->png, job->info)) {
        return kDecodeNotSupported;
    }
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_expand_gray_1_2_4_to_8(job->png);
        png_set_gray_to_rgb(job->png);
    }
    const int passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    const int channels = png_get_channels(job->png, job->info);
    const int depth = png_get_bit_depth(job->png, job->info);
    const std::size_t row_bytes = png_get_rowbytes(job->png, job->info);
    if (channels < 3 || (depth != 8 && depth != 16)) return kDecodeNotSupported;
    const std::int64_t held = passes > 1 ? height : 1;
    const std::int64_t working = held * static_cast<std::int64_t>(row_bytes);
    if (!budget->take(budget->context, direct_result_bytes(width, height) + working)) {
        return kDecodeStopped;
    }
    const DecodeStatus laid = reserve_picture(width, height, picture);
    if (laid != kDecoded) return laid;
    job->rows = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(working)));
    if (job->rows == nullptr) return kDecodeNoMemory;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int64_t y = 0; y < height; ++y) {
            unsigned char* row = job->rows + (held > 1 ? y * static_cast<std::int64_t>(row_bytes)
                                                       : 0);
            png_read_row(job->png, row, nullptr);
            if (passes == 1) put_row(row, width, channels, depth, y, picture);
        }
    }
    png_read_end(job->png, job->info);
    if (job->warned || text_turns_picture(job->png, job->info)) return kDecodeNotSupported;
    if (passes > 1) {
        for (std::int64_t y = 0; y < height; ++y) {
            put_row(job->rows + y * static_cast<std::int64_t>(row_bytes), width, channels, depth,
                    y, picture);
        }
    }
    blacken_filler(picture, width);
    return kDecoded;
}

// Whether every chunk the file begins holds fits in the rest of the file, up to its end chunk
// or the file's end. libpng allocates a text chunk's buffer at its declared length, and clears
// it, before it reads the chunk: a few hundred bytes declaring a chunk of 2 GiB would cost
// that much memory before the read found the file short. Such a file is cut short, which
// libpng would report; it is left to the library's path.
bool chunks_fit(int fd) {
    struct stat about;
    if (fstat(fd, &about) != 0) return false;
    const std::int64_t size = about.st_size;
    std::int64_t at = 8;  // after the signature
    unsigned char head[8];
    while (pread(fd, head, sizeof head, static_cast<off_t>(at)) ==
           static_cast<ssize_t>(sizeof head)) {
        const std::int64_t length = std::int64_t{head[0]} << 24 | std::int64_t{head[1]} << 16 |
                                    std::int64_t{head[2]} << 8 | head[3];
        if (length > size - at - 12) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return true;
}

}  // namespace

DecodeStatus decode_png(int fd, DirectBudget* budget, DecodedPicture* picture) {
    if (!chunks_fit(fd)) return kDecodeNotSupported;
    PngJob job;
    job.fd = fd;
    job.at = 0;
    job.warned = false;
    job.png = nullptr;
    job.info = nullptr;
    job.rows = nullptr;
    const DecodeStatus status = read_png(&job, budget, picture);
    if (job.png != nullptr) png_destroy_read_struct(&job.png, &job.info, nullptr);
    std::free(job.rows);
    return status;
}
