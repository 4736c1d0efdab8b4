// WebP photos marked in their own format (see mark_webp.h): the file read whole, its chunks
// walked for its RIFF layout and its key frame header, decoded into the picture that libwebp's
// encoder takes, blended there, encoded again, and put back among the photo's other chunks by
// libwebp's mux.
#include "picture/mark_webp.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "picture/logo_placement.h"

namespace {

// A RIFF size is 32 bits; above this a photo is left to another path.
const std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The RIFF layout of the file: its size against the file's, each chunk within it; and where
// the payload of its "VP8 " chunk is (nullptr for a lossless photo).
struct Layout {
    const unsigned char* vp8;
    std::size_t vp8_size;
    const unsigned char* iccp;  // the ICC profile of the first ICCP chunk, nullptr for none
    std::size_t iccp_size;
};

// What the RIFF header, the first `have` bytes of a file of `size`, says of it against the
// file's length; kMarked for a WebP whose RIFF size is the file's.
MarkStatus riff_status(const unsigned char* file, std::int64_t have, std::int64_t size) {
    if (have < 12 || std::memcmp(file, "RIFF", 4) != 0 || std::memcmp(file + 8, "WEBP", 4) != 0) {
        return kMarkNotSupported;
    }
    const std::int64_t end = 8 + std::int64_t{le32(file + 4)};
    if (end > size) return kMarkCutShort;
    if (end < size) return kMarkDamaged;
    return kMarked;
}

MarkStatus walk_chunks(const unsigned char* file, std::int64_t size, Layout* layout) {
    layout->vp8 = nullptr;
    layout->vp8_size = 0;
    layout->iccp = nullptr;
    layout->iccp_size = 0;
    const MarkStatus riff = riff_status(file, size, size);
    if (riff != kMarked) return riff;
    const std::int64_t end = size;
    std::int64_t at = 12;
    while (at < end) {
        if (end - at < 8) return kMarkDamaged;
        const std::int64_t payload = le32(file + at + 4);
        if (payload > end - at - 8) return kMarkDamaged;
        if (std::memcmp(file + at, "VP8 ", 4) == 0 && layout->vp8 == nullptr) {
            layout->vp8 = file + at + 8;
            layout->vp8_size = static_cast<std::size_t>(payload);
        }
        if (std::memcmp(file + at, "ICCP", 4) == 0 && layout->iccp == nullptr) {
            layout->iccp = file + at + 8;
            layout->iccp_size = static_cast<std::size_t>(payload);
        }
        at += 8 + payload + (payload & 1);
    }
    return kMarked;
}

// The boolean decoder of VP8's first partition (RFC 6386, section 7), over `size` bytes; past
// them it reads zeros, as libwebp's does.
struct BoolReader {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t next;
    std::uint32_t value;
    std::uint32_t range;
    int bit_count;
};

unsigned next_byte(BoolReader* r) {
    return r->next < r->size ? r->bytes[r->next++] : 0;
}

void start_reader(BoolReader* r, const unsigned char* bytes, std::size_t size) {
    r->bytes = bytes;
    r->size = size;
    r->next = 0;
    r->value = next_byte(r) << 8;
    r->value |= next_byte(r);
    r->range = 255;
    r->bit_count = 0;
}

int read_bool(BoolReader* r) {
    const std::uint32_t split = 1 + (((r->range - 1) * 128) >> 8);
    const std::uint32_t big_split = split << 8;
    int bit = 0;
    if (r->value >= big_split) {
        bit = 1;
        r->range -= split;
        r->value -= big_split;
    } else {
        r->range = split;
    }
    while (r->range < 128) {
        r->value <<= 1;
        r->range <<= 1;
        if (++r->bit_count == 8) {
            r->bit_count = 0;
            r->value |= next_byte(r);
        }
    }
    return bit;
}

int read_literal(BoolReader* r, int bits) {
    int v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | read_bool(r);
    return v;
}

// An optional signed field: a flag, then the magnitude and its sign.
int read_optional_signed(BoolReader* r, int bits) {
    if (read_bool(r) == 0) return 0;
    const int magnitude = read_literal(r, bits);
    return read_bool(r) != 0 ? -magnitude : magnitude;
}

// What the key frame header says of the quantisers.
struct Quantisers {
    int base;        // y_ac_qi
    bool segmented;  // segmentation enabled
    int uv_dc_delta;
};

// Reads the key frame header of a VP8 payload as far as its quantiser indices (RFC 6386,
// section 19.2); false when it is not a key frame's.
bool read_quantisers(const unsigned char* vp8, std::size_t size, Quantisers* q) {
    if (size < 10) return false;
    const std::uint32_t tag = std::uint32_t{vp8[0]} | std::uint32_t{vp8[1]} << 8 |
                              std::uint32_t{vp8[2]} << 16;
    if ((tag & 1) != 0 || vp8[3] != 0x9d || vp8[4] != 0x01 || vp8[5] != 0x2a) return false;
    const std::size_t first_partition = std::min<std::size_t>(tag >> 5, size - 10);
    BoolReader r;
    start_reader(&r, vp8 + 10, first_partition);
    read_literal(&r, 2);  // colour space, clamping
    q->segmented = read_bool(&r) != 0;
    if (q->segmented) {
        const bool update_map = read_bool(&r) != 0;
        if (read_bool(&r) != 0) {  // segment data
            read_bool(&r);         // absolute or delta values
            for (int s = 0; s < 4; ++s) read_optional_signed(&r, 7);
            for (int s = 0; s < 4; ++s) read_optional_signed(&r, 6);
        }
        if (update_map) {
            for (int s = 0; s < 3; ++s) {
                if (read_bool(&r) != 0) read_literal(&r, 8);
            }
        }
    }
    read_literal(&r, 1 + 6 + 3);  // filter type, level, sharpness
    if (read_bool(&r) != 0 && read_bool(&r) != 0) {  // loop filter deltas, updated
        for (int i = 0; i < 8; ++i) read_optional_signed(&r, 6);
    }
    read_literal(&r, 2);  // partitions
    q->base = read_literal(&r, 7);
    int deltas[5];
    for (int& d : deltas) d = read_optional_signed(&r, 4);
    q->uv_dc_delta = deltas[3];  // after y1 DC, y2 DC, y2 AC
    return true;
}

// libwebp's encoder turns a quality Q (0..1) into a compression c = cbrt(2 Q / 3) below
// Q = 0.75, cbrt(2 Q - 1) above; segment s's quantiser is floor(127 (1 - c^e)), with the
// exponent e = 1 - 0.9 sns / 100 / 128 * alpha_s, sns the spatial noise shaping's strength
// (0..100) and alpha_s the segment's susceptibility (-127..127); the header's base quantiser is
// segment 0's, whose susceptibility is the lowest, -127 but for pictures whose macroblocks are
// mostly the hardest to compress; with one segment it is 0. The chroma DC delta is -4 sns / 100.
// This is that rule forward.
int base_quantiser_of(int quality, double exponent) {
    const double q = quality / 100.0;
    const double linear = q < 0.75 ? q * (2.0 / 3.0) : 2.0 * q - 1.0;
    const double c = std::pow(std::pow(linear, 1.0 / 3.0), exponent);
    return std::clamp(static_cast<int>(127.0 * (1.0 - c)), 0, 127);
}

// The strength of spatial noise shaping that gives chroma DC delta `delta`: libwebp's default
// (50) and its presets' (0 for icons and text, 25 for drawings, 80 for photos and pictures).
int noise_shaping_of(int uv_dc_delta) {
    switch (uv_dc_delta) {
        case 0: return 0;
        case -1: return 25;
        case -3: return 80;
        case -4: return 100;
        default: return 50;
    }
}

double base_exponent(bool segmented, int sns) {
    return segmented ? 1.0 + 0.9 * sns / 100.0 / 128.0 * 127.0 : 1.0;
}

// The error that the decoder's status says, and the encoder's.
MarkStatus decode_status(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK: return kMarked;
        case VP8_STATUS_OUT_OF_MEMORY: return kMarkNoMemory;
        case VP8_STATUS_NOT_ENOUGH_DATA: return kMarkCutShort;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
        case VP8_STATUS_INVALID_PARAM: return kMarkNotSupported;
        default: return kMarkDamaged;
    }
}

MarkStatus encode_status(WebPEncodingError error) {
    return error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
               ? kMarkNoMemory
               : kMarkNotSupported;
}

// Where B, G and R lie in a pixel of the encoder's ARGB picture (a 32-bit word 0xAARRGGBB a
// pixel), and the decoder's mode that writes bytes in that order.
struct PixelOrder {
    int channel[3];
    WEBP_CSP_MODE mode;
};

PixelOrder pixel_order() {
    const std::uint32_t word = 0x01020304;
    unsigned char first = 0;
    std::memcpy(&first, &word, 1);
    if (first == 0x04) return PixelOrder{{0, 1, 2}, MODE_BGRA};
    return PixelOrder{{3, 2, 1}, MODE_ARGB};
}

// The photo's decoded pixels blended with the logo where `at` lays it; the count of lit logo
// pixels over it.
std::int64_t blend_picture(const WebPPicture& picture, const Placement& at) {
    const PixelOrder order = pixel_order();
    const unsigned char* blend = at.laid.blend;
    std::int64_t blended = 0;
    for (std::int64_t y = at.y0; y < at.y1; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(picture.argb +
                                                     y * std::int64_t{picture.argb_stride});
        for (std::int64_t x = at.x0; x < at.x1; ++x) {
            const unsigned char* over = logo_pixel(at, x, y);
            if (over == nullptr) continue;
            ++blended;
            unsigned char* pixel = row + 4 * x;
            for (int k = 0; k < 3; ++k) {
                unsigned char& byte = pixel[order.channel[k]];
                byte = blend[over[k] * 256 + byte];
            }
        }
    }
    return blended;
}

// Decodes the photo into `picture` (allocated here as the encoder's ARGB picture).
MarkStatus decode_photo(const unsigned char* file, std::int64_t size, WebPPicture* picture) {
    picture->use_argb = 1;
    if (!WebPPictureAlloc(picture)) return kMarkNoMemory;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return kMarkNotSupported;
    config.output.colorspace = pixel_order().mode;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(picture->argb);
    config.output.u.RGBA.stride = 4 * picture->argb_stride;
    config.output.u.RGBA.size =
        static_cast<std::size_t>(4 * std::int64_t{picture->argb_stride} * picture->height);
    const VP8StatusCode status = WebPDecode(file, static_cast<std::size_t>(size), &config);
    WebPFreeDecBuffer(&config.output);
    return decode_status(status);
}

// How a lossy photo is encoded again: its estimated quality and noise shaping, and one
// segment when it has one.
struct LossySettings {
    int quality;
    int sns;
    int segments;
};

// Encodes the blended picture as the photo was: lossless, or lossy with `lossy`.
MarkStatus encode_picture(WebPPicture* picture, bool lossless, const LossySettings& lossy,
                          WebPMemoryWriter* writer) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return kMarkNotSupported;
    config.exact = 1;
    if (lossless) {
        config.lossless = 1;
    } else {
        config.quality = static_cast<float>(lossy.quality);
        config.sns_strength = lossy.sns;
        config.segments = lossy.segments;
        config.alpha_compression = 1;
        config.alpha_quality = 100;
    }
    if (!WebPValidateConfig(&config)) return kMarkNotSupported;
    picture->writer = WebPMemoryWrite;
    picture->custom_ptr = writer;
    if (!WebPEncode(&config, picture)) return encode_status(picture->error_code);
    return kMarked;
}

bool has_chunk(const WebPMux* mux, const char* fourcc) {
    WebPData chunk;
    return WebPMuxGetChunk(mux, fourcc, &chunk) == WEBP_MUX_OK;
}

// What libwebp's features of the first `have` bytes of a photo say of it: kMarked for a still
// lossy or lossless picture, as the marking and the header check both take it.
MarkStatus features_status(const unsigned char* file, std::int64_t have,
                           WebPBitstreamFeatures* features) {
    const MarkStatus status =
        decode_status(WebPGetFeatures(file, static_cast<std::size_t>(have), features));
    if (status != kMarked) return status;
    if (features->has_animation) return kMarkNotSupported;
    if (features->format != 1 && features->format != 2) return kMarkNotSupported;
    return kMarked;
}

// What marking a WebP of `size` bytes with these features takes: the file, the picture and
// libwebp's working memory, as measured (the constants above).
std::int64_t mark_bytes(std::int64_t size, const WebPBitstreamFeatures& features) {
    const std::int64_t pixels = std::int64_t{features.width} * features.height;
    const bool lossless = features.format == 2;
    const std::int64_t per_pixel =
        4 + (lossless ? kWebpLosslessBytesPerPixel
                      : kWebpLossyBytesPerPixel + (features.has_alpha ? kWebpAlphaBytesPerPixel : 0));
    return 3 * size + pixels * per_pixel;
}

// What mark_webp finds wrong in the whole photo `file` of `size` bytes before it weighs its
// memory, in its order: its RIFF size and chunks, a lossy picture's image chunk and the
// quantisers of its key frame; kMarked when nothing.
MarkStatus body_status(const unsigned char* file, std::int64_t size,
                       const WebPBitstreamFeatures& features) {
    Layout layout;
    const MarkStatus status = walk_chunks(file, size, &layout);
    if (status != kMarked || features.format != 1) return status;
    Quantisers q;
    if (layout.vp8 == nullptr || !read_quantisers(layout.vp8, layout.vp8_size, &q)) {
        return kMarkDamaged;
    }
    return kMarked;
}

// How much of a photo the header check reads first, doubled as long as libwebp needs more.
const std::int64_t kHeaderBytes = std::int64_t{64} << 10;

// The whole marking, the result in *result (WebPDataClear it).
MarkStatus mark(int photo_fd, const LogoLayout& logo_layout, std::int64_t max_bytes,
                WebPData* result, WebpMarkReport* report) {
    std::int64_t size = 0;
    unsigned char* file = read_photo_file(photo_fd, kMaxFileBytes, &size);
    if (file == nullptr) return kMarkNotSupported;
    Layout layout;
    MarkStatus status = walk_chunks(file, size, &layout);
    // An animation goes the pixel path whatever its length says (some writers leave bytes after
    // an animation's RIFF size), as the header check sends it.
    WebPBitstreamFeatures features;
    const MarkStatus still = features_status(file, size, &features);
    if (still == kMarkNotSupported || status == kMarked) status = still;
    if (status != kMarked) {
        std::free(file);
        return status;
    }
    report->width = features.width;
    report->height = features.height;
    report->lossless = features.format == 2;
    if (features.format == 1 && layout.vp8 == nullptr) status = kMarkDamaged;
    if (status != kMarked) {
        std::free(file);
        return status;
    }
    report->alpha = features.has_alpha != 0;
    LossySettings lossy{0, 0, 4};
    if (!report->lossless) {
        Quantisers q;
        if (!read_quantisers(layout.vp8, layout.vp8_size, &q)) {
            std::free(file);
            return kMarkDamaged;
        }
        report->base_quantiser = q.base;
        report->quality = estimate_webp_quality(q.base, q.segmented, q.uv_dc_delta);
        lossy.quality = report->quality;
        lossy.sns = noise_shaping_of(q.uv_dc_delta);
        lossy.segments = q.segmented ? 4 : 1;
    }
    if (max_bytes > 0 && mark_bytes(size, features) > max_bytes) {
        std::free(file);
        return kMarkTooLarge;
    }
    // The stored raster is the one displayed (mark_webp.h).
    Placement at;
    if (!lay_logo(logo_layout, features.width, features.height, 1,
                  PhotoProfile{layout.iccp, layout.iccp_size}, &at)) {
        std::free(file);
        return kMarkNoMemory;
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        std::free(file);
        return kMarkNotSupported;
    }
    picture.width = features.width;
    picture.height = features.height;
    status = decode_photo(file, size, &picture);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    if (status == kMarked) {
        report->blended_pixels = blend_picture(picture, at);
        status = encode_picture(&picture, report->lossless, lossy, &writer);
    }
    WebPPictureFree(&picture);
    WebPMux* mux = nullptr;
    if (status == kMarked) {
        const WebPData photo{file, static_cast<std::size_t>(size)};
        mux = WebPMuxCreate(&photo, 0);
        if (mux == nullptr) status = kMarkDamaged;
    }
    if (status == kMarked) {
        report->exif = has_chunk(mux, "EXIF");
        report->xmp = has_chunk(mux, "XMP ");
        report->iccp = has_chunk(mux, "ICCP");
        const WebPData image{writer.mem, writer.size};
        if (WebPMuxSetImage(mux, &image, 0) != WEBP_MUX_OK ||
            WebPMuxAssemble(mux, result) != WEBP_MUX_OK) {
            status = kMarkNoMemory;
        }
    }
    WebPMuxDelete(mux);
    WebPMemoryWriterClear(&writer);
    std::free(file);
    return status;
}

void clear_report(WebpMarkReport* report) {
    *report = WebpMarkReport{0, 0, false, false, -1, -1, 0, false, false, false, 0};
}

}  // namespace

std::int32_t estimate_webp_quality(std::int32_t base_quantiser, bool segmented,
                                   std::int32_t uv_dc_delta) {
    // The qualities whose rule gives the base quantiser; their middle, or the nearest.
    const double exponent = base_exponent(segmented, noise_shaping_of(uv_dc_delta));
    int lowest = -1;
    int highest = -1;
    int nearest = 0;
    int nearest_gap = 1000;
    for (int quality = 0; quality <= 100; ++quality) {
        const int q = base_quantiser_of(quality, exponent);
        if (q == base_quantiser) {
            if (lowest < 0) lowest = quality;
            highest = quality;
        }
        if (std::abs(q - base_quantiser) < nearest_gap) {
            nearest_gap = std::abs(q - base_quantiser);
            nearest = quality;
        }
    }
    return lowest >= 0 ? (lowest + highest) / 2 : nearest;
}

MarkStatus mark_webp_takes(int photo_fd) {
    std::int64_t size = 0;
    if (!photo_file_size(photo_fd, kMaxFileBytes, &size)) return kMarkNotSupported;
    unsigned char* head = nullptr;
    std::int64_t have = 0;
    MarkStatus status = kMarkCutShort;
    bool over_bound = false;
    WebPBitstreamFeatures features;
    for (std::int64_t want = std::min(size, kHeaderBytes);; want = std::min(size, 2 * want)) {
        auto* more = static_cast<unsigned char*>(std::realloc(head, static_cast<std::size_t>(want)));
        if (more == nullptr) {
            status = kMarkNoMemory;
            break;
        }
        head = more;
        while (have < want) {
            const ssize_t got = pread(photo_fd, head + have, static_cast<std::size_t>(want - have),
                                      static_cast<off_t>(have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += got;
        }
        if (have < want) {
            status = kMarkNotSupported;  // as read_photo_file refuses it
            break;
        }
        if (riff_status(head, have, have) == kMarkNotSupported) {
            status = kMarkNotSupported;
            break;
        }
        status = features_status(head, have, &features);
        // libwebp gives the features of an extended file whose image chunk lies beyond the bytes
        // given (after a long profile) as known, of no format yet: read on to it.
        const bool image_unseen =
            status == kMarkNotSupported && features.format == 0 && !features.has_animation;
        // A picture whose marking would take more than the batch gives it is read whole, so
        // that it is refused for what mark_webp refuses first.
        over_bound = status == kMarked && mark_bytes(size, features) > kMarkMaxBytes;
        if ((status != kMarkCutShort && !image_unseen && !over_bound) || have == size) break;
    }
    // As mark_webp orders them: an animation is the pixel path's, else the RIFF size first.
    if (status != kMarkNotSupported && status != kMarkNoMemory && have >= 12) {
        const MarkStatus riff = riff_status(head, have, size);
        if (riff != kMarked) status = riff;
    }
    // Where the verdict is not kMarked and the whole file is at hand, what mark_webp finds first:
    // chunks that overrun the file before the picture's data cut short, and before the size of
    // a picture too large for the batch. A sound one of those goes the pixel path, which marks
    // pictures up to its own, larger, bound.
    Layout layout;
    if (have == size && status == kMarkCutShort &&
        walk_chunks(head, size, &layout) == kMarkDamaged) {
        status = kMarkDamaged;
    }
    if (have == size && status == kMarked && over_bound) {
        status = body_status(head, size, features);
    }
    if (status == kMarked && over_bound) status = kMarkNotSupported;
    std::free(head);
    return status;
}

MarkStatus mark_webp(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                     WebpMarkReport* report) {
    clear_report(report);
    WebPData result;
    WebPDataInit(&result);
    MarkStatus status = mark(photo_fd, layout, max_bytes, &result, report);
    if (status == kMarked && !write_all(out_fd, result.bytes, result.size, &report->write_error)) {
        status = kMarkWriteFailed;
    }
    WebPDataClear(&result);
    return status;
}

MarkStatus mark_webp_in_memory(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes,
                               unsigned char** bytes, std::size_t* size, WebpMarkReport* report) {
    *bytes = nullptr;
    *size = 0;
    clear_report(report);
    WebPData result;
    WebPDataInit(&result);
    MarkStatus status = mark(photo_fd, layout, max_bytes, &result, report);
    if (status == kMarked) {
        *bytes = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(result.size, 1)));
        if (*bytes == nullptr) {
            status = kMarkNoMemory;
        } else {
            std::memcpy(*bytes, result.bytes, result.size);
            *size = result.size;
        }
    }
    WebPDataClear(&result);
    return status;
}
