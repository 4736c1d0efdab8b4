// Writes the starting inputs of the WebP marking target with libwebp: small still photos of each
// kind the marking takes (lossy at low, middle and high quality, with and without noise shaping
// and segments, with an alpha plane; lossless with and without alpha), extended files with EXIF,
// XMP, an ICC profile and a chunk of its own, odd sizes, one smaller than the logo, and one the
// marking leaves to the pixel path (an animation of two frames).
//
//   tavlok_make_webp_seeds FOLDER
//
// A failure of libwebp is reported and ends the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

#include "bmp_fixture.h"
#include "seed_folder.h"

namespace {

struct Seed {
    const char* name;
    int width;
    int height;
    bool lossless;
    bool alpha;
    int quality;
    int sns;            // lossy: noise shaping strength, -1: libwebp's default
    int segments;       // lossy: 1..4, 0: libwebp's default
    bool metadata;      // EXIF (orientation 6), XMP, ICCP and a private chunk
    bool animated;      // two frames
};

void fail(const char* what) {
    std::fprintf(stderr, "make_webp_seeds: %s\n", what);
    std::exit(1);
}

unsigned char sample(int x, int y, int k) {
    return static_cast<unsigned char>((x * 13 + y * 7 + k * 90 + (x * y) % 23) & 0xFF);
}

// The picture as RGBA; alpha varies across it when `alpha`, else opaque.
std::vector<unsigned char> pixels(const Seed& s, int frame) {
    std::vector<unsigned char> rgba(static_cast<std::size_t>(s.width * s.height * 4));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            unsigned char* p = &rgba[static_cast<std::size_t>((y * s.width + x) * 4)];
            for (int k = 0; k < 3; ++k) p[k] = sample(x + frame * 5, y, k);
            const int alpha = s.alpha ? x * 255 / (s.width > 1 ? s.width - 1 : 1) : 255;
            p[3] = static_cast<unsigned char>(alpha);
        }
    }
    return rgba;
}

void configure(const Seed& s, WebPConfig* config) {
    if (!WebPConfigInit(config)) fail("cannot set up the encoder");
    config->lossless = s.lossless ? 1 : 0;
    config->quality = static_cast<float>(s.quality);
    if (s.sns >= 0) config->sns_strength = s.sns;
    if (s.segments > 0) config->segments = s.segments;
    config->exact = 1;
}

Bytes encode_still(const Seed& s) {
    WebPConfig config;
    configure(s, &config);
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) fail("cannot set up a picture");
    picture.width = s.width;
    picture.height = s.height;
    picture.use_argb = s.lossless ? 1 : 0;
    std::vector<unsigned char> rgba = pixels(s, 0);
    if (!WebPPictureImportRGBA(&picture, rgba.data(), s.width * 4)) fail("cannot import");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) fail("cannot encode");
    WebPPictureFree(&picture);
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

Bytes encode_animation(const Seed& s) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) fail("cannot set up the animation");
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(s.width, s.height, &options);
    if (encoder == nullptr) fail("cannot make the animation encoder");
    WebPConfig config;
    configure(s, &config);
    for (int frame = 0; frame < 2; ++frame) {
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) fail("cannot set up a frame");
        picture.width = s.width;
        picture.height = s.height;
        picture.use_argb = 1;
        std::vector<unsigned char> rgba = pixels(s, frame);
        if (!WebPPictureImportRGBA(&picture, rgba.data(), s.width * 4)) fail("cannot import");
        if (!WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config)) fail("cannot add");
        WebPPictureFree(&picture);
    }
    WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder, &data)) fail("cannot assemble the animation");
    WebPAnimEncoderDelete(encoder);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

// The still photo with its metadata chunks put in by libwebp's mux.
Bytes add_metadata(const Bytes& still) {
    static const unsigned char kExif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                          0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    static const char kXmp[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>seed</x:xmpmeta>";
    // Not a working profile: the marking copies the chunk's bytes and never reads them.
    static const unsigned char kIcc[] = {0, 0, 0, 24, 's', 'e', 'e', 'd', 2, 0, 0, 0,
                                         'm', 'n', 't', 'r', 'R', 'G', 'B', ' ', 0, 0, 0, 0};
    static const unsigned char kPrivate[] = {1, 2, 3};
    const WebPData image{still.data(), still.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    if (mux == nullptr) fail("cannot read back a still photo");
    const WebPData exif{kExif, sizeof kExif};
    const WebPData xmp{reinterpret_cast<const std::uint8_t*>(kXmp), sizeof kXmp - 1};
    const WebPData icc{kIcc, sizeof kIcc};
    const WebPData own{kPrivate, sizeof kPrivate};
    if (WebPMuxSetChunk(mux, "EXIF", &exif, 1) != WEBP_MUX_OK ||
        WebPMuxSetChunk(mux, "XMP ", &xmp, 1) != WEBP_MUX_OK ||
        WebPMuxSetChunk(mux, "ICCP", &icc, 1) != WEBP_MUX_OK ||
        WebPMuxSetChunk(mux, "prVt", &own, 1) != WEBP_MUX_OK) {
        fail("cannot add a chunk");
    }
    WebPData data;
    WebPDataInit(&data);
    if (WebPMuxAssemble(mux, &data) != WEBP_MUX_OK) fail("cannot assemble");
    WebPMuxDelete(mux);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

Bytes encode(const Seed& s) {
    if (s.animated) return encode_animation(s);
    const Bytes still = encode_still(s);
    return s.metadata ? add_metadata(still) : still;
}

}  // namespace

int main(int argc, char** argv) {
    const Seed seeds[] = {
        {"lossy_75", 24, 16, false, false, 75, -1, 0, false, false},
        {"lossy_10", 32, 20, false, false, 10, -1, 0, false, false},
        {"lossy_95_odd", 33, 17, false, false, 95, -1, 0, false, false},
        {"lossy_no_sns_one_segment", 24, 16, false, false, 60, 0, 1, false, false},
        {"lossy_alpha", 20, 14, false, true, 80, -1, 0, false, false},
        {"lossy_metadata", 24, 16, false, false, 70, -1, 0, true, false},
        {"lossless", 20, 12, true, false, 75, -1, 0, false, false},
        {"lossless_alpha", 18, 11, true, true, 75, -1, 0, false, false},
        {"lossless_metadata", 16, 10, true, true, 50, -1, 0, true, false},
        {"smaller_than_logo", 5, 3, false, false, 75, -1, 0, false, false},
        {"lossless_smaller_than_logo", 4, 3, true, false, 75, -1, 0, false, false},
        {"animated", 12, 8, true, false, 75, -1, 0, false, true},
    };
    return write_seeds(argc, argv, seeds, encode);
}
