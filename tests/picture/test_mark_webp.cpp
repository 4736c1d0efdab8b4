// mark_webp on WebPs that the writers of this machine make in the test (probed when it runs; a
// missing writer skips its cases with a message): lossless RGB and RGBA, lossy at several
// qualities, lossy with alpha, odd sizes, EXIF, XMP and ICC chunks. libwebp's decoder here shows
// that a lossless result is the exact blend of the photo's decoded pixels under the logo and
// those pixels elsewhere, alpha untouched; that a lossy one is encoded at the writer's quality
// within the stated tolerance and is within the stated error of the exact blend; and that the
// metadata chunks are the photo's byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "folder_test.h"
#include "logo_fixture.h"
#include "overlay/overlay.h"
#include "picture/mark_webp.h"

namespace {

// How far the estimated quality may lie from the one the writer was given: measured at most 1
// away on libwebp's encoder at every quality, and on the writers' photos below.
const int kQualityTolerance = 2;

// How far a lossy result may be from the exact blend over the logo's lit pixels, above the
// exact blend encoded whole by libwebp at the writer's quality with its default settings (what
// a tool that writes the marked photo again at its quality gives): measured at most 1.06 above
// it in the mean and 19 at the most, both on the photo made with cwebp's photo preset, whose
// noise shaping the result keeps and the whole encoding does not. Elsewhere, against the
// photo's decoded pixels (the second quantisation), the mean error is at most this share of the
// photo's own against the picture it was made from: measured at most 0.69.
const double kMeanErrorOver = 1.5;
const int kMaxErrorOver = 24;
const double kSecondGenerationShare = 1.0;

// A picture as libwebp decodes it: rows top-down, B, G, R, A.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes bgra;
    const unsigned char* at(int x, int y) const {
        return &bgra[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x))];
    }
};

bool decode(const Bytes& file, Picture* p) {
    uint8_t* pixels = WebPDecodeBGRA(file.data(), file.size(), &p->width, &p->height);
    if (pixels == nullptr) return false;
    p->bgra.assign(pixels, pixels + 4 * static_cast<std::size_t>(p->width) * p->height);
    WebPFree(pixels);
    return true;
}

// The picture the photos are made from: smooth gradients with some fine detail, as a photo has
// both; with `alpha`, a transparent band, a clear one and a ramp between.
Picture source_picture(int width, int height, bool alpha) {
    Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int detail = ((x * 7) ^ (y * 5)) & 15;
            p.bgra.push_back(static_cast<unsigned char>(40 + x * 2 + detail));
            p.bgra.push_back(static_cast<unsigned char>(200 - y * 2 + detail));
            p.bgra.push_back(static_cast<unsigned char>(90 + (x + y) % 60 + detail));
            const int a = x < width / 4 ? 0 : x < width / 2 ? 255 : (x * 37 + y * 11) % 256;
            p.bgra.push_back(static_cast<unsigned char>(alpha ? a : 255));
        }
    }
    return p;
}

// A PAM of the picture, RGB or RGB_ALPHA, which cwebp, ImageMagick and the Pillow script read.
Bytes pam_bytes(const Picture& p, bool alpha) {
    const std::string head = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " +
                             std::to_string(p.height) + "\nDEPTH " + (alpha ? "4" : "3") +
                             "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") +
                             "\nENDHDR\n";
    Bytes b(head.begin(), head.end());
    for (std::size_t i = 0; i < p.bgra.size(); i += 4) {
        b.insert(b.end(), {p.bgra[i + 2], p.bgra[i + 1], p.bgra[i]});
        if (alpha) b.push_back(p.bgra[i + 3]);
    }
    return b;
}

// Writes OUT from the PAM IN with Pillow's save OPTIONS (Python).
const char kPillowScript[] = R"(import sys
from PIL import Image
src, out = sys.argv[1:3]
options = eval('dict(' + sys.argv[3] + ')')
data = open(src, 'rb').read()
head, _, body = data.partition(b'ENDHDR\n')
fields = dict(line.split(b' ', 1) for line in head.split(b'\n')[1:] if line)
size = (int(fields[b'WIDTH']), int(fields[b'HEIGHT']))
mode = 'RGBA' if fields[b'DEPTH'] == b'4' else 'RGB'
Image.frombytes(mode, size, body).save(out, 'WEBP', **options)
)";

// `p` encoded lossy by libwebp at `quality` with its defaults, alpha losslessly, the colour
// under transparent pixels kept.
Bytes encode_whole(const Picture& p, int quality) {
    WebPConfig config;
    WebPPicture picture;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return Bytes();
    config.quality = static_cast<float>(quality);
    config.exact = 1;
    picture.width = p.width;
    picture.height = p.height;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    Bytes b;
    if (WebPPictureImportBGRA(&picture, p.bgra.data(), 4 * p.width) &&
        WebPEncode(&config, &picture)) {
        b.assign(writer.mem, writer.mem + writer.size);
    }
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return b;
}

// The kind libwebp reads the file as: 1 lossy, 2 lossless, 0 neither.
int format_of(const Bytes& file) {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(file.data(), file.size(), &features) == VP8_STATUS_OK ? features.format
                                                                                : 0;
}

// Whether the logo lights the photo's pixel (x, y), rows top-down, the logo at the bottom-left.
const unsigned char* lit_logo_pixel(const Bytes& logo, const Picture& photo, int x, int y) {
    const int ly = photo.height - 1 - y;
    if (x >= 27 || ly < 0 || ly >= 13) return nullptr;
    const unsigned char* over = &logo[54 + static_cast<std::size_t>(ly) * 84 + 3 * x];
    return over[0] != 0 || over[1] != 0 || over[2] != 0 ? over : nullptr;
}

// The photo's decoded pixels with the exact blend under the logo; alpha as it was.
Picture exact_blend(const Picture& photo, const Bytes& logo) {
    Picture p = photo;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* over = lit_logo_pixel(logo, photo, x, y);
            if (over == nullptr) continue;
            unsigned char* pixel = &p.bgra[4 * (static_cast<std::size_t>(y) * p.width + x)];
            for (int k = 0; k < 3; ++k) pixel[k] = blend_channel(pixel[k], over[k]);
        }
    }
    return p;
}

struct Error {
    int max = 0;
    double mean = 0;
    long pixels = 0;
};

// `a` against `b` in colour, over the pixels the logo lights (`lit`) or over the others.
Error colour_error(const Picture& a, const Picture& b, const Bytes& logo, bool lit) {
    Error e;
    long total = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if ((lit_logo_pixel(logo, a, x, y) != nullptr) != lit) continue;
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(a.at(x, y)[k] - b.at(x, y)[k]);
                e.max = std::max(e.max, d);
                total += d;
            }
            ++e.pixels;
        }
    }
    e.mean = e.pixels > 0 ? static_cast<double>(total) / (3.0 * static_cast<double>(e.pixels)) : 0;
    return e;
}

long alpha_differences(const Picture& a, const Picture& b) {
    long differ = 0;
    for (std::size_t i = 3; i < a.bgra.size(); i += 4) differ += a.bgra[i] != b.bgra[i];
    return differ;
}

// The payload of chunk `fourcc` as libwebp's mux reads it; empty when there is none.
Bytes chunk(const Bytes& file, const char* fourcc) {
    const WebPData data{file.data(), file.size()};
    WebPMux* mux = WebPMuxCreate(&data, 0);
    Bytes payload;
    WebPData found;
    if (mux != nullptr && WebPMuxGetChunk(mux, fourcc, &found) == WEBP_MUX_OK) {
        payload.assign(found.bytes, found.bytes + found.size);
    }
    WebPMuxDelete(mux);
    return payload;
}

const char kPil[] = "/usr/bin/python3 -c 'from PIL import features; "
                    "assert features.check(\"webp\")'";
const char kCwebp[] = "command -v cwebp";
const char kMagick[] = "convert -list format | grep -q WEBP";
const char kWebpmux[] = "command -v cwebp && command -v webpmux";

// One photo as a writer makes it: `command` writes photo.webp from shown.pam in the folder (an
// sh command), or `pillow` gives Pillow's save options.
struct Case {
    const char* name;
    const char* probe;
    bool pillow;
    const char* command;
    int width;
    int height;
    bool alpha;
    bool lossless;
    int quality;    // the writer's, for a lossy one
    bool metadata;  // EXIF (orientation 6), XMP and ICC chunks set by webpmux
    bool spans;     // the logo's lit spans given
};

const Case kCases[] = {
    {"cwebp_lossless_rgb", kCwebp, false, "cwebp -quiet -lossless shown.pam -o photo.webp", 61,
     45, false, true, -1, false, true},
    {"cwebp_lossless_rgba_exact", kCwebp, false,
     "cwebp -quiet -lossless -exact shown.pam -o photo.webp", 50, 37, true, true, -1, false,
     false},
    {"cwebp_lossless_rgba", kCwebp, false, "cwebp -quiet -lossless -z 9 shown.pam -o photo.webp",
     43, 30, true, true, -1, false, true},
    {"pillow_lossless_rgba", kPil, true, "lossless=True", 33, 29, true, true, -1, false, true},
    {"magick_lossless_rgb", kMagick, false,
     "convert shown.pam -define webp:lossless=true photo.webp", 77, 50, false, true, -1, false,
     true},
    {"cwebp_lossless_metadata", kWebpmux, false,
     "cwebp -quiet -lossless shown.pam -o photo.webp", 61, 45, true, true, -1, true, true},
    // Smaller than the logo, and one pixel.
    {"cwebp_lossless_tiny", kCwebp, false, "cwebp -quiet -lossless shown.pam -o photo.webp", 7,
     5, true, true, -1, false, false},
    {"cwebp_lossy_one_pixel", kCwebp, false, "cwebp -quiet -q 80 shown.pam -o photo.webp", 1, 1,
     false, false, 80, false, true},
    {"cwebp_lossy_q30", kCwebp, false, "cwebp -quiet -q 30 shown.pam -o photo.webp", 61, 45,
     false, false, 30, false, true},
    {"cwebp_lossy_q75", kCwebp, false, "cwebp -quiet -q 75 shown.pam -o photo.webp", 97, 61,
     false, false, 75, false, false},
    {"cwebp_lossy_q95", kCwebp, false, "cwebp -quiet -q 95 shown.pam -o photo.webp", 61, 45,
     false, false, 95, false, true},
    {"cwebp_lossy_photo_preset_q70", kCwebp, false,
     "cwebp -quiet -preset photo -q 70 shown.pam -o photo.webp", 64, 48, false, false, 70,
     false, true},
    {"cwebp_lossy_one_segment_q85", kCwebp, false,
     "cwebp -quiet -segments 1 -q 85 shown.pam -o photo.webp", 64, 48, false, false, 85, false,
     true},
    {"cwebp_lossy_alpha_q80", kCwebp, false, "cwebp -quiet -q 80 shown.pam -o photo.webp", 61,
     45, true, false, 80, false, true},
    {"cwebp_lossy_metadata_q90", kWebpmux, false, "cwebp -quiet -q 90 shown.pam -o photo.webp",
     45, 61, true, false, 90, true, true},
    {"pillow_lossy_q80", kPil, true, "quality=80", 70, 41, false, false, 80, false, true},
    {"pillow_lossy_alpha_q60", kPil, true, "quality=60", 53, 35, true, false, 60, false, false},
    {"magick_lossy_q85", kMagick, false, "convert shown.pam -quality 85 photo.webp", 57, 43,
     false, false, 85, false, true},
    {"magick_lossy_alpha_q50", kMagick, false, "convert shown.pam -quality 50 photo.webp", 57,
     43, true, false, 50, false, true},
};

// The metadata of the cases that carry some: an EXIF block whose orientation (6) is ignored for
// a WebP, an XMP packet and an ICC profile's bytes (webpmux does not read them).
const unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                               0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
const char kXmp[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><kept/></x:xmpmeta>";

class MarkWebp : public FolderTest {
protected:
    MarkWebp() : FolderTest("tavlok-mark-webp-") {}

    int sh(const std::string& command) const {
        return std::system(
            ("cd '" + folder_ + "' && { " + command + " ; } >/dev/null 2>&1").c_str());
    }

    // Marks `name` with the logo; the status, and the result in *out.
    MarkStatus mark(const std::string& name, const Bytes& logo, bool spans, std::int64_t max_bytes,
                    Bytes* out, WebpMarkReport* report) const {
        const Spans s = lit_spans(logo, 27, 13, 3);
        const MarkLogo l{logo.data(), 27, 13, 3, spans ? s.start.data() : nullptr,
                         spans ? s.end.data() : nullptr, 13};
        const int fd = open(path(name).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << name;
        unsigned char* bytes = nullptr;
        std::size_t size = 0;
        const MarkStatus status =
            mark_webp_in_memory(fd, bottom_left(l), max_bytes, &bytes, &size, report);
        close(fd);
        out->assign(bytes, bytes + size);
        std::free(bytes);
        return status;
    }
};

TEST_F(MarkWebp, TheSamePictureBackWithTheBlendUnderTheLogo) {
    put("make.py", Bytes(kPillowScript, kPillowScript + sizeof kPillowScript - 1));
    Bytes icc(3000);
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<unsigned char>(i * 7);
    put("exif.bin", Bytes(kExif, kExif + sizeof kExif));
    put("xmp.xml", Bytes(kXmp, kXmp + sizeof kXmp - 1));
    put("profile.icc", icc);
    const Bytes logo = logo_file(false);
    const Bytes black = logo_file(true);
    int done = 0;
    int worst_quality = 0;
    Error worst;
    double worst_share = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (sh(c.probe) != 0) {
            std::printf("skipped %s: its writer is not installed here\n", c.name);
            continue;
        }
        const Picture source = source_picture(c.width, c.height, c.alpha);
        put("shown.pam", pam_bytes(source, c.alpha));
        std::remove(path("photo.webp").c_str());
        if (c.pillow) {
            ASSERT_EQ(sh(std::string("/usr/bin/python3 make.py shown.pam photo.webp \"") +
                         c.command + "\""),
                      0);
        } else {
            ASSERT_EQ(sh(c.command), 0);
        }
        if (c.metadata) {
            ASSERT_EQ(sh("webpmux -set exif exif.bin photo.webp -o photo.webp && "
                         "webpmux -set xmp xmp.xml photo.webp -o photo.webp && "
                         "webpmux -set icc profile.icc photo.webp -o photo.webp"),
                      0);
        }
        const Bytes photo_file = get("photo.webp");
        Picture photo;
        ASSERT_TRUE(decode(photo_file, &photo));

        Bytes marked_file;
        WebpMarkReport report;
        ASSERT_EQ(mark("photo.webp", logo, c.spans, 0, &marked_file, &report), kMarked);
        EXPECT_EQ(report.width, c.width);
        EXPECT_EQ(report.height, c.height);
        EXPECT_EQ(report.lossless, c.lossless);
        Picture marked;
        ASSERT_TRUE(decode(marked_file, &marked));
        ASSERT_EQ(marked.width, photo.width);
        ASSERT_EQ(marked.height, photo.height);
        const Picture exact = exact_blend(photo, logo);
        const Error under = colour_error(marked, exact, logo, true);
        EXPECT_EQ(report.blended_pixels, under.pixels);
        EXPECT_EQ(alpha_differences(marked, photo), 0);
        if (c.lossless) {
            // Every byte: the blend under the logo, the photo's own elsewhere, alpha as it was.
            EXPECT_EQ(marked.bgra, exact.bgra);
            EXPECT_EQ(report.quality, -1);
            EXPECT_EQ(format_of(marked_file), 2);
            std::printf("%-30s lossless, %ld pixels blended, exact\n", c.name, under.pixels);
        } else {
            // The writer's quality, the photo's quantisers again, and errors within the bound.
            EXPECT_EQ(format_of(marked_file), 1);
            EXPECT_LE(std::abs(report.quality - c.quality), kQualityTolerance);
            worst_quality = std::max(worst_quality, std::abs(report.quality - c.quality));
            put("marked.webp", marked_file);
            Bytes again;
            WebpMarkReport second;
            ASSERT_EQ(mark("marked.webp", black, c.spans, 0, &again, &second), kMarked);
            EXPECT_EQ(second.base_quantiser, report.base_quantiser);
            EXPECT_EQ(second.quality, report.quality);
            Picture whole;
            ASSERT_TRUE(decode(encode_whole(exact, c.quality), &whole));
            const Error reference = colour_error(whole, exact, logo, true);
            EXPECT_LE(under.mean, reference.mean + kMeanErrorOver);
            EXPECT_LE(under.max, reference.max + kMaxErrorOver);
            const Error first = colour_error(photo, source, logo, false);
            const Error outside = colour_error(marked, photo, logo, false);
            EXPECT_LE(outside.mean, kSecondGenerationShare * first.mean);
            worst.mean = std::max(worst.mean, under.mean - reference.mean);
            worst.max = std::max(worst.max, under.max - reference.max);
            if (first.mean > 0) worst_share = std::max(worst_share, outside.mean / first.mean);
            std::printf("%-30s quality %d estimated %d (base quantiser %d); under the logo "
                        "against the exact blend (%ld pixels) max %d mean %.2f, encoded whole "
                        "max %d mean %.2f; elsewhere against the photo max %d mean %.2f, the "
                        "photo against its picture mean %.2f\n",
                        c.name, c.quality, report.quality, report.base_quantiser, under.pixels,
                        under.max, under.mean, reference.max, reference.mean, outside.max,
                        outside.mean, first.mean);
        }
        // The metadata chunks, byte for byte.
        for (const char* fourcc : {"EXIF", "XMP ", "ICCP"}) {
            EXPECT_EQ(chunk(marked_file, fourcc), chunk(photo_file, fourcc)) << fourcc;
        }
        EXPECT_EQ(report.exif, c.metadata);
        EXPECT_EQ(report.xmp, c.metadata);
        EXPECT_EQ(report.iccp, c.metadata);
        if (c.metadata) {
            EXPECT_EQ(chunk(marked_file, "EXIF"), Bytes(kExif, kExif + sizeof kExif));
            EXPECT_EQ(chunk(marked_file, "ICCP"), icc);
        }
        ++done;
    }
    std::printf("most off the writer's quality: %d; under the logo most above the whole "
                "encoding: max %d, mean %.2f; elsewhere at most %.2f of the photo's own error\n",
                worst_quality, worst.max, worst.mean, worst_share);
    if (done == 0) GTEST_SKIP() << "none of cwebp, Pillow and convert is installed here";
}

// The quality estimated from libwebp's own encoder at every quality, with its default noise
// shaping, a preset's and one segment; the base quantiser read is the one the settings give.
TEST_F(MarkWebp, QualityEstimatedAtEveryQuality) {
    const Picture source = source_picture(96, 64, false);
    const Bytes black = logo_file(true);
    int worst = 0;
    const struct {
        const char* name;
        WebPPreset preset;
        int segments;
    } settings[] = {
        {"default", WEBP_PRESET_DEFAULT, 4},
        {"photo preset", WEBP_PRESET_PHOTO, 4},
        {"drawing preset", WEBP_PRESET_DRAWING, 4},
        {"one segment", WEBP_PRESET_DEFAULT, 1},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        int most = 0;
        for (int quality = 0; quality <= 100; ++quality) {
            SCOPED_TRACE(quality);
            WebPConfig config;
            ASSERT_TRUE(WebPConfigPreset(&config, s.preset, static_cast<float>(quality)));
            config.segments = s.segments;
            WebPPicture picture;
            ASSERT_TRUE(WebPPictureInit(&picture));
            picture.width = source.width;
            picture.height = source.height;
            ASSERT_TRUE(WebPPictureImportBGRA(&picture, source.bgra.data(), 4 * source.width));
            WebPMemoryWriter writer;
            WebPMemoryWriterInit(&writer);
            picture.writer = WebPMemoryWrite;
            picture.custom_ptr = &writer;
            ASSERT_TRUE(WebPEncode(&config, &picture));
            WebPPictureFree(&picture);
            put("photo.webp", Bytes(writer.mem, writer.mem + writer.size));
            WebPMemoryWriterClear(&writer);
            Bytes marked;
            WebpMarkReport report;
            ASSERT_EQ(mark("photo.webp", black, false, 0, &marked, &report), kMarked);
            EXPECT_LE(std::abs(report.quality - quality), kQualityTolerance);
            most = std::max(most, std::abs(report.quality - quality));
        }
        std::printf("%-16s most off the encoder's quality: %d\n", s.name, most);
        worst = std::max(worst, most);
    }
    std::printf("most off in all: %d\n", worst);
}

// What is refused, and how: animated, cut short, damaged, not a WebP, over the limit of memory,
// an output that fills; and the result written to a descriptor is the one made in memory.
// A lossless picture whose marking would take more memory than the batch gives a marker (libwebp
// holds it several times over) is left to the pixel path by the header check, which then marks
// it as its 24-bit BMP, rather than refused as too large; one just under that is taken. Flat
// pictures, so that the files are a few bytes.
TEST_F(MarkWebp, PicturesOverTheBatchsMemoryAreLeftToThePixelPath) {
    if (sh(kPil) != 0) GTEST_SKIP() << "Debian's python3 has no Pillow with WebP here";
    ASSERT_EQ(sh("/usr/bin/python3 -c 'from PIL import Image\n"
                 "for side, name in ((8000, \"over\"), (7000, \"under\")):\n"
                 "    Image.new(\"RGB\", (side, side), (51, 102, 153)).save(name + \".webp\", "
                 "lossless=True, method=0)'"),
              0);
    const struct {
        const char* file;
        MarkStatus status;
    } cases[] = {{"over.webp", kMarkNotSupported}, {"under.webp", kMarked}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int fd = open(path(c.file).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(mark_webp_takes(fd), c.status);
        close(fd);
    }
}

TEST_F(MarkWebp, RefusalsAndTheOutputDescriptor) {
    if (sh(kCwebp) != 0) GTEST_SKIP() << "cwebp is not installed here";
    put("shown.pam", pam_bytes(source_picture(61, 45, true), true));
    put("other.pam", pam_bytes(source_picture(61, 45, false), true));
    put("rgb.pam", pam_bytes(source_picture(61, 45, false), false));
    ASSERT_EQ(sh("cwebp -quiet -lossless shown.pam -o lossless.webp && "
                 "cwebp -quiet -q 80 rgb.pam -o lossy.webp"),
              0);
    const Bytes lossless = get("lossless.webp");
    const Bytes lossy = get("lossy.webp");
    put("cut.webp", Bytes(lossless.begin(), lossless.begin() + static_cast<long>(lossless.size() / 2)));
    put("header_only.webp", Bytes(lossless.begin(), lossless.begin() + 30));
    put("lossy_cut.webp", Bytes(lossy.begin(), lossy.begin() + static_cast<long>(lossy.size() * 3 / 4)));
    // Cut, with the RIFF and chunk sizes made to agree: the image data ends early, lossy (libwebp
    // says so) and lossless (libwebp finds its data corrupt).
    Bytes data_cut(lossless.begin(), lossless.begin() + static_cast<long>(lossless.size() / 2));
    const auto set_le32 = [](Bytes* b, std::size_t at, std::size_t v) {
        for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    set_le32(&data_cut, 4, data_cut.size() - 8);
    set_le32(&data_cut, 16, data_cut.size() - 20);
    put("data_cut.webp", data_cut);
    Bytes lossy_data_cut(lossy.begin(), lossy.begin() + static_cast<long>(lossy.size() * 3 / 4));
    set_le32(&lossy_data_cut, 4, lossy_data_cut.size() - 8);
    set_le32(&lossy_data_cut, 16, lossy_data_cut.size() - 20);
    put("lossy_data_cut.webp", lossy_data_cut);
    Bytes flipped = lossless;
    for (std::size_t i = flipped.size() / 3; i < flipped.size() / 3 + 8; ++i) flipped[i] ^= 0xA5;
    put("damaged.webp", flipped);
    Bytes no_start_code = lossy;
    const std::size_t vp8 = 20;  // the VP8 chunk's payload in a simple lossy file
    ASSERT_EQ(std::memcmp(&lossy[12], "VP8 ", 4), 0);
    no_start_code[vp8 + 3] = 0;
    put("lossy_damaged.webp", no_start_code);
    Bytes trailing = lossless;
    trailing.insert(trailing.end(), {'m', 'o', 'r', 'e'});
    put("trailing.webp", trailing);
    put("not_a_webp.webp", get("shown.pam"));
    const bool animation = sh("command -v img2webp") == 0 &&
                           sh("img2webp -lossless shown.pam other.pam -o animated.webp") == 0;
    if (animation) {
        // As some writers leave an animation: bytes after its RIFF size.
        Bytes more = get("animated.webp");
        more.insert(more.end(), 36, 0);
        put("animated_trailing.webp", more);
    }
    // A header longer than the header check's first look: a profile of 100 KB before the image.
    const bool profile = sh("command -v webpmux") == 0;
    if (profile) {
        put("big.icc", Bytes(100000, 7));
        ASSERT_EQ(sh("webpmux -set icc big.icc lossless.webp -o profiled.webp"), 0);
    }
    const Bytes logo = logo_file(false);
    const struct {
        const char* file;
        std::int64_t max_bytes;
        MarkStatus status;
    } cases[] = {
        {"cut.webp", 0, kMarkCutShort},
        {"header_only.webp", 0, kMarkCutShort},
        {"lossy_cut.webp", 0, kMarkCutShort},
        {"lossy_data_cut.webp", 0, kMarkCutShort},
        {"data_cut.webp", 0, kMarkDamaged},
        {"damaged.webp", 0, kMarkDamaged},
        {"lossy_damaged.webp", 0, kMarkDamaged},
        {"trailing.webp", 0, kMarkDamaged},
        {"not_a_webp.webp", 0, kMarkNotSupported},
        {"animated.webp", 0, kMarkNotSupported},
        {"animated_trailing.webp", 0, kMarkNotSupported},
        {"profiled.webp", 0, kMarked},
        {"lossless.webp", 20000, kMarkTooLarge},
        {"lossy.webp", 20000, kMarkTooLarge},
        {"lossless.webp", 0, kMarked},
        {"lossy.webp", 0, kMarked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (std::strncmp(c.file, "animated", 8) == 0 && !animation) {
            std::printf("skipped the animated WebP: img2webp is not installed here\n");
            continue;
        }
        if (std::strcmp(c.file, "profiled.webp") == 0 && !profile) {
            std::printf("skipped the long header: webpmux is not installed here\n");
            continue;
        }
        Bytes out;
        WebpMarkReport report;
        EXPECT_EQ(mark(c.file, logo, false, c.max_bytes, &out, &report), c.status);
        EXPECT_EQ(out.empty(), c.status != kMarked);
        // The header check: the marking's verdict where the header decides it (its kind, its
        // RIFF size against the file's), else that it takes the file.
        const int fd = open(path(c.file).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const MarkStatus header = mark_webp_takes(fd);
        close(fd);
        const bool decided = c.status == kMarkNotSupported || c.status == kMarked ||
                             std::strcmp(c.file, "cut.webp") == 0 ||
                             std::strcmp(c.file, "header_only.webp") == 0 ||
                             std::strcmp(c.file, "trailing.webp") == 0;
        if (c.max_bytes == 0 && decided) {
            EXPECT_EQ(header, c.status);
        } else {
            EXPECT_TRUE(header == c.status || header == kMarked) << header;
        }
    }
    // To a descriptor: the same bytes as in memory; to a full device, the write's error.
    Bytes in_memory;
    WebpMarkReport report;
    ASSERT_EQ(mark("lossy.webp", logo, false, 0, &in_memory, &report), kMarked);
    const MarkLogo l{logo.data(), 27, 13, 3, nullptr, nullptr, 0};
    const int in = open(path("lossy.webp").c_str(), O_RDONLY);
    const int out = open(path("marked.webp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(mark_webp(in, bottom_left(l), 0, out, &report), kMarked);
    close(out);
    EXPECT_EQ(get("marked.webp"), in_memory);
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) {
        close(in);
        GTEST_SKIP() << "no /dev/full here to fill";
    }
    EXPECT_EQ(mark_webp(in, bottom_left(l), 0, full, &report), kMarkWriteFailed);
    EXPECT_EQ(report.write_error, ENOSPC);
    close(full);
    close(in);
}

// ---- the layout's knobs ----------------------------------------------------------------------

// Every position and margin, on odd sizes (one smaller than the logo), at full opacity and
// below, on lossless photos: each pixel of the result is the layout's blend of the photo's where
// the logo lands, the photo's own elsewhere; the layout is asked once, for the picture's size.
TEST_F(MarkWebp, EveryPositionAndMarginLossless) {
    const Bytes logo = logo_file(false);
    const Spans s = lit_spans(logo, 27, 13, 3);
    const MarkLogo l{logo.data(), 27, 13, 3, s.start.data(), s.end.data(), 13};
    const std::vector<unsigned char> below = below_full_blend();
    long untouched = 0;
    long touched = 0;
    const int kSizes[][2] = {{61, 37}, {21, 9}};
    for (const auto& size : kSizes) {
        const Picture photo = source_picture(size[0], size[1], false);
        std::uint8_t* encoded = nullptr;
        const std::size_t length = WebPEncodeLosslessBGRA(photo.bgra.data(), photo.width,
                                                          photo.height, 4 * photo.width, &encoded);
        ASSERT_GT(length, 0u);
        put("in.webp", Bytes(encoded, encoded + length));
        WebPFree(encoded);
        for (const KnobCase& c : knob_cases()) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                         knob_case_name(c));
            const KnobLayout layout{l, c.corner, c.margin, knob_blend(c, below), false, 0, 0, 0};
            const int fd = open(path("in.webp").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            unsigned char* bytes = nullptr;
            std::size_t made = 0;
            WebpMarkReport report;
            const MarkStatus status =
                mark_webp_in_memory(fd, layout_of(layout), 0, &bytes, &made, &report);
            close(fd);
            const Bytes result(bytes, bytes + made);
            std::free(bytes);
            ASSERT_EQ(status, kMarked);
            EXPECT_EQ(layout.lays, 1);
            EXPECT_EQ(layout.width, size[0]);
            EXPECT_EQ(layout.height, size[1]);
            Picture marked;
            ASSERT_TRUE(decode(result, &marked));
            ASSERT_EQ(marked.bgra.size(), photo.bgra.size());
            // B, G, R, A as stored; the checker counts red, green, blue, alpha.
            const int kChannel[4] = {2, 1, 0, 3};
            long changed = 0;
            EXPECT_EQ(wrong_samples(
                          layout, 1, size[0], size[1], false,
                          [&](std::int64_t x, std::int64_t y, int k) -> unsigned {
                              const int ix = static_cast<int>(x), iy = static_cast<int>(y);
                              return photo.at(ix, iy)[kChannel[k]];
                          },
                          [&](std::int64_t x, std::int64_t y, int k) -> unsigned {
                              const int ix = static_cast<int>(x), iy = static_cast<int>(y);
                              return marked.at(ix, iy)[kChannel[k]];
                          },
                          &changed),
                      0);
            EXPECT_EQ(report.blended_pixels > 0, changed > 0);
            (changed == 0 ? untouched : touched) += 1;
        }
    }
    EXPECT_GT(untouched, 0);
    EXPECT_GT(touched, 0);

    // A layout that cannot lay the logo: no memory, and no result.
    const KnobLayout failing{l, kCornerCenter, LogoMargin{0, false}, nullptr, true, 0, 0, 0};
    const int fd = open(path("in.webp").c_str(), O_RDONLY);
    unsigned char* bytes = nullptr;
    std::size_t made = 0;
    WebpMarkReport report;
    EXPECT_EQ(mark_webp_in_memory(fd, layout_of(failing), 0, &bytes, &made, &report),
              kMarkNoMemory);
    close(fd);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(failing.lays, 1);
}

}  // namespace
