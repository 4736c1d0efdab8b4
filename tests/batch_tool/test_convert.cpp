// tavlok-batch --convert and logos with transparency, on files that the writers of this machine
// make in the test (probed when the test runs; a missing writer skips its cases with a message):
// every result is overlaid, its pixels are those of tavlok-check's printed fix (ImageMagick's
// convert) followed by tavlok, and for lossless files those of the source picture under tavlok's
// blend; a transparent logo leaves the photo as it is under its transparent parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include "batch_test.h"
#include "check/check.h"
#include "child_process.h"
#include "jpeg_segments.h"

namespace fs = std::filesystem;

// A build under AddressSanitizer, whose programs' memory is not the figures the manual gives.
#if defined(__SANITIZE_ADDRESS__)
#define TAVLOK_MEMORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLOK_MEMORY_SANITIZED 1
#endif
#endif
#ifdef TAVLOK_MEMORY_SANITIZED
const bool kMemorySanitized = true;
#else
const bool kMemorySanitized = false;
#endif

namespace {

// The source picture: 21 x 10 pixels (every 24-bit row ends in filler), 210 colours, so that a
// palette or GIF holds it exactly; its grey twin for the grey encodings.
const int kWidth = 21;
const int kHeight = 10;

#ifdef TAVLOK_HAS_DECODER

unsigned char source_channel(int x, int top_row, int channel, bool grey) {
    if (grey) return static_cast<unsigned char>(x * 12 + top_row * 3);
    const int values[3] = {x * 12, top_row * 25, (x + top_row) * 5 + 40};  // R, G, B
    return static_cast<unsigned char>(values[channel]);
}

// BMP byte k (B, G, R) of pixel x in stored row y (bottom-up) of the source picture.
unsigned char colour_bmp_byte(int x, int y, int k) {
    return source_channel(x, kHeight - 1 - y, 2 - k, false);
}
unsigned char grey_bmp_byte(int x, int y, int k) {
    return source_channel(x, kHeight - 1 - y, 2 - k, true);
}

// A PPM picture of `width` x `height` pixels, channel c of pixel (x, top row y) `channel(x, y, c)`.
Bytes ppm_of(int width, int height, unsigned char (*channel)(int x, int y, int c)) {
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) +
                             "\n255\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) b.push_back(channel(x, y, c));
        }
    }
    return b;
}

unsigned char colour_channel(int x, int y, int c) { return source_channel(x, y, c, false); }
unsigned char grey_channel(int x, int y, int c) { return source_channel(x, y, c, true); }

Bytes source_ppm(bool grey) {
    return ppm_of(kWidth, kHeight, grey ? grey_channel : colour_channel);
}

#endif

// The logo of the photo tests: 15 x 6, over part of the photo, its bytes the fixtures' pattern.
const int kLogoWidth = 15;
const int kLogoHeight = 6;

// One file as a user would make it: the probe (an sh command that succeeds when the writer is
// here), the sh command that writes $OUT from $IN (the source as PPM), the file's extension, and
// whether the file holds the source's pixels exactly.
struct WrittenPicture {
    const char* name;
    const char* probe;
    const char* command;
    const char* extension;
    bool grey;
    bool lossless;
};

#define PY "/usr/bin/python3 -c "
const char kMagick[] = "command -v convert";
const char kGm[] = "command -v gm";
const char kPil[] = "/usr/bin/python3 -c 'import PIL'";
const char kNetpbm[] = "command -v pnmtopng && command -v ppmtobmp && command -v pnmtotiff";
const char kFfmpeg[] = "command -v ffmpeg";
const char kCv2[] = "/usr/bin/python3 -c 'import cv2'";
const char kVips[] = "command -v vips";

const WrittenPicture kPictures[] = {
    {"magick_jpeg", kMagick, "convert $IN -quality 85 $OUT", "jpg", false, false},
    {"magick_jpeg_grey", kMagick, "convert $IN -colorspace Gray $OUT", "jpeg", true, false},
    // The JPEG kinds a direct libjpeg decode must give as ImageMagick's coder does, and CMYK,
    // which goes through the library.
    {"magick_jpeg_422", kMagick, "convert $IN -sampling-factor 4:2:2 $OUT", "jpg", false, false},
    {"magick_jpeg_444", kMagick, "convert $IN -sampling-factor 4:4:4 $OUT", "jpg", false, false},
    {"magick_jpeg_440", kMagick, "convert $IN -sampling-factor 1x2 $OUT", "jpg", false, false},
    {"magick_jpeg_progressive", kMagick, "convert $IN -interlace JPEG $OUT", "jpg", false, false},
    {"magick_jpeg_restarts", kMagick, "convert $IN -define jpeg:restart-interval=1 $OUT", "jpg",
     false, false},
    {"magick_jpeg_cmyk", kMagick, "convert $IN -colorspace CMYK $OUT", "jpg", false, false},
    {"magick_png", kMagick, "convert $IN $OUT", "png", false, true},
    {"magick_png16", kMagick, "convert $IN -depth 16 PNG48:$OUT", "png", false, true},
    {"magick_png_palette", kMagick, "convert $IN PNG8:$OUT", "png", false, true},
    {"magick_png_alpha", kMagick, "convert $IN -alpha on PNG32:$OUT", "png", false, true},
    {"magick_tiff", kMagick, "convert $IN -compress LZW $OUT", "tif", false, true},
    {"magick_webp", kMagick, "convert $IN -define webp:lossless=true $OUT", "webp", false, true},
    {"magick_webp_lossy", kMagick, "convert $IN -quality 75 $OUT", "webp", false, false},
    {"magick_gif", kMagick, "convert $IN $OUT", "gif", false, true},
    {"magick_bmp", kMagick, "convert $IN $OUT", "bmp", false, true},
    {"magick_bmp_alpha", kMagick, "convert $IN -alpha on $OUT", "bmp", false, true},
    {"magick_bmp_rle", kMagick, "convert $IN -type Palette $OUT", "bmp", false, true},
    {"magick_bmp_grey", kMagick, "convert $IN -type Grayscale $OUT", "bmp", true, true},
    {"magick_bmp_rgb565", kMagick, "convert $IN -define bmp:subtype=RGB565 $OUT", "bmp", false,
     false},
    {"gm_jpeg", kGm, "gm convert $IN $OUT", "jpg", false, false},
    {"gm_png", kGm, "gm convert $IN $OUT", "png", false, true},
    {"gm_tiff", kGm, "gm convert $IN $OUT", "tiff", false, true},
    {"gm_gif", kGm, "gm convert $IN $OUT", "gif", false, true},
    {"gm_bmp", kGm, "gm convert $IN $OUT", "bmp", false, true},
    {"pillow_jpeg", kPil, PY "\"from PIL import Image; Image.open('$IN').save('$OUT', quality=95)\"",
     "jpg", false, false},
    {"pillow_jpeg_progressive", kPil,
     PY "\"from PIL import Image; "
        "Image.open('$IN').save('$OUT', progressive=True, subsampling=1)\"",
     "jpg", false, false},
    {"pillow_jpeg_grey", kPil,
     PY "\"from PIL import Image; Image.open('$IN').convert('L').save('$OUT')\"", "jpg", true,
     false},
    {"pillow_png_palette", kPil,
     PY "\"from PIL import Image; Image.open('$IN').convert('P', palette=Image.ADAPTIVE)"
        ".save('$OUT')\"", "png", false, true},
    {"pillow_png_grey", kPil,
     PY "\"from PIL import Image; Image.open('$IN').convert('L').save('$OUT')\"", "png", true,
     true},
    {"pillow_webp", kPil,
     PY "\"from PIL import Image; Image.open('$IN').save('$OUT', lossless=True)\"", "webp", false,
     true},
    {"pillow_tiff", kPil, PY "\"from PIL import Image; Image.open('$IN').save('$OUT')\"", "tiff",
     false, true},
    {"pillow_gif", kPil, PY "\"from PIL import Image; Image.open('$IN').save('$OUT')\"", "gif",
     false, true},
    {"pillow_bmp_rgba", kPil,
     PY "\"from PIL import Image; Image.open('$IN').convert('RGBA').save('$OUT')\"", "bmp", false,
     true},
    {"netpbm_png", kNetpbm, "pnmtopng $IN > $OUT 2>/dev/null", "png", false, true},
    {"netpbm_tiff", kNetpbm, "pnmtotiff $IN > $OUT 2>/dev/null", "tif", false, true},
    {"netpbm_bmp_palette", kNetpbm, "ppmtobmp -bpp 8 $IN > $OUT 2>/dev/null", "bmp", false, true},
    {"netpbm_bmp_os2", kNetpbm, "ppmtobmp -os2 -bpp 24 $IN > $OUT 2>/dev/null", "bmp", false,
     true},
    // ffmpeg's conversion to 16 bits changes the colours a little: its file is not the source's.
    {"ffmpeg_png48", kFfmpeg, "ffmpeg -v error -i $IN -pix_fmt rgb48be $OUT", "png", false,
     false},
    {"ffmpeg_jpeg", kFfmpeg, "ffmpeg -v error -i $IN -q:v 3 $OUT", "jpg", false, false},
    {"ffmpeg_jpeg_444", kFfmpeg, "ffmpeg -v error -i $IN -pix_fmt yuvj444p $OUT", "jpg", false,
     false},
    {"ffmpeg_tiff", kFfmpeg, "ffmpeg -v error -i $IN $OUT", "tiff", false, true},
    {"ffmpeg_bmp_bgra", kFfmpeg, "ffmpeg -v error -i $IN -pix_fmt bgra $OUT", "bmp", false, true},
    {"opencv_png", kCv2, PY "\"import cv2; cv2.imwrite('$OUT', cv2.imread('$IN'))\"", "png", false,
     true},
    {"opencv_jpeg", kCv2, PY "\"import cv2; cv2.imwrite('$OUT', cv2.imread('$IN'))\"", "jpg",
     false, false},
    {"opencv_jpeg_restarts", kCv2,
     PY "\"import cv2; "
        "cv2.imwrite('$OUT', cv2.imread('$IN'), [cv2.IMWRITE_JPEG_RST_INTERVAL, 1])\"",
     "jpg", false, false},
    {"opencv_webp", kCv2,
     PY "\"import cv2; cv2.imwrite('$OUT', cv2.imread('$IN'), [cv2.IMWRITE_WEBP_QUALITY, 101])\"",
     "webp", false, true},
    {"vips_png", kVips, "vips copy $IN $OUT", "png", false, true},
    {"vips_jpeg", kVips, "vips copy $IN $OUT[Q=90]", "jpg", false, false},
    {"vips_jpeg_progressive", kVips, "vips copy $IN $OUT[interlace,Q=70]", "jpg", false, false},
    {"vips_tiff", kVips, "vips copy $IN $OUT", "tif", false, true},
    {"vips_webp", kVips, "vips copy $IN $OUT[lossless]", "webp", false, true},
};
#undef PY

class ConvertTest : public BatchTest {
protected:
    // Runs an sh command in the test's folder; its exit status, -1 when it could not be run.
    int sh(const std::string& command, std::string* err = nullptr) const {
        ToolRun run{-1, "", ""};
        if (run_host("/bin/sh", {"-c", command}, folder_, &run) != 0) return -1;
        if (err != nullptr) *err = run.err;
        return run.exit_status;
    }

    bool have(const char* probe) const { return sh(std::string(probe) + " >/dev/null 2>&1") == 0; }

    // Writes policy/policy.xml with the library's resource `limits` (name, value) and names its
    // folder in MAGICK_CONFIGURE_PATH, where the library looks for a policy of the user's own, as
    // the manual says; the caller unsets it. Whether both were done.
    bool use_policy(const std::vector<std::pair<std::string, std::string>>& limits) const {
        std::string policy = "<policymap>\n";
        for (const auto& limit : limits) {
            policy += "  <policy domain=\"resource\" name=\"" + limit.first + "\" value=\"" +
                      limit.second + "\"/>\n";
        }
        policy += "</policymap>\n";
        std::error_code ec;
        fs::create_directories(path("policy"), ec);
        put("policy/policy.xml", Bytes(policy.begin(), policy.end()));
#ifdef _WIN32
        return _putenv_s("MAGICK_CONFIGURE_PATH", path("policy").c_str()) == 0;
#else
        return setenv("MAGICK_CONFIGURE_PATH", path("policy").c_str(), 1) == 0;
#endif
    }

    // The picture `name` as convert decodes it, as a 24-bit file.
    Bytes as_bmp(const std::string& name) const {
        const std::string converted = "decoded-" + fs::path(name).filename().string() + ".bmp";
        EXPECT_EQ(sh("convert " + name + " -type TrueColor BMP3:" + converted), 0) << name;
        return get(converted);
    }

    // tavlok's result for the main image `main` after the conversion of tavlok-check's fix line
    // (convert `options` -type TrueColor BMP3:), with the logo `logo`.
    Bytes fix_then_tavlok(const std::string& main, const std::string& options,
                          const std::string& logo) const {
        const std::string converted = "fix-" + fs::path(main).filename().string() + ".bmp";
        EXPECT_EQ(sh("convert " + main + " " + options + " -type TrueColor BMP3:" + converted), 0);
        return tavlok_result(converted, logo);
    }
};

#ifdef TAVLOK_HAS_DECODER

// The chunk of each frame of an animated WebP.
const unsigned char kAnimationChunk[] = {'A', 'N', 'M', 'F'};

// The pixel bytes of a 24-bit file, row by row without the filler bytes, and its width and
// height: not its header, whose resolution fields differ between writers.
Bytes pixel_bytes(const Bytes& file) {
    if (file.size() < 54) return Bytes();
    const std::size_t width = file[18] | static_cast<std::size_t>(file[19]) << 8;
    const std::size_t height = file[22] | static_cast<std::size_t>(file[23]) << 8;
    const std::size_t stride = (3 * width + 3) / 4 * 4;
    Bytes pixels = {file[18], file[19], file[22], file[23]};
    for (std::size_t y = 0; y < height && 54 + (y + 1) * stride <= file.size(); ++y) {
        const auto row = file.begin() + static_cast<long>(54 + y * stride);
        pixels.insert(pixels.end(), row, row + static_cast<long>(3 * width));
    }
    return pixels;
}

TEST_F(ConvertTest, EveryWritersPictureIsMarkedAsItsFixFollowedByTavlok) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    put("colour.ppm", source_ppm(false));
    put("grey.ppm", source_ppm(true));
    put("colour.bmp", make_bmp24(kWidth, kHeight, 1, colour_bmp_byte));
    put("grey.bmp", make_bmp24(kWidth, kHeight, 1, grey_bmp_byte));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    // A photo tavlok takes as it is goes the streamed path, byte for byte.
    put("in/ready.bmp", make_bmp24(kWidth, kHeight, 1, pattern_byte));
    std::vector<const WrittenPicture*> made;
    std::string missing;
    for (const WrittenPicture& picture : kPictures) {
        if (!have(picture.probe)) {
            missing += std::string(" ") + picture.name;
            continue;
        }
        const std::string out = std::string("in/") + picture.name + "." + picture.extension;
        std::string command = picture.command;
        std::string err;
        const std::string script = std::string("IN=") + (picture.grey ? "grey" : "colour") +
                                   ".ppm OUT=" + out + "; " + command;
        ASSERT_EQ(sh(script, &err), 0) << picture.name << ": " << err;
        made.push_back(&picture);
    }
    if (!missing.empty()) std::printf("writers missing here, cases left out:%s\n", missing.c_str());
    std::vector<std::string> args = {"--convert", "--format", "bmp", "-j", "4",
                                     "-s", "logo.bmp", "-o", "out", "--"};
    for (const auto& entry : fs::directory_iterator(path("in"))) {
        args.push_back("in/" + entry.path().filename().string());
    }
    const ToolRun marked = batch(args);
    EXPECT_EQ(marked.exit_status, 0) << marked.out << marked.err;
    EXPECT_EQ(text_lines(marked.out).size(), 1u) << marked.out;
    expect_same_bytes(get("out/ready.bmp"), tavlok_result("in/ready.bmp", "logo.bmp"),
                      "the photo tavlok takes as it is");
    for (const WrittenPicture* picture : made) {
        SCOPED_TRACE(picture->name);
        const std::string input = std::string("in/") + picture->name + "." + picture->extension;
        const std::string result = std::string("out/") + picture->name + ".bmp";
        ASSERT_TRUE(fs::exists(path(result))) << marked.out;
        EXPECT_TRUE(judged_overlaid(path(result)));
        const Bytes got = get(result);
        // The header: a streamed photo's own; a converted one's that of a classic 24-bit file of
        // its size, at 72 dots per inch whatever the source's resolution.
        ASSERT_GE(got.size(), 54u);
        const auto field = [&got](std::size_t at) {
            return static_cast<std::uint32_t>(got[at] | got[at + 1] << 8 | got[at + 2] << 16 |
                                              got[at + 3] << 24);
        };
        const Bytes source = get(input);
        const Bytes header = judged_overlaid(path(input))
                                 ? Bytes(source.begin(), source.begin() + 54)
                                 : make_header(static_cast<std::uint32_t>(got.size()), field(18),
                                               field(22), 24);
        expect_same_bytes(Bytes(got.begin(), got.begin() + 54), header, "the header");
        expect_same_bytes(pixel_bytes(got), pixel_bytes(fix_then_tavlok(input, "", "logo.bmp")),
                          "against the fix and tavlok");
        if (picture->lossless) {
            expect_same_bytes(pixel_bytes(got),
                              pixel_bytes(tavlok_result(picture->grey ? "grey.bmp" : "colour.bmp",
                                                        "logo.bmp")),
                              "against the source picture and tavlok");
        }
    }
}

// The source pictures of the direct decoders' table: 16-bit colour whose low bytes vary (so that
// rounding 16 bits to 8 shows), its 8-bit and grey twins, and an RGBA one with every alpha.
std::uint32_t sample16(int x, int y, int c) {
    return static_cast<std::uint32_t>((x * 977 + y * 613 + c * 2311) * (x + 3) % 65536);
}

Bytes netpbm_of(int channels, int maxval) {
    const int width = 37;
    const int height = 23;
    std::string head = channels == 4 ? "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL " +
                                           std::to_string(maxval) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                     : std::string(channels == 1 ? "P5" : "P6") + "\n37 23\n" +
                                           std::to_string(maxval) + "\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const std::uint32_t v = sample16(x, y, c);
                if (maxval > 255) b.push_back(static_cast<unsigned char>(v >> 8));
                b.push_back(static_cast<unsigned char>(maxval > 255 ? v & 0xFF : v >> 8));
            }
        }
    }
    return b;
}

// PNG, WebP and TIFF files of every kind in the test, by the writers of this machine: $C8, $C16,
// $G8, $G16, $A8, $A16 are the sources (colour, grey, RGBA; 8 and 16 bits), $A8P the RGBA one
// as a PNG (for the writers that take no PAM), $T a temporary, $OUT the file.
struct DirectKind {
    const char* name;
    const char* probe;
    const char* command;
};

#define PY "/usr/bin/python3 -c "
#define PIL_SAVE(from, how) PY "\"from PIL import Image; Image.open('" from "')" how "\""
const DirectKind kDirectKinds[] = {
    {"magick.png", kMagick, "convert $C8 $OUT"},
    {"magick48.png", kMagick, "convert $C16 PNG48:$OUT"},
    {"magick8.png", kMagick, "convert $C8 PNG8:$OUT"},
    {"magick32.png", kMagick, "convert $A8 PNG32:$OUT"},
    {"magick64.png", kMagick, "convert $A16 PNG64:$OUT"},
    {"magick-grey16.png", kMagick, "convert $G16 $OUT"},
    {"magick-grey2.png", kMagick, "convert $G8 -depth 2 $OUT"},
    {"magick-greyalpha.png", kMagick, "convert $A8 -colorspace Gray $OUT"},
    {"magick-interlaced.png", kMagick, "convert $C16 -interlace PNG $OUT"},
    {"magick-interlaced-alpha.png", kMagick, "convert $A8 -interlace PNG $OUT"},
    // A gamma that the library takes for linear light: it converts the colours.
    {"magick-gamma1.png", kMagick, "convert $C8 -set gamma 1.0 $OUT"},
    {"pillow-palette4-trns.png", kPil,
     PIL_SAVE("$C8P", ".convert('P', palette=Image.ADAPTIVE, colors=16)"
                      ".save('$OUT', transparency=3, bits=4)")},
    {"pillow-1bit.png", kPil, PIL_SAVE("$G8P", ".convert('1').save('$OUT')")},
    {"pillow-grey-trns.png", kPil, PIL_SAVE("$G8P", ".save('$OUT', transparency=40)")},
    {"pillow-rgb-trns.png", kPil, PIL_SAVE("$C8P", ".save('$OUT', transparency=(1, 2, 3))")},
    {"pillow-la.png", kPil, PIL_SAVE("$A8P", ".convert('LA').save('$OUT')")},
    {"pillow-animated.png", kPil,
     PY "\"from PIL import Image; a = Image.open('$C8P'); "
        "a.save('$OUT', save_all=True, append_images=[a.rotate(90)])\""},
    // The library turns a picture by a text chunk of its orientation.
    {"pillow-text-orientation.png", kPil,
     PY "\"from PIL import Image, PngImagePlugin as P; i = P.PngInfo(); "
        "i.add_text('exif:Orientation', '6'); Image.open('$C8P').save('$OUT', pnginfo=i)\""},
    {"netpbm-interlaced.png", kNetpbm, "pnmtopng -interlace $C16 > $OUT 2>/dev/null"},
    {"netpbm-gamma.png", kNetpbm, "pnmtopng -gamma 0.8 $C8 > $OUT 2>/dev/null"},
    {"ffmpeg-rgba64.png", kFfmpeg, "ffmpeg -v error -i $A16 -pix_fmt rgba64be $OUT"},
    {"ffmpeg-gray16.png", kFfmpeg, "ffmpeg -v error -i $G16 -pix_fmt gray16be $OUT"},
    {"ffmpeg-pal8.png", kFfmpeg, "ffmpeg -v error -i $C8 -pix_fmt pal8 $OUT"},
    {"opencv16.png", kCv2,
     PY "\"import cv2; cv2.imwrite('$OUT', cv2.imread('$C16', cv2.IMREAD_UNCHANGED))\""},
    {"vips-palette.png", kVips, "vips copy $C8 $OUT[palette]"},
    {"gm16.png", kGm, "gm convert $C16 $OUT"},
    {"magick-lossless.webp", kMagick, "convert $C8 -define webp:lossless=true $OUT"},
    {"magick-lossy.webp", kMagick, "convert $C8 -quality 75 $OUT"},
    {"magick-alpha.webp", kMagick, "convert $A8 -quality 80 $OUT"},
    // Two pictures, one after the other in one file, as this writer writes a sequence.
    {"magick-two.webp", kMagick, "convert $C8 $G8 -quality 60 $OUT"},
    {"pillow-exif-orientation.webp", kPil,
     PY "\"from PIL import Image; e = Image.Exif(); e[274] = 6; "
        "Image.open('$C8P').save('$OUT', exif=e.tobytes())\""},
    {"pillow-animated.webp", kPil,
     PY "\"from PIL import Image; a = Image.open('$C8P'); "
        "a.save('$OUT', save_all=True, append_images=[a.rotate(90)])\""},
    {"cwebp-exact-alpha.webp", "command -v cwebp",
     "cwebp -quiet -lossless -exact $A8P -o $OUT"},
    {"opencv.webp", kCv2,
     PY "\"import cv2; cv2.imwrite('$OUT', cv2.imread('$C8'), [cv2.IMWRITE_WEBP_QUALITY, 70])\""},
    {"vips.webp", kVips, "vips copy $C8 $OUT[Q=80]"},
    {"ffmpeg.webp", kFfmpeg, "ffmpeg -v error -i $C8 -c:v libwebp $OUT"},
    {"magick-lzw.tif", kMagick, "convert $C8 -compress LZW $OUT"},
    {"magick16-zip.tif", kMagick, "convert $C16 -compress Zip $OUT"},
    {"magick-grey16.tif", kMagick, "convert $G16 $OUT"},
    {"magick-rgba16.tif", kMagick, "convert $A16 $OUT"},
    {"magick-planes.tif", kMagick, "convert $C16 -interlace plane $OUT"},
    {"magick-tiles-planes.tif", kMagick,
     "convert $A16 -interlace plane -define tiff:tile-geometry=32x16 -compress LZW $OUT"},
    {"magick-predictor.tif", kMagick,
     "convert $C16 -compress LZW -define tiff:predictor=2 $OUT"},
    {"magick-pages.tif", kMagick, "convert $C8 $G8 $C16 $OUT"},
    {"magick-cmyk.tif", kMagick, "convert $C8 -colorspace CMYK $OUT"},
    {"magick-jpeg.tif", kMagick, "convert $C8 -compress JPEG $OUT"},
    {"magick-palette.tif", kMagick, "convert $C8 -type Palette $OUT"},
    {"pillow-packbits.tif", kPil, PIL_SAVE("$C8P", ".save('$OUT', compression='packbits')")},
    {"pillow-deflate-rgba.tif", kPil,
     PIL_SAVE("$A8P", ".save('$OUT', compression='tiff_adobe_deflate')")},
    {"pillow-cmyk.tif", kPil, PIL_SAVE("$C8P", ".convert('CMYK').save('$OUT')")},
    {"netpbm-miniswhite.tif", kNetpbm, "pnmtotiff -miniswhite $G8 > $OUT 2>/dev/null"},
    {"ffmpeg48.tif", kFfmpeg, "ffmpeg -v error -i $C16 -pix_fmt rgb48le $OUT"},
    {"ffmpeg-planes.tif", kFfmpeg, "ffmpeg -v error -i $C8 -pix_fmt gbrp $OUT"},
    {"opencv16-tiff.tif", kCv2,
     PY "\"import cv2; cv2.imwrite('$OUT', cv2.imread('$C16', cv2.IMREAD_UNCHANGED))\""},
    {"vips-tiles.tif", kVips, "vips copy $C8 $OUT[tile,tile-width=16,tile-height=16,compression=deflate]"},
    {"gm16-tiff.tif", kGm, "gm convert $C16 $OUT"},
    {"tiffcp-tiles.tif", "command -v tiffcp", "convert $C8 $T.tif && tiffcp -t -w 16 -l 16 $T.tif $OUT"},
    {"orientation-0.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 0 $OUT"},
    {"orientation-2.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 2 $OUT"},
    {"orientation-3.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 3 $OUT"},
    {"orientation-4.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 4 $OUT"},
    {"orientation-5.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 5 $OUT"},
    {"orientation-6.tif", "command -v tiffset", "convert $C16 -define tiff:tile-geometry=16x32 $OUT && tiffset -s 274 6 $OUT"},
    {"orientation-7.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 7 $OUT"},
    {"orientation-8.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 8 $OUT"},
    {"orientation-9.tif", "command -v tiffset", "convert $C8 $OUT && tiffset -s 274 9 $OUT"},
    // Sizes shown as 16 x 32, which get the black columns of tavlok-check's fix.
    {"small.tif", kMagick, "convert $C8 -sample 16x32! $OUT"},
    {"small-turned.tif", "command -v tiffset",
     "convert $C8 -sample 32x16! $OUT && tiffset -s 274 6 $OUT"},
    {"small.webp", kMagick, "convert $C8 -sample 16x32! -define webp:lossless=true $OUT"},
};
#undef PIL_SAVE
#undef PY

const unsigned char kVp8[] = {'V', 'P', '8', ' '};

// A photo the MagickWand path decoded gives the same result byte for byte, and the same line,
// now that PNG, WebP and TIFF photos of the common kinds are decoded by their own libraries: on
// every kind of the table, whole, cut short (at half and one byte off its end) and with a bit
// flipped halfway, against the same batch with those decoders left out of its module
// (tavlok-batch-library-decodes). One more: a lossy WebP whose RIFF and image chunk say they
// end before the bytes that follow, as a file that a writer cut and then appended to would; the
// library reads within that length and finds the picture's data short.
TEST_F(ConvertTest, PhotosDecodedByTheirOwnLibrariesAreAsTheLibraryDecodedThem) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("c8.ppm", netpbm_of(3, 255));
    put("c16.ppm", netpbm_of(3, 65535));
    put("g8.pgm", netpbm_of(1, 255));
    put("g16.pgm", netpbm_of(1, 65535));
    put("a8.pam", netpbm_of(4, 255));
    put("a16.pam", netpbm_of(4, 65535));
    ASSERT_EQ(sh("convert c8.ppm c8.png && convert g8.pgm g8.png && convert a8.pam a8.png"), 0);
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in"));
    std::string missing;
    for (const DirectKind& kind : kDirectKinds) {
        if (!have(kind.probe)) {
            missing += std::string(" ") + kind.name;
            continue;
        }
        // Its format in its stem too, so that no two results share a name.
        const std::string name = kind.name;
        const std::string extension = name.substr(name.rfind('.') + 1);
        const std::string file = name.substr(0, name.rfind('.')) + "-" + extension + "." +
                                 extension;
        std::string err;
        ASSERT_EQ(sh(std::string("C8=c8.ppm C16=c16.ppm G8=g8.pgm G16=g16.pgm A8=a8.pam "
                                 "A16=a16.pam C8P=c8.png G8P=g8.png A8P=a8.png T=tmp-") +
                         kind.name + " OUT=in/" + file + "; " + kind.command,
                     &err),
                  0) << kind.name << ": " << err;
    }
    if (!missing.empty()) std::printf("writers missing here, cases left out:%s\n", missing.c_str());
    for (const auto& entry : fs::directory_iterator(path("in"))) {
        const std::string name = entry.path().filename().string();
        const Bytes file = get("in/" + name);
        const std::string stem = "in/damaged/" + name;
        fs::create_directories(path("in/damaged"));
        put(stem + "-half." + entry.path().extension().string().substr(1),
            Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)));
        put(stem + "-less1." + entry.path().extension().string().substr(1),
            Bytes(file.begin(), file.end() - 1));
        Bytes flipped = file;
        flipped[flipped.size() / 2] ^= 0x08;
        put(stem + "-flipped." + entry.path().extension().string().substr(1), flipped);
    }
    Bytes shortened = get("in/magick-lossy-webp.webp");
    ASSERT_TRUE(shortened.size() > 100 && std::equal(kVp8, kVp8 + 4, shortened.begin() + 12));
    for (const std::size_t at : {4, 16}) shortened[at] = static_cast<unsigned char>(shortened[at] - 40);
    put("in/damaged/said-shorter.webp", shortened);
    const std::vector<std::string> args = {"--convert", "--format", "bmp", "-j", "4", "-s",
                                           "logo.bmp", "-o", "OUT", "in"};
    std::vector<std::string> lines[2];
    const char* programs[2] = {"tavlok-batch-library-decodes", nullptr};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> words = args;
        words[8] = i == 0 ? "before" : "now";
        ToolRun run{-1, "", ""};
        if (programs[i] != nullptr) {
            ASSERT_EQ(run_built(programs[i], words, folder_, &run), 0);
        } else {
            run = batch(words);
        }
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        // The summary's time is the run's own.
        lines[i] = text_lines(run.out);
        ASSERT_FALSE(lines[i].empty());
        const std::string last = lines[i].back();
        const std::size_t at = last.find(" MB in ");
        ASSERT_NE(at, std::string::npos) << last;
        lines[i].back() = last.substr(0, at + 3) + last.substr(last.find(" s;", at) + 2);
    }
    EXPECT_EQ(lines[1], lines[0]);
    std::size_t results = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path("before"))) {
        const std::string name = fs::relative(entry.path(), path("before")).string();
        // The -k record holds the run's own stamps.
        if (!entry.is_regular_file() || name[0] == '.') continue;
        expect_same_bytes(get("now/" + name), get("before/" + name), name);
        ++results;
    }
    EXPECT_GT(results, sizeof kDirectKinds / sizeof kDirectKinds[0] / 2);
    EXPECT_NE(std::find(lines[0].begin(), lines[0].end(),
                        "in/damaged/said-shorter.webp: not converted: cannot be decoded: "
                        "insufficient image data in file"),
              lines[0].end());
}

// The count is of the files whose tavlok-check fix converts them; a JPEG cut short is among them,
// and --convert finds it damaged.
TEST_F(ConvertTest, WithoutConvertTheSummaryCountsWhatItWouldTake) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("colour.ppm", source_ppm(false));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    ASSERT_EQ(sh("convert colour.ppm a.png && convert colour.ppm b.jpg && head -c 100 b.jpg > "
                 "cut.bmp"), 0);
    fs::create_directories(path("out"));
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "a.png", "b.jpg", "cut.bmp"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(summary_line(run.out).find("0 marked, 3 not marked"), std::string::npos) << run.out;
    EXPECT_NE(summary_line(run.out).find("; --convert would take 3 more"), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(path("out")));
    const ToolRun converted = batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out",
                                     "a.png", "b.jpg", "cut.bmp"});
    ASSERT_EQ(converted.exit_status, 1) << converted.err;
    EXPECT_EQ(text_lines(converted.out)[0], "cut.bmp: not converted: cut short") << converted.out;
    EXPECT_NE(summary_line(converted.out).find("2 marked, 1 not marked"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("out/cut.bmp")));
}

// A file of several frames (an animated GIF or WebP) or pages (a TIFF) is marked by its first
// by the pixel path, and its line says that the others were not; a still one gets no line. (A
// TIFF in its own format keeps its other pages: PngsTiffsAndWebpsComeBackInTheirOwnFormat.)
TEST_F(ConvertTest, OnlyTheFirstFrameIsMarkedAndSaidSo) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("colour.ppm", source_ppm(false));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    struct Case {
        const char* file;
        const char* frames;  // what convert makes of the source as the first of them
        const char* note;    // nullptr: none
    };
    const Case cases[] = {
        {"anim.gif", "colour.ppm \\( colour.ppm -negate \\)",
         "marked its first frame only, of 2 frames"},
        {"pages.tif", "colour.ppm \\( colour.ppm -negate \\) \\( colour.ppm -flip \\) "
                      "-compress LZW",
         "marked its first page only, of 3 pages"},
        {"anim.webp", "colour.ppm \\( colour.ppm -negate \\) -define webp:lossless=true",
         "marked its first frame only, of 2 frames"},
        {"still.gif", "colour.ppm", nullptr},
    };
    std::string not_animated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string ext = fs::path(c.file).extension().string();
        ASSERT_EQ(sh(std::string("convert ") + c.frames + " " + c.file + " && convert '" +
                     c.file + "[0]' first.png"), 0);
        const Bytes written = get(c.file);
        if (ext == ".webp" && std::search(written.begin(), written.end(), kAnimationChunk,
                                          kAnimationChunk + 4) == written.end()) {
            not_animated += c.file;
            continue;
        }
        const std::string out = std::string("out-") + c.file;
        const ToolRun run =
            batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", out, c.file});
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const std::vector<std::string> lines = text_lines(run.out);
        ASSERT_EQ(lines.size(), c.note != nullptr ? 2u : 1u) << run.out;
        if (c.note != nullptr) {
            EXPECT_EQ(lines[0], std::string(c.file) + ": " + c.note);
        }
        const std::string result = out + "/" + fs::path(c.file).stem().string() + ".bmp";
        expect_same_bytes(pixel_bytes(get(result)),
                          pixel_bytes(fix_then_tavlok("first.png", "", "logo.bmp")),
                          "the first frame's result");
    }
    if (!not_animated.empty()) {
        GTEST_SKIP() << "this ImageMagick writes no animated WebP: " << not_animated
                     << " not tried";
    }
}

// A picture the library refuses says why in the library's words, as its convert says them
// without the file's name (a TIFF without the offsets of its strips), for a photo and for the
// logo; one it refuses without a word of its own (a whole PNG whose compressed data is corrupt,
// for its PNG coder) says what failed, not "cannot be decoded" twice.
TEST_F(ConvertTest, AFailureSaysWhyInTheLibrarysWordsOrWhatFailed) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    if (!have("/usr/bin/python3 -c 'import zlib'")) GTEST_SKIP() << "python3 is not installed here";
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    ASSERT_EQ(sh("/usr/bin/python3 -c \"import struct, zlib\n"
                 "def chunk(kind, data):\n"
                 "    return struct.pack('>I', len(data)) + kind + data + "
                 "struct.pack('>I', zlib.crc32(kind + data))\n"
                 "data = bytearray(zlib.compress(bytes([0] + [128] * 3 * 64) * 48))\n"
                 "data[5] ^= 0x55\n"
                 "open('corrupt.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + "
                 "chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 48, 8, 2, 0, 0, 0)) + "
                 "chunk(b'IDAT', bytes(data)) + chunk(b'IEND', b''))\n"
                 "open('strips.tif', 'wb').write(b'II*\\0' + struct.pack('<IHHHII', 8, 1, "
                 "256, 3, 1, 20) + bytes(4))\""),
              0);
    // The library's words for the TIFF: convert's message, less its program's name and all from
    // the file's name on.
    std::string said;
    ASSERT_NE(sh("convert strips.tif ppm:/dev/null", &said), 0);
    said = said.substr(0, said.find('\n'));
    const std::string program = "convert: ";
    ASSERT_EQ(said.rfind(program, 0), 0u) << said;
    const std::string words = said.substr(program.size(), said.find(" `") - program.size());
    ASSERT_FALSE(words.empty()) << said;
    const ToolRun photo =
        batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out", "strips.tif"});
    EXPECT_EQ(photo.exit_status, 1) << photo.out << photo.err;
    EXPECT_EQ(text_lines(photo.out)[0], "strips.tif: not converted: cannot be decoded: " + words)
        << photo.out;
    const ToolRun as_logo = batch({"--convert", "-s", "strips.tif", "-o", "out", "corrupt.png"});
    EXPECT_EQ(as_logo.exit_status, 2) << as_logo.out << as_logo.err;
    EXPECT_EQ(as_logo.err, "tavlok-batch: the logo strips.tif: cannot be decoded: " + words + "\n");

    const ToolRun run =
        batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out", "corrupt.png"});
    if (run.exit_status == 0) {
        GTEST_SKIP() << "this ImageMagick decodes a PNG of corrupt data";
    }
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    const std::string start = "corrupt.png: not converted: cannot be decoded: ";
    const std::vector<std::string> lines = text_lines(run.out);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind(start, 0), 0u) << run.out;
    const std::string why = lines[0].substr(start.size());
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find("cannot be decoded"), std::string::npos) << why;
#ifndef _WIN32
    // As the logo, under a name that would break the line, its refusal shows the name escaped.
    fs::copy_file(path("corrupt.png"), path("cor\nrupt.png"));
    const ToolRun logo = batch({"--convert", "-s", "cor\nrupt.png", "-o", "out", "logo.bmp"});
    EXPECT_EQ(logo.exit_status, 2) << logo.err;
    EXPECT_EQ(logo.err.rfind("tavlok-batch: the logo cor\\nrupt.png: cannot be decoded: ", 0), 0u)
        << logo.err;
#endif
}

// A picture whose 24-bit file tavlok would take for 8-bit gets the black columns of tavlok-check's
// fix, and its line says so.
TEST_F(ConvertTest, SixteenByThirtyTwoGetsBlackColumns) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("colour.ppm", source_ppm(false));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    ASSERT_EQ(sh("convert colour.ppm -sample 16x32! small.png"), 0);
    fs::create_directories(path("out"));
    const ToolRun run =
        batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out", "small.png"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(text_lines(run.out)[0],
              "small.png: marked with 2 black columns on the right: at its size a 24-bit file "
              "falls into the range tavlok takes for 8-bit");
    const Bytes got = get("out/small.bmp");
    EXPECT_TRUE(judged_overlaid(path("out/small.bmp")));
    expect_same_bytes(pixel_bytes(got),
                      pixel_bytes(fix_then_tavlok(
                          "small.png", "-background black -gravity southwest -extent 18x32",
                          "logo.bmp")),
                      "against the fix and tavlok");
}

// The longest sides tavlok takes, where the library's policy lets them through (a policy.xml of
// the test's own raises its width and height limits): a picture 65535 pixels wide is marked at
// that width, one 65535 pixels tall with the black column tavlok-check's fix adds, each as the
// fix followed by tavlok marks it; one 65536 pixels wide is not converted, as that fix says.
TEST_F(ConvertTest, SidesOf65535PixelsAreTheLongestMarked) {
    if (!have(kMagick) || !have(kPil)) GTEST_SKIP() << "ImageMagick or Pillow is not installed";
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    ASSERT_EQ(sh("/usr/bin/python3 -c \"from PIL import Image\n"
                 "for name, w, h in (('wide', 65535, 1), ('tall', 1, 65535), "
                 "('wider', 65536, 1)):\n"
                 "    Image.frombytes('RGB', (w, h), "
                 "bytes((i * 7) % 251 for i in range(3 * w * h))).save(name + '.png')\""),
              0);
    ASSERT_TRUE(use_policy({{"width", "100KP"}, {"height", "100KP"}}));
    const ToolRun run = batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out",
                               "wide.png", "tall.png", "wider.png"});
    const Bytes wide_fixed = fix_then_tavlok("wide.png", "", "logo.bmp");
    const Bytes tall_fixed = fix_then_tavlok(
        "tall.png", "-background black -gravity southwest -extent 2x65535", "logo.bmp");
    unsetenv("MAGICK_CONFIGURE_PATH");
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 2 marked, 1 not marked", 0), 0u)
        << run.out;
    EXPECT_NE(run.out.find("tall.png: marked with 1 black column on the right"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wider.png: refused: "), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(path("out/wider.bmp")));
    const Bytes wide = get("out/wide.bmp");
    const Bytes tall = get("out/tall.bmp");
    ASSERT_GE(wide.size(), 54u);
    ASSERT_GE(tall.size(), 54u);
    EXPECT_EQ(wide[18] | wide[19] << 8 | wide[20] << 16, 65535);
    EXPECT_EQ(tall[22] | tall[23] << 8 | tall[24] << 16, 65535);
    EXPECT_TRUE(judged_overlaid(path("out/wide.bmp")));
    EXPECT_TRUE(judged_overlaid(path("out/tall.bmp")));
    expect_same_bytes(pixel_bytes(wide), pixel_bytes(wide_fixed), "the wide one's fix and tavlok");
    expect_same_bytes(pixel_bytes(tall), pixel_bytes(tall_fixed), "the tall one's fix and tavlok");
}

// Orientation tags are applied: the result is the picture as a viewer shows it.
// Every EXIF orientation, each turning the 21 x 10 picture its own way (the four that transpose
// it make it 10 x 21), and directories whose orientations disagree, against convert -auto-orient
// and tavlok.
TEST_F(ConvertTest, JpegOrientationIsApplied) {
    if (!have(kMagick) || !have(kPil)) GTEST_SKIP() << "ImageMagick or Pillow is not installed";
    put("colour.ppm", source_ppm(false));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("out"));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string name = "turned" + std::to_string(orientation);
        ASSERT_EQ(sh("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('colour.ppm'); "
                     "exif = im.getexif(); exif[0x0112] = " + std::to_string(orientation) +
                     "; im.save('" + name + ".jpg', exif=exif)\""),
                  0);
        const ToolRun run = batch(
            {"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out", name + ".jpg"});
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const Bytes got = get("out/" + name + ".bmp");
        ASSERT_GE(got.size(), 54u);
        const bool transposed = orientation >= 5;
        EXPECT_EQ(got[18], transposed ? kHeight : kWidth);
        EXPECT_EQ(got[22], transposed ? kWidth : kHeight);
        expect_same_bytes(pixel_bytes(got),
                          pixel_bytes(fix_then_tavlok(name + ".jpg", "-auto-orient", "logo.bmp")),
                          "against convert -auto-orient and tavlok");
    }
    // Orientations that disagree: the first directory's against the thumbnail's, or against the
    // one of the EXIF directory. The picture is turned as convert -auto-orient turns it.
    const std::string exif_script =
        "import struct, sys\n"
        "from PIL import Image\n"
        "first, other, where = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
        "def directory(tags, following):\n"
        "    return struct.pack('<H', len(tags)) + b''.join(struct.pack('<HHI', tag, kind, 1) + "
        "value for tag, kind, value in tags) + struct.pack('<I', following)\n"
        "first_tags = [(0x0112, 3, struct.pack('<HH', first, 0))]\n"
        "second = 8 + 2 + 12 * (2 if where == 'exif' else 1) + 4\n"
        "if where == 'exif':\n"
        "    first_tags.append((0x8769, 4, struct.pack('<I', second)))\n"
        "tiff = b'II*\\0' + struct.pack('<I', 8) + directory(first_tags, 0 if where == 'exif' "
        "else second) + directory([(0x0112, 3, struct.pack('<HH', other, 0))], 0)\n"
        "Image.open('colour.ppm').save(sys.argv[4], exif=b'Exif\\0\\0' + tiff)\n";
    put("exif.py", Bytes(exif_script.begin(), exif_script.end()));
    const struct {
        const char* name;
        const char* words;  // for exif.py: the first directory's, the other's, which other
    } disagreeing[] = {
        {"thumbnail_disagrees", "6 3 thumbnail"},
        {"exif_disagrees", "3 6 exif"},
    };
    for (const auto& d : disagreeing) {
        SCOPED_TRACE(d.name);
        const std::string name = d.name;
        ASSERT_EQ(sh(std::string("/usr/bin/python3 exif.py ") + d.words + " " + name + ".jpg"), 0);
        const ToolRun run = batch(
            {"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out", name + ".jpg"});
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        expect_same_bytes(pixel_bytes(get("out/" + name + ".bmp")),
                          pixel_bytes(fix_then_tavlok(name + ".jpg", "-auto-orient", "logo.bmp")),
                          "against convert -auto-orient and tavlok");
    }
}

// The logo with transparency: alpha 0 over white, full, and partial values near both ends.
const int kAlphas[] = {0, 255, 128, 1, 254, 127, 0};

unsigned char logo_colour(int x, int top_row, int channel) {
    if (kAlphas[x % 7] == 0) return 255;  // white stored under transparent pixels
    return static_cast<unsigned char>(x * 40 + top_row * 29 + channel * 70 + 5);
}

int logo_alpha(int x) { return kAlphas[x % 7]; }

// The logo as tavlok-batch must use it: each byte c with alpha a made (c * a + 127) / 255.
unsigned char flattened_logo_byte(int x, int y, int k) {
    const int c = logo_colour(x, kLogoHeight - 1 - y, 2 - k);
    return static_cast<unsigned char>((c * logo_alpha(x) + 127) / 255);
}

Bytes logo_pam() {
    const std::string head = "P7\nWIDTH " + std::to_string(kLogoWidth) + "\nHEIGHT " +
                             std::to_string(kLogoHeight) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            for (int c = 0; c < 3; ++c) b.push_back(logo_colour(x, y, c));
            b.push_back(static_cast<unsigned char>(logo_alpha(x)));
        }
    }
    return b;
}

struct TransparentLogo {
    const char* name;
    const char* probe;
    const char* command;  // writes $OUT from logo.png (ImageMagick's, from the PAM)
};

const TransparentLogo kLogos[] = {
    {"magick.png", kMagick, "cp logo.png $OUT"},
    {"magick32.bmp", kMagick, "convert logo.png BMP:$OUT"},
    {"gm.png", kGm, "gm convert logo.png $OUT"},
    {"pillow.png", kPil, "/usr/bin/python3 -c \"from PIL import Image; "
                         "Image.open('logo.png').save('$OUT')\""},
    {"pillow32.bmp", kPil, "/usr/bin/python3 -c \"from PIL import Image; "
                           "Image.open('logo.png').save('$OUT')\""},
    {"opencv.png", kCv2, "/usr/bin/python3 -c \"import cv2; "
                         "cv2.imwrite('$OUT', cv2.imread('logo.png', cv2.IMREAD_UNCHANGED))\""},
};

TEST_F(ConvertTest, TransparentLogosLeaveThePhotoAsItIsUnderTransparency) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("logo.pam", logo_pam());
    ASSERT_EQ(sh("convert logo.pam PNG32:logo.png"), 0);
    put("photo.bmp", make_bmp24(kWidth, kHeight, 1, pattern_byte));
    put("flat.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, flattened_logo_byte));
    const Bytes photo = get("photo.bmp");
    const Bytes expected = tavlok_result("photo.bmp", "flat.bmp");
    // The fix of tavlok-check's secondary role flattens the same way.
    ASSERT_EQ(sh("convert logo.png -background black -alpha remove -type TrueColor BMP3:fix.bmp"),
              0);
    expect_same_bytes(tavlok_result("photo.bmp", "fix.bmp"), expected, "convert's flattening");
    for (const TransparentLogo& logo : kLogos) {
        SCOPED_TRACE(logo.name);
        if (!have(logo.probe)) {
            std::printf("%s: its writer is not installed here\n", logo.name);
            continue;
        }
        ASSERT_EQ(sh(std::string("OUT=") + logo.name + "; " + logo.command), 0);
        const std::string out = std::string("out-") + logo.name;
        fs::create_directories(path(out));
        // Taken without --convert: the logo has transparency.
        const ToolRun run = batch({"-s", logo.name, "-o", out, "photo.bmp"});
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const Bytes got = get(out + "/photo.bmp");
        expect_same_bytes(got, expected, "the photo under the flattened logo");
        // Under every transparent pixel of the logo the photo's bytes are as they were.
        const int stride = 3 * kWidth + 1;
        for (int y = 0; y < kLogoHeight && got.size() == photo.size(); ++y) {
            for (int x = 0; x < kLogoWidth; x += 7) {
                for (int k = 0; k < 3; ++k) {
                    const std::size_t at = static_cast<std::size_t>(54 + y * stride + 3 * x + k);
                    EXPECT_EQ(got[at], photo[at]) << "pixel " << x << " of stored row " << y;
                }
            }
        }
    }
}

// tavlok-check's fix for a file with an alpha channel says what its transparent parts become in
// the role asked for; the secondary role's command flattens onto black, and run as printed it
// gives the logo that tavlok-batch uses.
TEST_F(ConvertTest, FixLinesSayWhatTransparencyBecomes) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("logo.pam", logo_pam());
    put("colour.ppm", source_ppm(false));
    ASSERT_EQ(sh("convert logo.pam PNG32:alpha.png && convert logo.pam BMP:alpha32.bmp && "
                 "convert logo.pam -type GrayscaleAlpha grey_alpha.png && "
                 "convert colour.ppm opaque.png"), 0);
    // Grey with alpha: PNG's colour type 4.
    ASSERT_EQ(get("grey_alpha.png").at(25), 4);
    const struct {
        const char* file;
        CheckRole role;
        const char* says;     // "" when no sentence on transparency is wanted
        bool flattens;        // the command has -background black -alpha remove
    } cases[] = {
        {"alpha.png", kRoleSecondary, "its transparent parts become black", true},
        {"alpha32.bmp", kRoleSecondary, "its transparent parts become black", true},
        {"alpha.png", kRoleMain, "its transparency is dropped", false},
        {"grey_alpha.png", kRoleMain, "its transparency is dropped", false},
        {"alpha.png", kRoleEither, "as the secondary image add -background black -alpha remove",
         false},
        {"opaque.png", kRoleSecondary, "", true},
        {"opaque.png", kRoleMain, "", false},
    };
    put("photo.bmp", make_bmp24(kWidth, kHeight, 1, pattern_byte));
    put("flat.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, flattened_logo_byte));
    const Bytes expected = tavlok_result("photo.bmp", "flat.bmp");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in role " + std::to_string(c.role));
        CheckReport report;
        judge_file(path(c.file).c_str(), c.role, &report);
        const std::string& fix = report.fix;
        if (std::string(c.says).empty()) {
            EXPECT_EQ(fix.rfind("convert ", 0), 0u) << fix;
        } else {
            EXPECT_LT(fix.find(c.says), fix.find("convert ")) << fix;
        }
        EXPECT_EQ(fix.find(" -background black -alpha remove -type") != std::string::npos,
                  c.flattens) << fix;
        EXPECT_EQ(fix.find("bmptopnm"), std::string::npos) << fix;
        if (!c.flattens || std::string(c.file) == "opaque.png") continue;
        // Run as printed (in the test's folder, by the file's own name).
        std::string command = fix.substr(fix.find("convert "));
        const std::string whole = path("");
        for (std::size_t at; (at = command.find(whole)) != std::string::npos;) {
            command.erase(at, whole.size());
        }
        ASSERT_EQ(sh(command), 0) << command;
        const std::string made = command.substr(command.rfind("BMP3:") + 5);
        expect_same_bytes(tavlok_result("photo.bmp", made), expected, "the printed fix");
    }
}

TEST_F(ConvertTest, AnOpaqueLogoOfAnotherFormatNeedsConvert) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("colour.ppm", source_ppm(false));
    put("photo.bmp", make_bmp24(kWidth, kHeight, 1, pattern_byte));
    ASSERT_EQ(sh("convert colour.ppm logo.png"), 0);
    fs::create_directories(path("out"));
    const ToolRun refused = batch({"-s", "logo.png", "-o", "out", "photo.bmp"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("; fix: add --convert, or convert "), std::string::npos) << refused.err;
    const ToolRun taken = batch({"--convert", "-s", "logo.png", "-o", "out", "photo.bmp"});
    EXPECT_EQ(taken.exit_status, 0) << taken.err;
    ASSERT_EQ(sh("convert logo.png -type TrueColor BMP3:logo24.bmp"), 0);
    expect_same_bytes(get("out/photo.bmp"), tavlok_result("photo.bmp", "logo24.bmp"),
                      "the photo under the decoded logo");
}

// In a walked folder --convert also picks the other picture formats by their extension, in any
// letter case, and names their results .bmp at the same path below the folder; without it they
// are not picked at all.
TEST_F(ConvertTest, TreesWithOtherFormats) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("colour.ppm", source_ppm(false));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("photos/2024/edited"));
    ASSERT_EQ(sh("convert colour.ppm photos/2024/a.JPG && convert colour.ppm "
                 "photos/2024/edited/b.png && convert colour.ppm photos/notes.txt.png"), 0);
    put("photos/2024/c.bmp", make_bmp24(kWidth, kHeight, 1, pattern_byte));
    put("photos/2024/d.txt", Bytes{'x'});
    const ToolRun plain = batch({"-s", "logo.bmp", "-o", "plain", "photos"});
    EXPECT_EQ(plain.exit_status, 0) << plain.out;
    EXPECT_EQ(summary_line(plain.out).rfind("tavlok-batch: 1 marked, 0 not marked", 0), 0u)
        << plain.out;
    const ToolRun run =
        batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out", "photos"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 4 marked, 0 not marked", 0), 0u)
        << run.out;
    for (const char* made : {"out/2024/a.bmp", "out/2024/edited/b.bmp", "out/notes.txt.bmp",
                             "out/2024/c.bmp"}) {
        EXPECT_TRUE(fs::exists(path(made))) << made;
    }
    expect_same_bytes(pixel_bytes(get("out/2024/a.bmp")),
                      pixel_bytes(fix_then_tavlok("photos/2024/a.JPG", "", "logo.bmp")),
                      "the JPEG's result's pixels");
}

// A picture with detail in every block, so that its JPEG's data spreads over the whole file.
unsigned char detail_channel(int x, int y, int c) {
    return static_cast<unsigned char>((x * 37 + y * 91 + c * 53) * (x ^ y) % 251);
}

// The JPEG writers of this machine whose files go either path: libjpeg's direct one (colour,
// progressive) and the library's (CMYK, read through by libjpeg first).
const WrittenPicture kJpegs[] = {
    {"magick", kMagick, "convert $IN -quality 90 $OUT", "jpg", false, false},
    {"magick_progressive", kMagick, "convert $IN -interlace JPEG $OUT", "jpg", false, false},
    {"magick_cmyk", kMagick, "convert $IN -colorspace CMYK $OUT", "jpg", false, false},
    {"cjpeg", "command -v cjpeg", "cjpeg -quality 90 $IN > $OUT", "jpg", false, false},
    {"pillow", kPil, "/usr/bin/python3 -c \"from PIL import Image; "
                     "Image.open('$IN').save('$OUT', quality=90)\"", "jpg", false, false},
};

// Where a JPEG is cut: a share of its length in percent, or (negative) bytes off its end.
const int kCuts[] = {2, 30, 60, 90, -2, -1};

// Where a bit is flipped: a share of the data after the last marker before it, in percent, and
// the bit.
struct Flip {
    int share;
    int bit;
};
const Flip kFlips[] = {{5, 0}, {5, 7}, {20, 3}, {45, 3}, {60, 0}, {75, 5}, {90, 1}};

// Every cut JPEG is refused as cut short, and every JPEG with a bit flipped that libjpeg finds
// corrupt (as convert's warnings say) is refused, whichever path decodes it; none leaves a result,
// and the causes block counts them. A flip libjpeg cannot see (in a coefficient's bits) is not
// damage any decoder could tell.
TEST_F(ConvertTest, CutOrCorruptJpegsAreNeverMarked) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("detail.ppm", ppm_of(64, 48, detail_channel));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in"));
    std::vector<std::string> cut;
    std::vector<std::string> corrupt;
    std::string missing;
    for (const WrittenPicture& writer : kJpegs) {
        if (!have(writer.probe)) {
            missing += std::string(" ") + writer.name;
            continue;
        }
        const std::string whole = std::string(writer.name) + ".jpg";
        std::string err;
        ASSERT_EQ(sh(std::string("IN=detail.ppm OUT=") + whole + "; " + writer.command, &err), 0)
            << writer.name << ": " << err;
        const Bytes file = get(whole);
        for (int at : kCuts) {
            const std::size_t length = at > 0 ? file.size() * static_cast<std::size_t>(at) / 100
                                              : file.size() - static_cast<std::size_t>(-at);
            const std::string name = "in/" + std::string(writer.name) + "_cut" +
                                     std::to_string(at) + ".jpg";
            put(name, Bytes(file.begin(), file.begin() + static_cast<long>(length)));
            cut.push_back(name);
        }
        std::size_t data = 0;  // after the last marker segment's start, the start of scan data
        for (std::size_t i = 0; i + 1 < file.size() - 2; ++i) {
            if (file[i] == 0xFF && file[i + 1] == 0xDA) data = i + 2;
        }
        for (const Flip& flip : kFlips) {
            Bytes flipped = file;
            flipped[data + 16 + (file.size() - data - 20) * static_cast<std::size_t>(flip.share) /
                                    100] ^= static_cast<unsigned char>(1 << flip.bit);
            const std::string name = "in/" + std::string(writer.name) + "_flip" +
                                     std::to_string(flip.share) + "_" +
                                     std::to_string(flip.bit) + ".jpg";
            put(name, flipped);
            std::string warnings;
            sh("convert " + name + " ppm:/dev/null", &warnings);
            if (warnings.find("Corrupt JPEG data") != std::string::npos ||
                warnings.find("Premature end") != std::string::npos) {
                corrupt.push_back(name);
            }
        }
    }
    if (!missing.empty()) std::printf("writers missing here, cases left out:%s\n", missing.c_str());
    if (corrupt.empty()) GTEST_SKIP() << "libjpeg found none of the flipped files corrupt";
    // In blocks (the JPEG result) and by the pixel path (the BMP result) alike, each file with
    // the same finding.
    std::vector<std::string> findings[2];
    for (const char* format : {"own", "bmp"}) {
        SCOPED_TRACE(std::string("--format ") + format);
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        const ToolRun run = batch(
            {"--convert", "--format", format, "-j", "4", "-s", "logo.bmp", "-o", "out", "in"});
        EXPECT_EQ(run.exit_status, 1) << run.err;
        const std::vector<std::string> lines = text_lines(run.out);
        const auto has_line = [&lines](const std::string& line) {
            for (const std::string& l : lines) {
                if (l == line) return true;
            }
            return false;
        };
        for (const std::string& name : cut) {
            EXPECT_TRUE(has_line(name + ": not converted: cut short")) << name << "\n" << run.out;
        }
        std::size_t damaged = 0;
        for (const std::string& name : corrupt) {
            const bool refused = has_line(name + ": not converted: damaged") ||
                                 has_line(name + ": not converted: cut short");
            EXPECT_TRUE(refused) << name << "\n" << run.out;
            if (has_line(name + ": not converted: damaged")) ++damaged;
        }
        const std::string cut_cause = "tavlok-batch: " + std::to_string(cut.size()) +
                                      " files are cut short: ";
        EXPECT_NE(run.out.find(cut_cause), std::string::npos) << run.out;
        if (damaged > 0) {
            EXPECT_NE(run.out.find("tavlok-batch: " + std::to_string(damaged) + " file" +
                                   (damaged == 1 ? " is" : "s are") + " damaged: "),
                      std::string::npos) << run.out;
        }
        // All but the summary, which gives the run's time, and the notes of the CMYK files whose
        // flips libjpeg does not notice: in their own format they come back as PNGs, and say so.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].find(": written as PNG: this JPEG cannot be written back as it was") ==
                std::string::npos) {
                findings[format[0] == 'b'].push_back(lines[i]);
            }
        }
        // No result of any of them, under either name.
        for (const std::vector<std::string>* names : {&cut, &corrupt}) {
            for (const std::string& name : *names) {
                const std::string stem = "out/" + fs::path(name).stem().string();
                EXPECT_FALSE(fs::exists(path(stem + ".jpg")) || fs::exists(path(stem + ".bmp")) ||
                             fs::exists(path(stem + ".png")))
                    << name;
            }
        }
        EXPECT_TRUE(temporaries("out").empty());
    }
    EXPECT_EQ(findings[0], findings[1]);
}

// The pixels djpeg decodes from a JPEG, as its PPM (header dropped): rows top-down, R, G, B.
struct Decoded {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

// Marked in its own format: the JPEGs of a tree come back as JPEGs of their own names, the
// photo's own pixels outside the blocks the logo's lit pixels touch, its markers byte for byte;
// a PNG beside one of them comes back as a PNG of its own name; a CMYK JPEG, which is not marked
// in its blocks, gives NAME.png by the pixel path; --format bmp gives every one NAME.bmp.
TEST_F(ConvertTest, JpegsComeBackAsJpegsOfTheirOwnNames) {
    if (!have(kMagick) || !have("command -v djpeg")) {
        GTEST_SKIP() << "ImageMagick's convert or libjpeg's djpeg is not installed here";
    }
    put("detail.ppm", ppm_of(64, 48, detail_channel));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in/sub"));
    ASSERT_EQ(sh("convert detail.ppm -quality 90 plain.jpg && convert detail.ppm in/sub/a.png && "
                 "convert detail.ppm -colorspace CMYK in/cmyk.jpg"), 0);
    // Every kind of metadata a photo carries, after the writer's JFIF marker.
    const Bytes plain = get("plain.jpg");
    Bytes photo(plain.begin(), plain.begin() + 2);
    for (const Bytes& m : jpeg_markers(plain)) photo.insert(photo.end(), m.begin(), m.end());
    // One directory holding the orientation tag, 1.
    const std::string exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x01\0\0"
                           "\0\0\0\0", 32);
    const Bytes metadata[] = {
        jpeg_segment(0xE1, exif),
        jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)),
        jpeg_segment(0xE2, std::string("ICC_PROFILE\0\x01\x01profile bytes", 27)),
        jpeg_segment(0xED, std::string("Photoshop 3.0\0" "8BIM", 18)),
        jpeg_segment(0xFE, "a comment")};
    for (const Bytes& m : metadata) {
        photo.insert(photo.end(), m.begin(), m.end());
    }
    std::size_t after = 2;
    for (const Bytes& m : jpeg_markers(plain)) after += m.size();
    photo.insert(photo.end(), plain.begin() + static_cast<long>(after), plain.end());
    for (const char* name : {"in/sub/a.jpg", "in/b.JPG", "in/c.jpeg"}) put(name, photo);
    const ToolRun run = batch({"--convert", "-s", "logo.bmp", "-o", "out", "in"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    // The profile bytes here are none lcms2 reads: each JPEG marked in place says the logo went
    // as it is; the CMYK JPEG goes the pixel path.
    const std::vector<std::string> lines = text_lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << "a line for each JPEG, and the summary\n" << run.out;
    for (const std::string& line : lines) {
        if (line.rfind("in/cmyk.jpg", 0) == 0) {
            EXPECT_EQ(line,
                      "in/cmyk.jpg: written as PNG: this JPEG cannot be written back as it was");
        } else if (line.rfind("tavlok-batch:", 0) != 0) {
            EXPECT_NE(line.find(": its colour profile is unreadable: the logo blended as it is"),
                      std::string::npos) << line;
        }
    }
    for (const char* made : {"out/sub/a.bmp", "out/sub/a.jpg.bmp", "out/b.bmp", "out/c.bmp",
                             "out/cmyk.jpg", "out/cmyk.bmp"}) {
        EXPECT_FALSE(fs::exists(path(made))) << made;
    }
    expect_same_bytes(pixel_bytes(as_bmp("out/sub/a.png")),
                      pixel_bytes(fix_then_tavlok("in/sub/a.png", "", "logo.bmp")), "the PNG");
    expect_same_bytes(pixel_bytes(as_bmp("out/cmyk.png")),
                      pixel_bytes(fix_then_tavlok("in/cmyk.jpg", "", "logo.bmp")),
                      "the CMYK JPEG, by the pixel path");
    const auto decode = [this](const std::string& name) {
        Decoded d;
        EXPECT_EQ(sh("djpeg -ppm " + name + " > decoded.ppm"), 0) << name;
        const Bytes ppm = get("decoded.ppm");
        const std::string head = "P6\n64 48\n255\n";
        if (ppm.size() == head.size() + 64 * 48 * 3 &&
            std::equal(head.begin(), head.end(), ppm.begin())) {
            d = Decoded{64, 48, Bytes(ppm.begin() + static_cast<long>(head.size()), ppm.end())};
        }
        return d;
    };
    const Decoded original = decode("in/b.JPG");
    ASSERT_EQ(original.width, 64);
    for (const char* result : {"out/sub/a.jpg", "out/b.JPG", "out/c.jpeg"}) {
        SCOPED_TRACE(result);
        const Bytes got = get(result);
        EXPECT_TRUE(jpeg_markers(got) == jpeg_markers(photo)) << "the photo's markers";
        const Decoded marked = decode(result);
        ASSERT_EQ(marked.width, 64);
        // The logo (15 x 6 at the bottom-left) lies in the 16 x 16 blocks of the last block row's
        // first column (4:2:0); beyond them and the one-pixel ring of chroma upsampling, the
        // photo's pixels.
        long outside_changed = 0;
        long inside_changed = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const std::size_t at = 3 * static_cast<std::size_t>(y * 64 + x);
                const bool same = std::equal(marked.rgb.begin() + static_cast<long>(at),
                                             marked.rgb.begin() + static_cast<long>(at + 3),
                                             original.rgb.begin() + static_cast<long>(at));
                if (x > 16 || y < 31) {
                    outside_changed += same ? 0 : 1;
                } else {
                    inside_changed += same ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(outside_changed, 0);
        EXPECT_GT(inside_changed, 15 * 6 / 2) << "the logo is in it";
    }
    // --format bmp: every photo NAME.bmp, so the JPEG and the PNG of one name share their result.
    const ToolRun bmp =
        batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "bmp", "in"});
    EXPECT_EQ(bmp.exit_status, 2);
    EXPECT_NE(bmp.err.find("two inputs would have the same result bmp/sub/a.bmp"),
              std::string::npos) << bmp.err;
}

// The whole chunks of a PNG file but its critical ones (IHDR, PLTE, IDAT, IEND), in their order,
// less those whose data depend on the colour type and may be rewritten when it changes.
std::vector<Bytes> png_ancillary_chunks(const Bytes& file) {
    std::vector<Bytes> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (length > file.size() - at - 12) break;
        const std::string name(file.begin() + static_cast<long>(at + 4),
                               file.begin() + static_cast<long>(at + 8));
        const bool rewritable = name == "bKGD" || name == "tRNS" || name == "sBIT" ||
                                name == "hIST" || name == "iCCP";
        if ((name[0] & 0x20) != 0 && !rewritable) {
            chunks.emplace_back(file.begin() + static_cast<long>(at),
                                file.begin() + static_cast<long>(at + 12 + length));
        }
        at += 12 + length;
    }
    return chunks;
}

// A PNG chunk of `name` holding `data`, its CRC computed bit by bit.
Bytes png_chunk(const std::string& name, const Bytes& data) {
    Bytes chunk = {static_cast<unsigned char>(data.size() >> 24),
                   static_cast<unsigned char>(data.size() >> 16),
                   static_cast<unsigned char>(data.size() >> 8),
                   static_cast<unsigned char>(data.size())};
    chunk.insert(chunk.end(), name.begin(), name.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 4; i < chunk.size(); ++i) {
        crc ^= chunk[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<unsigned char>(crc >> shift));
    }
    return chunk;
}

// The largest and the mean difference of the bytes of two 24-bit pictures of one size (their
// pixel_bytes), over the logo's 15 x 6 pixels at the bottom-left.
struct Difference {
    int max = 0;
    double mean = 0;
};
Difference logo_difference(const Bytes& a, const Bytes& b, int width) {
    Difference d;
    long total = 0;
    long count = 0;
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < 3 * kLogoWidth; ++x) {
            const std::size_t at = 4 + static_cast<std::size_t>(y * 3 * width + x);
            if (at >= a.size() || at >= b.size()) return Difference{255, 255};
            const int gap = std::abs(int{a[at]} - int{b[at]});
            d.max = std::max(d.max, gap);
            total += gap;
            ++count;
        }
    }
    d.mean = static_cast<double>(total) / static_cast<double>(count);
    return d;
}

// PNGs and WebPs come back in their own format under their own names: decoded, a lossless one
// is the photo's fix followed by tavlok (the photo outside the logo, the exact blend under it),
// a lossy WebP within the marker's bound of the blend encoded once at the same quality, and its
// line gives that quality; a PNG keeps its ancillary chunks and its line says what its colour
// type became; a WebP keeps its EXIF and XMP; a TIFF keeps its compression, depth and later
// pages, which come back as they were. An animated PNG and a TIFF of a kind the marker does not
// take (JPEG-compressed) give NAME.png by the pixel path, and their lines say so.
TEST_F(ConvertTest, PngsTiffsAndWebpsComeBackInTheirOwnFormat) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("detail.ppm", ppm_of(64, 48, detail_channel));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in"));
    struct Case {
        const char* name;
        const char* command;  // writes $OUT from detail.ppm
        const char* note;     // the start of its line's note; nullptr: no line
        const char* result;   // where it comes back below out/
    };
    const Case cases[] = {
        {"rgb.png", "convert detail.ppm -set comment 'kept words' $OUT", nullptr, "rgb.png"},
        {"interlaced.PNG", "convert detail.ppm -interlace PNG $OUT", nullptr, "interlaced.PNG"},
        {"deep.png", "convert detail.ppm -depth 16 PNG48:$OUT", nullptr, "deep.png"},
        {"alpha.png", "convert detail.ppm -alpha on PNG32:$OUT", nullptr, "alpha.png"},
        {"grey.png", "convert detail.ppm -colorspace Gray $OUT",
         "grey became colour under the logo", "grey.png"},
        {"palette.png", "convert detail.ppm PNG8:$OUT",
         "its palette could not hold the logo's colours: now full colour", "palette.png"},
        {"lossless.webp", "convert detail.ppm -define webp:lossless=true $OUT", nullptr,
         "lossless.webp"},
        {"lossy.webp", "convert detail.ppm -quality 82 $OUT",
         "re-encoded lossy at quality ", "lossy.webp"},
        {"rgb.tif", "convert detail.ppm -compress LZW $OUT", nullptr, "rgb.tif"},
        {"deep.TIFF", "convert detail.ppm -depth 16 -compress Zip -define tiff:predictor=2 $OUT",
         nullptr, "deep.TIFF"},
        {"grey.tif", "convert detail.ppm -colorspace Gray -compress LZW $OUT",
         "grey became colour under the logo", "grey.tif"},
        {"pages.tif", "convert detail.ppm \\( detail.ppm -negate \\) -compress LZW $OUT",
         "its other page copied as it was", "pages.tif"},
        {"jpeg.tif", "convert detail.ppm -compress JPEG -quality 95 $OUT",
         "written as PNG: this TIFF cannot be written back as it was", "jpeg.png"},
    };
    for (const Case& c : cases) {
        std::string err;
        ASSERT_EQ(sh("OUT=in/" + std::string(c.name) + "; " + c.command, &err), 0) << err;
    }
    // An animated PNG: the control chunk of two frames after the header.
    const Bytes still = get("in/rgb.png");
    Bytes animated(still.begin(), still.begin() + 33);
    const Bytes control = png_chunk("acTL", Bytes{0, 0, 0, 2, 0, 0, 0, 0});
    animated.insert(animated.end(), control.begin(), control.end());
    animated.insert(animated.end(), still.begin() + 33, still.end());
    put("in/anim.png", animated);
    // EXIF and XMP in a WebP, where webpmux is here.
    const bool mux = have("command -v webpmux");
    if (mux) {
        put("meta.exif", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0});
        const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
        put("meta.xmp", Bytes(xmp.begin(), xmp.end()));
        ASSERT_EQ(sh("webpmux -set exif meta.exif in/lossless.webp -o with-exif.webp && "
                     "webpmux -set xmp meta.xmp with-exif.webp -o in/meta.webp"), 0);
    } else {
        std::printf("webpmux is not installed here: the WebP's metadata are not tried\n");
    }
    const ToolRun run = batch({"--convert", "-s", "logo.bmp", "-o", "out", "in"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    const auto line_of = [&lines](const std::string& name) {
        for (const std::string& line : lines) {
            if (line.rfind("in/" + name + ": ", 0) == 0) return line.substr(name.size() + 5);
        }
        return std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string note = line_of(c.name);
        if (c.note == nullptr) {
            EXPECT_EQ(note, "") << run.out;
        } else {
            EXPECT_EQ(note.rfind(c.note, 0), 0u) << run.out;
        }
        ASSERT_TRUE(fs::exists(path(std::string("out/") + c.result))) << run.out;
        std::string input = std::string("in/") + c.name;
        std::string result = std::string("out/") + c.result;
        const bool tiff = fs::path(c.result).extension() == fs::path(c.name).extension() &&
                          (fs::path(c.name).extension() == ".tif" ||
                           fs::path(c.name).extension() == ".TIFF");
        if (tiff) {
            // Its compression, depth and pages, each page's; the later pages' pixels as they
            // were; the first page compared below.
            const std::string pages = "identify -format '%C %z\\n' ";
            ASSERT_EQ(sh(pages + input + " >kind-in 2>&1; " + pages + result + " >kind-out 2>&1"),
                      0);
            EXPECT_TRUE(get("kind-out") == get("kind-in")) << "its pages' kind";
            if (std::string(c.name) == "pages.tif") {
                ASSERT_EQ(sh("convert '" + input + "[1]' later-in.ppm && convert '" + result +
                             "[1]' later-out.ppm && convert '" + input +
                             "[0]' first-in.tif && convert '" + result + "[0]' first-out.tif"),
                          0);
                EXPECT_TRUE(get("later-out.ppm") == get("later-in.ppm")) << "its second page";
                input = "first-in.tif";
                result = "first-out.tif";
            }
        }
        const Bytes got = pixel_bytes(as_bmp(result));
        const Bytes exact = fix_then_tavlok(input, "", "logo.bmp");
        if (std::string(c.name) == "lossy.webp") {
            // Its quality, and the blend within the marker's bound of the exact blend encoded
            // once at that quality.
            const int quality = std::atoi(note.c_str() + std::strlen(c.note));
            EXPECT_LE(std::abs(quality - 82), 2) << note;
            EXPECT_EQ(note, c.note + std::to_string(quality) + ", the photo's estimated quality");
            put("exact.bmp", exact);
            ASSERT_EQ(sh("convert exact.bmp -quality " + std::to_string(quality) + " once.webp"),
                      0);
            const Difference ours = logo_difference(got, pixel_bytes(exact), 64);
            const Difference once = logo_difference(pixel_bytes(as_bmp("once.webp")),
                                                    pixel_bytes(exact), 64);
            EXPECT_LE(ours.max, once.max + 24);
            EXPECT_LE(ours.mean, once.mean + 1.5);
            std::printf("lossy WebP at quality %d: under the logo max %d mean %.2f, encoded once "
                        "max %d mean %.2f\n", quality, ours.max, ours.mean, once.max, once.mean);
        } else {
            expect_same_bytes(got, pixel_bytes(exact), "the fix followed by tavlok");
        }
        if (fs::path(c.name).extension() == ".png") {
            EXPECT_TRUE(png_ancillary_chunks(get(std::string("out/") + c.result)) ==
                        png_ancillary_chunks(get(std::string("in/") + c.name)))
                << "its chunks";
        }
    }
    // The animated PNG by the pixel path: the still picture it shows, as a PNG.
    EXPECT_EQ(line_of("anim.png"), "written as PNG: this PNG cannot be written back as it was");
    EXPECT_FALSE(fs::exists(path("out/anim.bmp")));
    expect_same_bytes(pixel_bytes(as_bmp("out/anim.png")),
                      pixel_bytes(fix_then_tavlok("in/rgb.png", "", "logo.bmp")),
                      "the animated PNG's first frame");
    if (mux) {
        const Bytes kept = get("out/meta.webp");
        for (const char* name : {"meta.exif", "meta.xmp"}) {
            const Bytes data = get(name);
            EXPECT_NE(std::search(kept.begin(), kept.end(), data.begin(), data.end()), kept.end())
                << name;
        }
        expect_same_bytes(pixel_bytes(as_bmp("out/meta.webp")),
                          pixel_bytes(fix_then_tavlok("in/meta.webp", "", "logo.bmp")),
                          "the WebP with metadata");
    }
}

// -k keeps a JPEG, PNG, WebP or TIFF result made from the photo and logo as they are, and makes it
// again when --format changes, which changes the result's name; a photo the logo does not light
// is said so in its own format too, at its size as shown (a TIFF turned a quarter).
TEST_F(ConvertTest, SkippingKnowsTheFormatOfTheResult) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("detail.ppm", ppm_of(64, 48, detail_channel));
    put("small.ppm", ppm_of(10, 4, detail_channel));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    ASSERT_EQ(sh("convert detail.ppm a.jpg && convert detail.ppm b.png && "
                 "convert detail.ppm -define webp:lossless=true c.webp && "
                 "convert detail.ppm -compress LZW d.tif && "
                 "convert small.ppm small.jpg && convert small.ppm small.png && "
                 "convert small.ppm -compress LZW small.tif && "
                 "convert small.ppm -orient RightTop -compress LZW turned.tif"), 0);
    const std::vector<std::string> own = {"--convert", "-k", "-s", "logo.bmp", "-o", "out",
                                          "a.jpg", "b.png", "c.webp", "d.tif"};
    std::vector<std::string> bmp = own;
    bmp.insert(bmp.begin() + 1, {"--format", "bmp"});
    const struct {
        const std::vector<std::string>* args;
        const char* summary;
    } runs[] = {
        {&own, "tavlok-batch: 4 marked, 0 not marked, 0 failed, 0 skipped"},
        {&own, "tavlok-batch: 0 marked, 0 not marked, 0 failed, 4 skipped"},
        {&bmp, "tavlok-batch: 4 marked, 0 not marked, 0 failed, 0 skipped"},
        {&bmp, "tavlok-batch: 0 marked, 0 not marked, 0 failed, 4 skipped"},
        {&own, "tavlok-batch: 4 marked, 0 not marked, 0 failed, 0 skipped"},
    };
    for (const auto& r : runs) {
        const ToolRun run = batch(*r.args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(summary_line(run.out).rfind(r.summary, 0), 0u) << run.out;
    }
    for (const char* made :
         {"a.jpg", "a.bmp", "b.png", "b.bmp", "c.webp", "c.bmp", "d.tif", "d.bmp"}) {
        EXPECT_TRUE(fs::exists(path(std::string("out/") + made))) << made;
    }
    // Lit only beyond the 10 x 4 photo's width.
    put("right.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, [](int x, int y, int k) {
            return x >= 12 ? pattern_byte(x, y, k) : static_cast<unsigned char>(0);
        }));
    const ToolRun unlit =
        batch({"--convert", "-s", "right.bmp", "-o", "unlit", "small.jpg", "small.png",
               "small.tif", "turned.tif"});
    EXPECT_EQ(unlit.exit_status, 0) << unlit.out << unlit.err;
    // The TIFF turned a quarter (orientation 6) is shown 4 pixels wide.
    const struct {
        const char* name;
        const char* size;
    } shown[] = {{"small.jpg", "10 x 4"}, {"small.png", "10 x 4"}, {"small.tif", "10 x 4"},
                 {"turned.tif", "4 x 10"}};
    for (const auto& photo : shown) {
        EXPECT_NE(unlit.out.find(std::string(photo.name) + ": marked, but unchanged: the logo is "
                                 "black over its " + photo.size +
                                 " pixels (its lit parts lie beyond them)\n"),
                  std::string::npos)
            << unlit.out;
        EXPECT_TRUE(fs::exists(path(std::string("unlit/") + photo.name))) << photo.name;
    }
}

// A PNG, GIF, WebP or TIFF file cut short is refused as cut short too, where its library fails
// on it (a GIF without its last bytes, the trailer, still holds its whole picture, and is
// marked); a PNG with a byte of its image data changed (its CRC tells), a WebP whose image chunk
// claims more than the file holds or an LZW TIFF with codes its table does not hold is not
// converted either. Both in its own format and as a BMP (where a cut TIFF is not converted in
// its library's words: libtiff finds no directory).
TEST_F(ConvertTest, CutPicturesOfOtherFormatsAreCutShort) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("detail.ppm", ppm_of(64, 48, detail_channel));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in"));
    std::vector<std::string> names;
    std::vector<std::string> corrupt;
    std::vector<std::string> cut_tiffs;
    for (const char* format : {"png", "gif", "webp", "tif"}) {
        const std::string whole = std::string("whole.") + format;
        const bool tiff = std::string(format) == "tif";
        ASSERT_EQ(sh(std::string("convert detail.ppm ") + (tiff ? "-compress LZW " : "") + whole),
                  0);
        const Bytes file = get(whole);
        for (const int share : {5, 30, 60, 90}) {
            const std::string name = "in/" + std::string(format) + std::to_string(share) + "." +
                                     format;
            const std::size_t length = file.size() * static_cast<std::size_t>(share) / 100;
            put(name, Bytes(file.begin(), file.begin() + static_cast<long>(length)));
            (tiff ? cut_tiffs : names).push_back(name);
        }
        Bytes changed = file;
        if (std::string(format) == "png") {
            const Bytes idat = {'I', 'D', 'A', 'T'};
            const auto at = std::search(changed.begin(), changed.end(), idat.begin(), idat.end());
            ASSERT_NE(at, changed.end());
            at[20] ^= 0x10;
        } else if (std::string(format) == "webp") {
            ASSERT_GE(changed.size(), 20u);
            changed[17] = static_cast<unsigned char>(changed[17] + 4);  // 1 KiB more
        } else if (tiff) {
            // Codes not yet in the LZW table, where convert puts the strip, after the header.
            ASSERT_GE(changed.size(), 12u);
            std::fill(changed.begin() + 8, changed.begin() + 12, 0xff);
        } else {
            continue;
        }
        const std::string name = std::string("in/corrupt-") + format + "." + format;
        put(name, changed);
        corrupt.push_back(name);
    }
    for (const char* format : {"own", "bmp"}) {
        SCOPED_TRACE(std::string("--format ") + format);
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        const ToolRun run =
            batch({"--convert", "--format", format, "-s", "logo.bmp", "-o", "out", "in"});
        EXPECT_EQ(run.exit_status, 1) << run.err;
        for (const std::string& name : names) {
            EXPECT_NE(run.out.find(name + ": not converted: cut short\n"), std::string::npos)
                << name << "\n" << run.out;
        }
        for (const std::string& name : cut_tiffs) {
            const std::string cause = std::string(format) == "own" ? "cut short\n" : "";
            EXPECT_NE(run.out.find(name + ": not converted: " + cause), std::string::npos)
                << name << "\n" << run.out;
        }
        for (const std::string& name : corrupt) {
            EXPECT_NE(run.out.find(name + ": not converted: "), std::string::npos)
                << name << "\n" << run.out;
        }
        EXPECT_TRUE(fs::is_empty(path("out")));
    }
}

// A JPEG header that claims 8000 x 8000 pixels over a few hundred bytes is refused as cut short
// before its 192 MB result is written to: the batch's peak memory stays far below it.
TEST_F(ConvertTest, AHeaderAloneClaimingALargePictureCostsNoMemory) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    if (runs_emulated()) GTEST_SKIP() << "an emulator's memory is not the program's";
    if (kMemorySanitized) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    put("detail.ppm", ppm_of(64, 48, detail_channel));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    for (const char* options : {"", "-interlace JPEG"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(sh(std::string("convert detail.ppm ") + options + " small.jpg"), 0);
        Bytes file = get("small.jpg");
        std::size_t end = 0;
        for (std::size_t i = 0; i + 8 < file.size(); ++i) {
            if (file[i] != 0xFF) continue;
            if (file[i + 1] == 0xC0 || file[i + 1] == 0xC2) {
                file[i + 5] = 8000 >> 8;  // height, then width
                file[i + 6] = 8000 & 0xFF;
                file[i + 7] = 8000 >> 8;
                file[i + 8] = 8000 & 0xFF;
            }
            if (file[i + 1] == 0xDA) {
                end = i + 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
                break;
            }
        }
        ASSERT_GT(end, 0u);
        put("header.jpg", Bytes(file.begin(), file.begin() + static_cast<long>(end)));
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        Child child;
        ASSERT_EQ(start_child(batch_program(),
                              {"--convert", "-s", "logo.bmp", "-o", "out", "header.jpg"}, folder_,
                              ChildOptions{"", false}, &child), 0);
        ToolRun run{-1, "", ""};
        int signal_number = 0;
        long peak_kib = 0;
        ASSERT_EQ(finish_child(&child, &run, &signal_number, &peak_kib), 0);
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        EXPECT_EQ(text_lines(run.out)[0], "header.jpg: not converted: cut short") << run.out;
        EXPECT_FALSE(fs::exists(path("out/header.bmp")));
        EXPECT_LT(peak_kib, 96L << 10) << "the picture's result would take 192 MB";
    }
}

// Six WebP files of 8000 x 8000 pixels and a few KB, on six threads: their sizes come from their
// headers, so that the threads waiting for the library's memory hold nothing, and the batch's
// peak stays under what the manual gives: one picture decoded alone (each is over the library's
// cap) at 3 + 8 bytes a pixel, one more result in flight, and 64 MiB a thread for the libraries'
// own working memory. The results cannot be written (the output folder is a full file system of
// 1 MiB), so that no result waits for the disk. A size check that decodes (the library's ping
// does) takes 4 bytes a pixel on every thread before any waits.
TEST_F(ConvertTest, TheSizeOfAPictureIsReadBeforeItsThreadWaitsForMemory) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    if (runs_emulated()) GTEST_SKIP() << "an emulator's memory is not the program's";
    if (kMemorySanitized) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    ASSERT_EQ(sh("convert -size 8000x8000 xc:gray -define webp:lossless=true in/w1.webp && "
                 "for i in 2 3 4 5 6; do cp in/w1.webp in/w$i.webp; done"), 0);
#ifdef __linux__
    // Mounted in a mount namespace of this test process's own, so that the small file system
    // goes with the process however the test ends (a timeout's kill too).
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", path("out").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here (that needs root): "
                     << std::strerror(errno);
    }
#else
    GTEST_SKIP() << "no small file system can be mounted here";
#endif
    Child child;
    const int started = start_child(batch_program(),
                                    {"--convert", "--format", "bmp", "-j", "6", "-s", "logo.bmp",
                                     "-o", "out", "in"},
                                    folder_, ChildOptions{"", false}, &child);
    ToolRun run{-1, "", ""};
    int signal_number = 0;
    long peak_kib = 0;
    const int finished = started == 0 ? finish_child(&child, &run, &signal_number, &peak_kib) : -1;
    EXPECT_EQ(sh("umount out"), 0);
    ASSERT_EQ(finished, 0);
    // Each was decoded: its result could not be written.
    EXPECT_NE(run.out.find("tavlok-batch: 6 files could not be written (write failed: "),
              std::string::npos) << run.out << run.err;
    const long pixels = 8000L * 8000L;
    const long bound_kib = (pixels * (3 + 8) + pixels * 3) / 1024 + 6 * (64L << 10);
    EXPECT_LT(peak_kib, bound_kib);
}

// Decodes that together would pass the library's memory limit wait for each other: under a
// policy.xml of the test's own (memory 12 MiB, and 2 MiB more to spill into) one picture of
// 1000 x 1000 pixels fits, 8 MB in the library, two at once do not. 12 TIFF and BMP pictures of
// that size on six threads are all marked, and as many PNGs and WebPs beside them, which their
// own libraries decode taking their memory from the same budget. Under a budget where one such
// decode fits (its 3 MB result and its working rows) and two do not, and one where none fits (each
// is then decoded alone), the PNGs, WebPs and TIFFs are all marked too: none waits for memory it
// holds itself or that was never given back (each run has a minute).
TEST_F(ConvertTest, DecodesOverTheLibrarysMemoryWaitForEachOther) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    fs::create_directories(path("in"));
    fs::create_directories(path("direct"));
    ASSERT_EQ(sh("convert -seed 7 -size 1000x1000 plasma:fractal source.ppm && "
                 "for i in 0 1 2 3 4 5; do convert source.ppm -roll +${i}0+0 -compress LZW "
                 "in/t$i.tif && convert source.ppm -roll +0+${i}0 in/b$i.bmp && "
                 "convert source.ppm -roll +${i}0+${i}0 in/p$i.png && "
                 "convert source.ppm -roll +${i}0+${i}1 -quality 90 in/w$i.webp && "
                 "cp in/t$i.tif in/p$i.png in/w$i.webp direct/; done"),
              0);
    const std::vector<std::string> limit = {"--time-limit", "60"};
    const struct {
        const char* memory;
        const char* folder;
        const char* marked;
    } kRuns[] = {{"12MiB", "in", "24"}, {"5MiB", "direct", "18"}, {"2MiB", "direct", "18"}};
    for (const auto& one : kRuns) {
        SCOPED_TRACE(std::string("memory ") + one.memory);
        ASSERT_TRUE(use_policy({{"memory", one.memory}, {"map", "1MiB"}, {"disk", "1MiB"}}));
        fs::remove_all(path("out"));
        const ToolRun run = limited_batch(limit, {"--convert", "--format", "bmp", "-j", "6", "-s",
                                                  "logo.bmp", "-o", "out", one.folder});
        unsetenv("MAGICK_CONFIGURE_PATH");
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(summary_line(run.out).rfind(std::string("tavlok-batch: ") + one.marked +
                                                  " marked, 0 not marked, 0 failed",
                                              0),
                  0u) << run.out;
    }
}

// A picture on a device is refused as a BMP file on a device is on the streamed path, whatever
// its format and whichever path would decode it.
TEST_F(ConvertTest, PicturesOnADeviceAreNotConverted) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    if (geteuid() != 0 || !have("command -v losetup")) {
        GTEST_SKIP() << "a loop device needs root and losetup";
    }
    put("colour.ppm", source_ppm(false));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    std::vector<std::string> devices;
    for (const char* format : {"gif", "jpg", "png", "webp"}) {
        const std::string file = std::string("picture.") + format;
        // A device's length is whole sectors: the picture is followed by zeros.
        ASSERT_EQ(sh("convert colour.ppm " + file + " && truncate -s 4096 " + file), 0);
        if (sh("losetup -f --show " + file + " > device.txt 2>/dev/null") != 0) break;
        const Bytes named = get("device.txt");
        devices.emplace_back(named.begin(), named.end() - 1);
    }
    if (devices.size() < 4) {
        for (const std::string& device : devices) sh("losetup -d " + device);
        GTEST_SKIP() << "losetup could not attach the pictures here";
    }
    fs::create_directories(path("out"));
    std::vector<std::string> args = {"--convert", "-s", "logo.bmp", "-o", "out"};
    args.insert(args.end(), devices.begin(), devices.end());
    const ToolRun run = batch(args);
    for (const std::string& device : devices) sh("losetup -d " + device);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    for (const std::string& device : devices) {
        EXPECT_NE(run.out.find(device + ": not written: a device, not a file, so a change while "
                               "it is read cannot be seen: copy it to a file first\n"),
                  std::string::npos) << run.out;
    }
    EXPECT_NE(summary_line(run.out).find("0 marked, 0 not marked, 4 failed"), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(path("out")));
}

// Pictures over the limits of the library's policy (here a policy.xml of the test's own, found
// through MAGICK_CONFIGURE_PATH as the manual says): each line names the limit and its value,
// and one cause in the block says how to raise them. The width and height limits hold for every
// format; the memory, map and disk limits are those of the library's pixel memory, which a photo
// decoded by its own library (a WebP here, as a JPEG) does not use: it is marked, decoded alone.
TEST_F(ConvertTest, PicturesOverThePolicyNameItsLimit) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    ASSERT_EQ(sh("convert -size 1200x10 xc:red wide.png && convert -size 10x1200 xc:red "
                 "tall.webp && convert -size 1200x10 xc:red wide-gif.gif && "
                 "convert -seed 3 -size 600x600 plasma: large.gif && "
                 "convert -size 600x600 plasma: large-webp.webp"), 0);
    fs::create_directories(path("out"));
    ASSERT_TRUE(use_policy({{"width", "1000"}, {"height", "1000"}, {"memory", "1MiB"},
                            {"map", "1MiB"}, {"disk", "1MiB"}}));
    const ToolRun run = batch({"--convert", "--format", "bmp", "-s", "logo.bmp", "-o", "out",
                               "wide.png", "tall.webp", "wide-gif.gif", "large.gif",
                               "large-webp.webp"});
    unsetenv("MAGICK_CONFIGURE_PATH");
    EXPECT_EQ(run.exit_status, 1) << run.err;
    const std::string policy_words = ": not converted: over ImageMagick's resource policy: ";
    const std::string sides = ", over its width and height limits of 1000 x 1000";
    EXPECT_EQ(text_lines(run.out),
              (std::vector<std::string>{
                  "wide.png" + policy_words + "1200 x 10 pixels" + sides,
                  "tall.webp" + policy_words + "10 x 1200 pixels" + sides,
                  "wide-gif.gif" + policy_words + "1200 x 10 pixels" + sides,
                  "large.gif" + policy_words + "600 x 600 pixels need 3 MiB of its pixel memory, "
                  "more than its limits allow (memory 1 MiB, map 1 MiB, area 128 megapixels, "
                  "disk 1 MiB)",
                  "tavlok-batch: 4 files are over ImageMagick's resource policy (their lines name "
                  "the limits): raise those limits in a policy.xml of your own, in a folder that "
                  "MAGICK_CONFIGURE_PATH names, as tavlok-batch(1) says under --convert",
                  summary_line(run.out)}));
    EXPECT_TRUE(fs::exists(path("out/large-webp.bmp")));
    EXPECT_FALSE(fs::exists(path("out/large.bmp")));
}

#else

TEST_F(ConvertTest, ABuildWithoutTheLibraryRefusesConvert) {
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 3, pattern_byte));
    put("photo.bmp", make_bmp24(kWidth, kHeight, 1, pattern_byte));
    const ToolRun help = batch({"--help"});
    EXPECT_NE(help.out.find("not in this build: it has no imaging library"), std::string::npos);
    const ToolRun run = batch({"--convert", "-s", "logo.bmp", "-o", ".", "photo.bmp"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("--convert needs an imaging library"), std::string::npos) << run.err;
}

#endif

}  // namespace
