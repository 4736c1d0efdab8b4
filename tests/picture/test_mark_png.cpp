// The PNG marker on PNGs written here by Pillow, ImageMagick and netpbm: every pixel outside the
// logo's lit pixels as the photo has it at full depth, those under them the blend computed here
// from its six steps, the ancillary chunks the photo's bytes in the photo's order, and the
// result's colour type and depth case by case. Both files are decoded by libpng's own
// transformations into RGBA of the photo's depth, independently of the marker's reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <png.h>

#include "logo_fixture.h"
#include "picture/mark_png.h"
#include "picture_fixture.h"

namespace {

using namespace picture_fixture;

const char kPython[] = "/usr/bin/python3";

// ---- an independent reading of a PNG ------------------------------------------------------

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colour_type = -1;
    int depth = 0;
    bool interlaced = false;
    std::vector<unsigned> rgba;  // top-down, 4 samples a pixel, in 8- or 16-bit units
    unsigned at(std::uint32_t x, std::uint32_t y, int k) const {
        return rgba[(std::size_t{y} * width + x) * 4 + static_cast<std::size_t>(k)];
    }
};

void decode_error(png_structp png, png_const_charp text) {
    ADD_FAILURE() << "libpng: " << text;
    std::longjmp(png_jmpbuf(png), 1);
}

void decode_warning(png_structp, png_const_charp text) { ADD_FAILURE() << "libpng: " << text; }

// Palette, grey, low depths and tRNS expanded; 16 bits kept.
bool decode_png(const std::string& path, Decoded* out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, decode_error, decode_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    std::vector<unsigned char> pixels;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The pixels only: the chunks that do not change them are not read.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->colour_type = png_get_color_type(png, info);
    out->depth = png_get_bit_depth(png, info);
    out->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    pixels.resize(rowbytes * out->height);
    for (std::uint32_t y = 0; y < out->height; ++y) rows.push_back(&pixels[y * rowbytes]);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    const bool sixteen = out->depth == 16;
    out->rgba.resize(std::size_t{out->width} * out->height * 4);
    for (std::size_t i = 0; i < out->rgba.size(); ++i) {
        out->rgba[i] = sixteen ? unsigned{pixels[2 * i]} << 8 | pixels[2 * i + 1] : pixels[i];
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// The chunks of a PNG file but IHDR, PLTE, IDAT and IEND, each its name and data, and where the
// image data stands among them ("IDAT" once).
std::vector<std::string> ancillary_chunks(const std::vector<unsigned char>& file) {
    std::vector<std::string> chunks;
    bool data_seen = false;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        const std::string name(file.begin() + static_cast<long>(at) + 4,
                               file.begin() + static_cast<long>(at) + 8);
        if (name == "IDAT" && !data_seen) chunks.push_back(name);
        data_seen = data_seen || name == "IDAT";
        if (name != "IHDR" && name != "PLTE" && name != "IDAT" && name != "IEND") {
            chunks.push_back(name + std::string(file.begin() + static_cast<long>(at) + 8,
                                                file.begin() + static_cast<long>(at + 8 + length)));
        }
        at += 12 + length;
    }
    return chunks;
}

// Marks `in` into `out` in `folder` with the logo `layout` lays.
PngMarkStatus mark_file(const Folder& folder, const char* in, const char* out,
                        const LogoLayout& layout, PngMarkResult* result) {
    const int in_fd = open(folder.file(in).c_str(), O_RDONLY);
    const int out_fd = open(folder.file(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(in_fd, 0);
    EXPECT_GE(out_fd, 0);
    const PngMarkStatus status = mark_png(in_fd, layout, 0, out_fd, nullptr, result);
    close(in_fd);
    close(out_fd);
    return status;
}

// Marks `in` into `out` in `folder`.
PngMarkStatus mark_file(const Folder& folder, const char* in, const char* out,
                        const MarkLogo& logo, PngMarkResult* result) {
    return mark_file(folder, in, out, bottom_left(logo), result);
}

// Every pixel of `marked` against `photo` under `logo` laid at the bottom-left: the blend where
// the logo is lit, the photo's samples elsewhere; alpha always the photo's.
void expect_marked(const Decoded& photo, const Decoded& marked, const Logo& logo) {
    ASSERT_EQ(marked.depth == 16, photo.depth == 16);
    expect_samples(photo, marked, [&](std::uint32_t x, std::uint32_t y, int k, unsigned a) {
        const unsigned char* bgr = logo.over(x, y, photo.height);
        return bgr == nullptr || k == 3 ? a : expected_sample(a, bgr[2 - k], photo.depth == 16);
    });
}

// ---- the cases ----------------------------------------------------------------------------

// A Python program (Debian's python3 with Pillow) that writes in.png from a noisy picture; the
// chunks Pillow writes on request come with it: text of three kinds, pHYs, an ICC profile, tIME,
// a private chunk safe to copy and one that is not.
#define PILLOW(SIZE, PREPARE, SAVE)                                                     \
    "/usr/bin/python3 -c \"import random, zlib\n"                                             \
    "from PIL import Image, PngImagePlugin\n"                                                 \
    "random.seed(7)\n"                                                                        \
    "im = Image.new('RGB', " SIZE ")\n"                                                       \
    "im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) "      \
    "for _ in range(im.width * im.height)])\n"                                                \
    "im = " PREPARE "\n"                                                                      \
    "info = PngImagePlugin.PngInfo()\n"                                                       \
    "info.add_text('Title', 'a photo')\n"                                                     \
    "info.add_text('Comment', 'squeezed ' * 40, zip=True)\n"                                  \
    "info.add_itxt('Description', 'ein Foto', lang='de', tkey='Beschreibung')\n"              \
    "info.add(b'tIME', bytes([7, 226, 3, 4, 5, 6, 7]))\n"                                     \
    "info.add(b'prVt', b'kept')\n"                                                            \
    "info.add(b'prVT', b'dropped')\n"                                                         \
    "info.add(b'prVa', b'after the image data', after_idat=True)\n"                           \
    "im.save('in.png', pnginfo=info, dpi=(300, 300), icc_profile=b'\\\\x00' * 132" SAVE ")\""

struct Case {
    const char* name;
    const char* needs;  // a command that succeeds where the writer is installed
    const char* make;   // writes in.png in the test's folder
    LogoKind logo;
    int logo_width;
    int logo_height;
    int colour_type;    // the result's
    int depth;
    unsigned changes;
    const char* dropped;  // ancillary chunks the result does not have, by name
};

const char kPil[] = "/usr/bin/python3 -c 'import PIL'";
const char kMagick[] = "convert -version";
const char kNetpbm[] = "pnmtopng -version";

// Noisy 16-bit samples, so that their low bytes differ from their high ones.
#define MAGICK_NOISE(SIZE) "convert -seed 5 -size " SIZE " xc:gray50 +noise Random "
#define PGM(MAX, SIZE) \
    "/usr/bin/python3 -c \"import random, sys\nrandom.seed(3)\nw, h = " SIZE "\n" \
    "sys.stdout.write('P2 %d %d " MAX "\\n' % (w, h) + ' '.join(str(random.randrange(" MAX " + 1)) " \
    "for _ in range(w * h)) + '\\n')\" > in.pgm && "

// A picture of four colours, which pnmtopng writes with a palette of 2 bits.
#define PPM_OF_FOUR(SIZE) \
    "/usr/bin/python3 -c \"import random, sys\nrandom.seed(4)\nw, h = " SIZE "\n" \
    "colours = ['0 0 0', '200 10 10', '10 200 10', '250 250 250']\n" \
    "sys.stdout.write('P3 %d %d 255\\n' % (w, h) + ' '.join(random.choice(colours) " \
    "for _ in range(w * h)) + '\\n')\" > in.ppm && "

// pnmtopng with the chunks it writes on request: sRGB, tIME, pHYs, compressed text.
#define PNMTOPNG                                                                        \
    "printf 'Title a photo\\nAuthor someone\\n' > text && pnmtopng -srgbintent perceptual " \
    "-modtime '2024-01-02 03:04:05' -size '3000 3000 1' -ztxt text "

const Case kCases[] = {
    {"Rgb8", kPil, PILLOW("(37, 23)", "im", ""), kColourLogo, 20, 11,
     PNG_COLOR_TYPE_RGB, 8, kPngChunksDropped, "prVT"},
    {"Rgba8OddSize", kPil, PILLOW("(33, 17)", "im.convert('RGBA'); im.putalpha(Image.linear_gradient('L').resize(im.size))", ""),
     kColourLogo, 50, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, kPngChunksDropped, "prVT"},
    {"Rgb16", kMagick, MAGICK_NOISE("31x19") "-depth 16 PNG48:in.png", kColourLogo, 13, 30,
     PNG_COLOR_TYPE_RGB, 16, 0, ""},
    {"Rgba16", kMagick,
     MAGICK_NOISE("29x21") "-alpha set -channel A -fx 'i/w' +channel -depth 16 PNG64:in.png",
     kColourLogo, 12, 12, PNG_COLOR_TYPE_RGB_ALPHA, 16, 0, ""},
    {"Grey8UnderGreyLogoStaysGrey", kPil, PILLOW("(30, 20)", "im.convert('L')", ""),
     kGreyLogo, 14, 8, PNG_COLOR_TYPE_GRAY, 8, kPngChunksDropped, "prVT"},
    {"Grey8UnderColourBecomesRgb", kPil, PILLOW("(30, 20)", "im.convert('L')", ""),
     kColourLogo, 14, 8, PNG_COLOR_TYPE_RGB, 8, kPngGreyBecameColour | kPngChunksDropped,
     "prVT iCCP"},
    {"GreyAlpha8BecomesRgba", kPil, PILLOW("(25, 14)", "im.convert('LA')", ""),
     kColourLogo, 9, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, kPngGreyBecameColour | kPngChunksDropped,
     "prVT iCCP"},
    {"Grey16StaysGrey", kNetpbm, PGM("65535", "27, 15") PNMTOPNG "in.pgm > in.png", kGreyLogo,
     10, 10, PNG_COLOR_TYPE_GRAY, 16, 0, ""},
    {"Grey16BecomesRgb16", kNetpbm, PGM("65535", "27, 15") PNMTOPNG "in.pgm > in.png",
     kColourLogo, 10, 10, PNG_COLOR_TYPE_RGB, 16, kPngGreyBecameColour, ""},
    {"Grey4OffItsLevelsTakes8Bits", kNetpbm, PGM("15", "19, 13") "pnmtopng in.pgm > in.png",
     kGreyLogo, 8, 6, PNG_COLOR_TYPE_GRAY, 8, kPngDepthGrew, ""},
    {"PaletteThatFits", kPil,
     PILLOW("(26, 18)", "im.quantize(6)", ""), kTwoColourLogo, 10, 7,
     PNG_COLOR_TYPE_PALETTE, 8, kPngPaletteGrew | kPngDepthGrew | kPngChunksDropped, "prVT"},
    // Opaque white, the blend of a white logo over any colour, is an entry like any other.
    {"PaletteUnderWhiteLogoGainsWhite", kPil,
     PILLOW("(26, 18)", "im.quantize(6)", ""), kWhiteLogo, 10, 7,
     PNG_COLOR_TYPE_PALETTE, 4, kPngPaletteGrew | kPngChunksDropped, "prVT"},
    {"PaletteThatOverflowsBecomesRgb", kPil,
     PILLOW("(26, 18)", "im.quantize(200)", ""), kColourLogo, 20, 12, PNG_COLOR_TYPE_RGB,
     8, kPngPaletteBecameColour | kPngChunksDropped, "prVT"},
    {"PaletteWithAlphaOverflowsBecomesRgba", kPil,
     PILLOW("(26, 18)", "im.quantize(200)", ", transparency=bytes(range(0, 250, 3))"),
     kColourLogo, 20, 12, PNG_COLOR_TYPE_RGB_ALPHA, 8,
     kPngPaletteBecameColour | kPngChunksDropped, "prVT tRNS"},
    {"RgbColourKeyBecomesAlpha", kPil,
     PILLOW("(28, 16)", "im.quantize(4).convert('RGB')",
            ", transparency=im.getpixel((1, im.height - 1))"),
     kColourLogo, 12, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, kPngKeyBecameAlpha | kPngChunksDropped,
     "prVT tRNS"},
    {"GreyColourKeyBecomesRgba", kPil,
     PILLOW("(28, 16)", "im.quantize(4).convert('L')",
            ", transparency=im.getpixel((1, im.height - 1))"),
     kColourLogo, 12, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8,
     kPngGreyBecameColour | kPngKeyBecameAlpha | kPngChunksDropped, "prVT tRNS iCCP"},
    {"InterlacedRgb8", kMagick, MAGICK_NOISE("35x22") "-interlace PNG -depth 8 PNG24:in.png",
     kColourLogo, 17, 9, PNG_COLOR_TYPE_RGB, 8, 0, ""},
    {"InterlacedGrey16", kNetpbm, PGM("65535", "21, 18") PNMTOPNG "-interlace in.pgm > in.png",
     kColourLogo, 10, 30, PNG_COLOR_TYPE_RGB, 16, kPngGreyBecameColour, ""},
    {"InterlacedPalette2BitsGrowsTo4", kNetpbm,
     PPM_OF_FOUR("23, 17") "pnmtopng -interlace in.ppm > in.png",
     kTwoColourLogo, 9, 8, PNG_COLOR_TYPE_PALETTE, 4, kPngPaletteGrew | kPngDepthGrew, ""},
};

class MarkPng : public ::testing::TestWithParam<Case> {};

TEST_P(MarkPng, SameBytesOutsideTheLogoBlendUnderItChunksKept) {
    const Case& c = GetParam();
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has a " << LDBL_MANT_DIG
                     << "-bit significand here, not the 64 bits the blend's reference needs";
    }
    if (!have(c.needs)) GTEST_SKIP() << "the writer is not installed here: " << c.needs;
    Folder folder("tavlok-png");
    ASSERT_FALSE(folder.path.empty());
    std::ofstream(folder.file("make.sh")) << c.make << "\n";
    ASSERT_EQ(folder.sh("bash make.sh"), 0) << c.make;
    const Logo logo(c.logo_width, c.logo_height, c.logo);
    PngMarkResult result;
    ASSERT_EQ(mark_file(folder, "in.png", "out.png", logo.pixels, &result), kPngMarked)
        << result.message;
    const ExtendedPrecision extended;
    Decoded photo;
    Decoded marked;
    ASSERT_TRUE(decode_png(folder.file("in.png"), &photo));
    ASSERT_TRUE(decode_png(folder.file("out.png"), &marked));
    expect_marked(photo, marked, logo);
    EXPECT_EQ(marked.colour_type, c.colour_type);
    EXPECT_EQ(marked.depth, c.depth);
    EXPECT_EQ(result.colour_type_out, c.colour_type);
    EXPECT_EQ(result.bit_depth_out, c.depth);
    EXPECT_EQ(result.colour_type_in, photo.colour_type);
    EXPECT_EQ(result.bit_depth_in, photo.depth);
    EXPECT_EQ(result.changes, c.changes);
    EXPECT_EQ(marked.interlaced, photo.interlaced);
    EXPECT_EQ(result.orientation, 1);
    // The chunks: the photo's, in its order, but those dropped.
    std::vector<std::string> expected;
    for (const std::string& chunk : ancillary_chunks(read_bytes(folder.file("in.png")))) {
        if (std::strstr(c.dropped, chunk.substr(0, 4).c_str()) == nullptr) {
            expected.push_back(chunk);
        }
    }
    EXPECT_EQ(ancillary_chunks(read_bytes(folder.file("out.png"))), expected);
    // The logo's lit spans, where the batch knows them, only spare looking at its black.
    PngMarkResult lit_result;
    ASSERT_EQ(mark_file(folder, "in.png", "lit.png", logo.with_spans(), &lit_result), kPngMarked)
        << lit_result.message;
    EXPECT_TRUE(read_bytes(folder.file("lit.png")) == read_bytes(folder.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Writers, MarkPng, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace

namespace {

// The logo at the bottom-left of the picture as displayed, for every orientation an eXIf chunk
// gives: both files turned upright by Pillow, which reads the tag, and compared as above.
TEST(MarkPngOrientation, LogoAtTheDisplayedBottomLeftTagKept) {
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has a " << LDBL_MANT_DIG
                     << "-bit significand here, not the 64 bits the blend's reference needs";
    }
    if (!have(kPil)) GTEST_SKIP() << "Pillow is not installed here";
    const Logo logo(11, 7, kColourLogo);
    const ExtendedPrecision extended;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        Folder folder("tavlok-png");
        ASSERT_FALSE(folder.path.empty());
        const std::string python = std::string(kPython) + " -c \"import random\n"
            "from PIL import Image, ImageOps\n"
            "random.seed(9)\n"
            "im = Image.new('RGB', (29, 17))\n"
            "im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) "
            "for _ in range(im.width * im.height)])\n"
            "exif = Image.Exif()\n"
            "exif[274] = " + std::to_string(orientation) + "\n"
            "im.save('in.png', exif=exif)\"";
        ASSERT_EQ(folder.sh(python), 0);
        PngMarkResult result;
        ASSERT_EQ(mark_file(folder, "in.png", "out.png", logo.pixels, &result), kPngMarked)
            << result.message;
        EXPECT_EQ(result.orientation, orientation);
        EXPECT_TRUE(result.orientation_from_exif);
        ASSERT_EQ(folder.sh(std::string(kPython) + " -c \"from PIL import Image, ImageOps\n"
                            "for name in ('in', 'out'):\n"
                            "    im = Image.open(name + '.png')\n"
                            "    assert im.getexif()[274] == " + std::to_string(orientation) + "\n"
                            "    ImageOps.exif_transpose(im).save(name + '-shown.png')\""),
                  0);
        Decoded photo;
        Decoded marked;
        ASSERT_TRUE(decode_png(folder.file("in-shown.png"), &photo));
        ASSERT_TRUE(decode_png(folder.file("out-shown.png"), &marked));
        expect_marked(photo, marked, logo);
        EXPECT_EQ(ancillary_chunks(read_bytes(folder.file("out.png"))),
                  ancillary_chunks(read_bytes(folder.file("in.png"))));
    }
}

// Files that are not whole PNGs are refused with their cause, and so are calls that cannot
// finish: a stop signal, an output that cannot be written.
TEST(MarkPngRefusals, DamagedFilesAndFailedCalls) {
    if (!have(kPil)) GTEST_SKIP() << "Pillow is not installed here";
    Folder folder("tavlok-png");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(folder.sh(std::string(kPython) + " -c \"import random\n"
                        "from PIL import Image, PngImagePlugin\n"
                        "random.seed(2)\n"
                        "im = Image.new('RGB', (40, 30))\n"
                        "im.putdata([(random.randrange(256), 0, 0) for _ in range(1200)])\n"
                        "info = PngImagePlugin.PngInfo()\n"
                        "info.add_text('Title', 'a photo')\n"
                        "im.save('whole.png', pnginfo=info)\n"
                        "im.save('moving.png', save_all=True, append_images=[im.rotate(90)])\n"
                        "for n in range(5000):\n"
                        "    info.add_text('Note', str(n))\n"
                        "im.save('wordy.png', pnginfo=info)\""),
              0);
    const std::vector<unsigned char> whole = read_bytes(folder.file("whole.png"));
    ASSERT_GT(whole.size(), 200u);
    auto offset_of = [&](const char* name) {
        for (std::size_t at = 8; at + 8 <= whole.size(); ++at) {
            if (std::memcmp(&whole[at], name, 4) == 0) return at + 4;
        }
        return std::size_t{0};
    };
    struct Refusal {
        const char* name;
        std::vector<unsigned char> bytes;
        PngMarkStatus status;
    };
    std::vector<Refusal> refusals;
    refusals.push_back({"half", {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)},
                        kPngCutShort});
    refusals.push_back({"without IEND", {whole.begin(), whole.end() - 12}, kPngCutShort});
    refusals.push_back({"signature only", {whole.begin(), whole.begin() + 8}, kPngCutShort});
    refusals.push_back({"part of a signature", {whole.begin(), whole.begin() + 5}, kPngCutShort});
    refusals.push_back({"not a PNG", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, kPngNotPng});
    const std::size_t image_data = offset_of("IDAT");
    const std::size_t text = offset_of("tEXt");
    ASSERT_TRUE(image_data > 0 && image_data + 10 < whole.size() && text > 0);
    std::vector<unsigned char> flipped = whole;
    flipped.at(image_data + 10) ^= 0x10;
    refusals.push_back({"a bit flipped in IDAT", flipped, kPngDamaged});
    flipped = whole;
    flipped.at(text + 3) ^= 0x01;
    refusals.push_back({"a bit flipped in tEXt", flipped, kPngDamaged});
    refusals.push_back({"animated", read_bytes(folder.file("moving.png")), kPngNotSupported});
    refusals.push_back({"more chunks than are kept", read_bytes(folder.file("wordy.png")),
                        kPngTooLarge});
    const Logo logo(10, 10, kColourLogo);
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        std::ofstream(folder.file("in.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(refusal.bytes.data()),
                   static_cast<std::streamsize>(refusal.bytes.size()));
        PngMarkResult result;
        EXPECT_EQ(mark_file(folder, "in.png", "out.png", logo.pixels, &result), refusal.status)
            << result.message;
        // The header check, from the chunks before the image data alone: the marking's verdict
        // wherever those decide it, else that it takes the file.
        const int fd = open(folder.file("in.png").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const PngMarkStatus header = mark_png_takes(fd, &result);
        close(fd);
        EXPECT_TRUE(header == refusal.status || header == kPngMarked) << header;
        if (refusal.bytes.size() <= 8 || std::string(refusal.name) == "animated") {
            EXPECT_EQ(header, refusal.status);
        }
    }
    const int in_fd = open(folder.file("whole.png").c_str(), O_RDONLY);
    ASSERT_GE(in_fd, 0);
    PngMarkResult result;
    EXPECT_EQ(mark_png_takes(in_fd, &result), kPngMarked);
    EXPECT_EQ(result.width, 40);
    EXPECT_EQ(result.height, 30);
    // Held whole, an interlaced picture within the caller's memory or refused over it.
    if (have("command -v convert")) {
        ASSERT_EQ(folder.sh(std::string(kPython) + " -c \"from PIL import Image\n"
                            "Image.open('whole.png').save('whole.ppm')\" && "
                            "convert whole.ppm -interlace PNG PNG24:interlaced.png"),
                  0);
        const int interlaced_fd = open(folder.file("interlaced.png").c_str(), O_RDONLY);
        ASSERT_GE(interlaced_fd, 0);
        const std::int64_t rows = 40 * 30 * 3;  // RGB, 8 bits
        for (const std::int64_t max_bytes : {std::int64_t{0}, rows, rows - 1}) {
            const int out = open(folder.file("out.png").c_str(), O_WRONLY | O_TRUNC);
            EXPECT_EQ(mark_png(interlaced_fd, bottom_left(logo.pixels), max_bytes, out, nullptr,
                               &result),
                      max_bytes == rows - 1 ? kPngTooLarge : kPngMarked)
                << max_bytes;
            close(out);
        }
        close(interlaced_fd);
    } else {
        std::printf("ImageMagick's convert is not installed here: no interlaced PNG held\n");
    }
    const std::atomic<int> stop{15};
    const int out_fd = open(folder.file("out.png").c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(mark_png(in_fd, bottom_left(logo.pixels), 0, out_fd, &stop, &result), kPngStopped);
    close(out_fd);
    const int unwritable = open(folder.file("out.png").c_str(), O_RDONLY);
    EXPECT_EQ(mark_png(in_fd, bottom_left(logo.pixels), 0, unwritable, nullptr, &result),
              kPngWriteFailed);
    EXPECT_EQ(result.error, EBADF);
    close(unwritable);
    close(in_fd);
}

}  // namespace

namespace {

// The chunks that describe samples of the photo's colour type (sBIT, bKGD) say the same of the
// result's when it has another, in the same places.
TEST(MarkPngChunks, SampleChunksFollowTheColourType) {
    if (!have(kNetpbm)) GTEST_SKIP() << "netpbm is not installed here";
    struct Rewrite {
        const char* name;
        const char* make;
        int logo_side;
        LogoKind logo;
        int colour_type;
        std::vector<std::string> chunks;  // the result's, in order
    };
    const Rewrite rewrites[] = {
        {"grey of 5 significant bits, grey background, to RGB",
         PGM("31", "9, 7") "pnmtopng -background gray50 in.pgm > in.png", 5, kColourLogo,
         PNG_COLOR_TYPE_RGB,
         {std::string("sBIT\x05\x05\x05", 7), std::string("bKGD\x00\x7b\x00\x7b\x00\x7b", 10),
          "IDAT"}},
        {"palette background index, to RGB",
         PPM_OF_FOUR("23, 17") "pnmtopng -background rgb:c8/0a/0a in.ppm > in.png", 40,
         kNoisyLogo, PNG_COLOR_TYPE_RGB, {std::string("bKGD\x00\xc8\x00\x0a\x00\x0a", 10), "IDAT"}},
    };
    for (const Rewrite& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        Folder folder("tavlok-png");
        ASSERT_FALSE(folder.path.empty());
        std::ofstream(folder.file("make.sh")) << rewrite.make << "\n";
        ASSERT_EQ(folder.sh("bash make.sh"), 0);
        const Logo logo(rewrite.logo_side, rewrite.logo_side, rewrite.logo);
        PngMarkResult result;
        ASSERT_EQ(mark_file(folder, "in.png", "out.png", logo.pixels, &result), kPngMarked)
            << result.message;
        EXPECT_EQ(result.colour_type_out, rewrite.colour_type);
        EXPECT_EQ(ancillary_chunks(read_bytes(folder.file("out.png"))), rewrite.chunks);
    }
}

// ---- the layout's knobs ----------------------------------------------------------------------

// Writes a noisy 8-bit RGB picture with libpng.
bool write_noisy_png(const std::string& path, std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    std::uint32_t noise = 5;
    for (unsigned char& v : rgb) {
        noise = noise * 1103515245u + 12345u;
        v = static_cast<unsigned char>(noise >> 16);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Every position and margin, on odd sizes (one smaller than the logo), at full opacity and
// below: each pixel of the result is the layout's blend of the photo's where the logo lands, the
// photo's own elsewhere; the layout is asked once, for the picture's size.
TEST(MarkPngKnobs, EveryPositionAndMargin) {
    Folder folder("tavlok-png");
    ASSERT_FALSE(folder.path.empty());
    const Logo logo(11, 7, kColourLogo);
    const std::vector<unsigned char> below = below_full_blend();
    long untouched = 0;
    long touched = 0;
    const std::uint32_t kSizes[][2] = {{29, 17}, {9, 5}};
    for (const auto& size : kSizes) {
        ASSERT_TRUE(write_noisy_png(folder.file("in.png"), size[0], size[1]));
        Decoded photo;
        ASSERT_TRUE(decode_png(folder.file("in.png"), &photo));
        for (const KnobCase& c : knob_cases()) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                         knob_case_name(c));
            const KnobLayout layout{logo.with_spans(), c.corner, c.margin, knob_blend(c, below),
                                    false, 0, 0, 0};
            PngMarkResult result;
            ASSERT_EQ(mark_file(folder, "in.png", "out.png", layout_of(layout), &result),
                      kPngMarked)
                << result.message;
            EXPECT_EQ(layout.lays, 1);
            EXPECT_EQ(layout.width, size[0]);
            EXPECT_EQ(layout.height, size[1]);
            Decoded marked;
            ASSERT_TRUE(decode_png(folder.file("out.png"), &marked));
            ASSERT_EQ(marked.rgba.size(), photo.rgba.size());
            long changed = 0;
            const auto at = [](const Decoded& d) {
                return [&d](std::int64_t x, std::int64_t y, int k) {
                    return d.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), k);
                };
            };
            EXPECT_EQ(wrong_samples(layout, 1, size[0], size[1], false, at(photo), at(marked),
                                    &changed),
                      0);
            (changed == 0 ? untouched : touched) += 1;
        }
    }
    EXPECT_GT(untouched, 0);
    EXPECT_GT(touched, 0);
}

// A layout that cannot lay the logo: no memory, and nothing written.
TEST(MarkPngKnobs, ALayThatFailsGivesNoResult) {
    Folder folder("tavlok-png");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_TRUE(write_noisy_png(folder.file("in.png"), 29, 17));
    const Logo logo(11, 7, kColourLogo);
    const KnobLayout layout{logo.pixels, kCornerTopRight, LogoMargin{0, false}, nullptr, true,
                            0, 0, 0};
    PngMarkResult result;
    EXPECT_EQ(mark_file(folder, "in.png", "out.png", layout_of(layout), &result),
              kPngNoMemory);
    EXPECT_EQ(layout.lays, 1);
    EXPECT_TRUE(read_bytes(folder.file("out.png")).empty());
}

}  // namespace
