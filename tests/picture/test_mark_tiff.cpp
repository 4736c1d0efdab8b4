// The TIFF marker on TIFFs written here by ImageMagick, Pillow and libtiff's own tools: every
// pixel outside the logo's lit pixels as the photo has it at full depth, those under them the
// blend computed here from its six steps, every page's tags (and the EXIF and GPS directories')
// the photo's, later pages' pixels the photo's, and the compression and layout case by case.
// Pixels are decoded by ImageMagick into 16-bit RGBA and tags read by Pillow, independently of
// the marker's libtiff.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include "logo_fixture.h"
#include "picture/mark_tiff.h"
#include "picture_fixture.h"

namespace {

using namespace picture_fixture;

const char kPil[] = "/usr/bin/python3 -c 'import PIL'";
const char kMagick[] = "convert -version";

// A Python program (Debian's python3 with Pillow) of noisy RGB pixels, 61 x 47 unless said.
#define NOISE(SIZE)                                                                          \
    "/usr/bin/python3 -c \"import random\n"                                                  \
    "from PIL import Image, TiffImagePlugin\n"                                               \
    "random.seed(7)\n"                                                                       \
    "im = Image.new('RGB', " SIZE ")\n"                                                      \
    "im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) "     \
    "for _ in range(im.width * im.height)])\n"
#define SRC NOISE("(61, 47)") "im.save('src.png')\" && "
// Noisy 16-bit samples, so that their low bytes differ from their high ones.
#define SRC16                                                                               \
    "convert -seed 5 -size 61x47 plasma:fractal -attenuate 0.3 +noise Gaussian -depth 16 "  \
    "src16.png && "
// The tags Pillow writes on request: XMP, IPTC, Photoshop, an ICC profile, text, resolution,
// a private one.
#define PILLOW_TAGS                                                                          \
    "info = TiffImagePlugin.ImageFileDirectory_v2()\n"                                       \
    "info[700] = b'<x:xmpmeta>xmp</x:xmpmeta>'\n"                                            \
    "info[33723] = b'\\\\x1c\\\\x02\\\\x00\\\\x00\\\\x02\\\\x00\\\\x04'\n"                   \
    "info[34377] = b'8BIM\\\\x04\\\\x04\\\\x00\\\\x00\\\\x00\\\\x00\\\\x00\\\\x00'\n"        \
    "info[305] = 'a writer'\n"                                                               \
    "info[306] = '2020:01:02 03:04:05'\n"                                                    \
    "info[315] = 'someone'\n"                                                                \
    "info[33432] = 'the copyright'\n"                                                        \
    "info.tagtype[65000] = 7\n"                                                              \
    "info[65000] = b'private'\n"

// Prints every page's tags but strip and tile offsets and byte counts and the directories'
// pointers, then the EXIF and GPS directories' tags, leaving out the tags named in argv[2]
// (ratios to 6 digits: libtiff holds them as floats, see mark_tiff.h); read
// by Pillow's directory reader, which needs no decoder for the pixels. It reads no BigTIFF:
// there libtiff's tiffinfo lists the tags it knows.
const char kDumpTags[] =
    "import subprocess, sys\n"
    "from PIL import TiffImagePlugin\n"
    "skip = {int(t) for t in sys.argv[2].split(',') if t}\n"
    "skip |= {273, 279, 324, 325, 34665, 34853}\n"
    "f = open(sys.argv[1], 'rb')\n"
    "head = f.read(16)\n"
    "if 43 in head[2:4]:\n"
    "    out = subprocess.run(['tiffinfo', sys.argv[1]], capture_output=True, text=True).stdout\n"
    "    print('\\n'.join(l for l in out.split('\\n') if 'offset' not in l))\n"
    "    sys.exit(0)\n"
    "head = head[:8]\n"
    "def shown(v):\n"
    "    if isinstance(v, tuple): return tuple(shown(x) for x in v)\n"
    "    ratio = isinstance(v, (float, TiffImagePlugin.IFDRational))\n"
    "    return float('%.6g' % float(v)) if ratio else v\n"
    "def directory(at):\n"
    "    ifd = TiffImagePlugin.ImageFileDirectory_v2(head)\n"
    "    f.seek(at)\n"
    "    ifd.load(f)\n"
    "    return ifd\n"
    "at = TiffImagePlugin.ImageFileDirectory_v2(head).next\n"
    "page = 0\n"
    "while at:\n"
    "    ifd = directory(at)\n"
    "    print('page', page)\n"
    "    for tag, value in sorted(ifd.items()):\n"
    "        if tag not in skip: print(tag, repr(shown(value)))\n"
    "    for sub in (34665, 34853):\n"
    "        if sub in ifd:\n"
    "            for tag, value in sorted(directory(ifd[sub]).items()):\n"
    "                print(sub, tag, repr(shown(value)))\n"
    "    at = ifd.next\n"
    "    page += 1\n";

std::string output_of(const Folder& folder, const std::string& command) {
    const std::string file = folder.file("output.txt");
    if (folder.sh(command + " > output.txt") != 0) return "(failed: " + command + ")";
    const std::vector<unsigned char> bytes = read_bytes(file);
    return std::string(bytes.begin(), bytes.end());
}

std::string tags_of(const Folder& folder, const char* name, const std::string& skip) {
    return output_of(folder, std::string("/usr/bin/python3 dump.py ") + name + " '" + skip + "'");
}

// Page `page` of a TIFF as 16-bit RGBA, top-down, as stored (not turned).
struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned> rgba;
    unsigned at(std::uint32_t x, std::uint32_t y, int k) const {
        return rgba[(std::size_t{y} * width + x) * 4 + static_cast<std::size_t>(k)];
    }
};

bool decode_page(const Folder& folder, const char* name, int page, Decoded* out) {
    const std::string spec = std::string(name) + "[" + std::to_string(page) + "]";
    const std::string size = output_of(folder, "identify -format '%w %h' '" + spec + "'");
    if (std::sscanf(size.c_str(), "%u %u", &out->width, &out->height) != 2) return false;
    if (folder.sh("convert '" + spec + "' -depth 16 -endian MSB rgba:pixels.raw") != 0) return false;
    const std::vector<unsigned char> bytes = read_bytes(folder.file("pixels.raw"));
    if (bytes.size() != std::size_t{out->width} * out->height * 8) return false;
    out->rgba.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < out->rgba.size(); ++i) {
        out->rgba[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];  // ImageMagick's MSB order
    }
    return true;
}

// Every pixel of `marked` against `photo` under `logo` at the bottom-left of the picture as
// displayed: the blend where the logo is lit, the photo's samples elsewhere; alpha the photo's.
void expect_marked(const Decoded& photo, const Decoded& marked, const Logo& logo, bool sixteen,
                   int orientation) {
    const std::uint32_t shown_height = orientation >= 5 ? photo.width : photo.height;
    expect_samples(photo, marked, [&](std::uint32_t x, std::uint32_t y, int k, unsigned a) {
        std::int64_t dx = 0, dy = 0;
        shown_of_stored(orientation, photo.width, photo.height, x, y, &dx, &dy);
        const unsigned char* bgr = logo.over(static_cast<std::uint32_t>(dx),
                                             static_cast<std::uint32_t>(dy), shown_height);
        if (bgr == nullptr || k == 3) return a;
        return sixteen ? expected_sample(a, bgr[2 - k], true)
                       : 257 * expected_sample(a / 257, bgr[2 - k], false);
    });
}

TiffMarkStatus mark_file(const Folder& folder, const char* in, const char* out,
                         const MarkLogo& logo, std::int64_t max_bytes,
                         const std::atomic<int>* stop, TiffMarkResult* result) {
    const int in_fd = open(folder.file(in).c_str(), O_RDONLY);
    const int out_fd = open(folder.file(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(in_fd, 0);
    EXPECT_GE(out_fd, 0);
    const TiffMarkStatus status =
        mark_tiff(in_fd, bottom_left(logo), max_bytes, out_fd, stop, result);
    close(in_fd);
    close(out_fd);
    return status;
}

// How many strips or tiles of the first page the two files hold byte for byte alike, as stored;
// -1 when either cannot be read or they have not the same number.
int same_pieces(const Folder& folder, const char* a, const char* b) {
    TIFF* one = TIFFOpen(folder.file(a).c_str(), "rc");
    TIFF* two = TIFFOpen(folder.file(b).c_str(), "rc");
    int same = -1;
    if (one != nullptr && two != nullptr) {
        const bool tiled = TIFFIsTiled(one) != 0;
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(one) : TIFFNumberOfStrips(one);
        const std::uint32_t other = tiled ? TIFFNumberOfTiles(two) : TIFFNumberOfStrips(two);
        same = count == other ? 0 : -1;
        for (std::uint32_t i = 0; i < count && same >= 0; ++i) {
            const auto size = static_cast<tmsize_t>(TIFFGetStrileByteCount(one, i));
            if (static_cast<tmsize_t>(TIFFGetStrileByteCount(two, i)) != size) continue;
            std::vector<unsigned char> x(static_cast<std::size_t>(size) + 1);
            std::vector<unsigned char> y(static_cast<std::size_t>(size) + 1);
            const tmsize_t got_x = tiled ? TIFFReadRawTile(one, i, x.data(), size)
                                         : TIFFReadRawStrip(one, i, x.data(), size);
            const tmsize_t got_y = tiled ? TIFFReadRawTile(two, i, y.data(), size)
                                         : TIFFReadRawStrip(two, i, y.data(), size);
            if (got_x == size && got_y == size && x == y) ++same;
        }
    }
    if (one != nullptr) TIFFClose(one);
    if (two != nullptr) TIFFClose(two);
    return same;
}

struct Case {
    const char* name;
    const char* needs;  // a command that succeeds where the writers are installed
    const char* make;   // writes photo.tif in the test's folder
    LogoKind logo;
    int compression;    // the photo's and the result's
    bool tiled;
    bool separate;
    int bits;
    int photometric_out;
    unsigned changes;
    int pages;
    const char* unlike;  // tags whose values the result changes, by number
    // The file whose pixels the photo's stand for: ImageMagick misreads grey and alpha in
    // planes, and the result in planes (RGBA) is read against the photo's contiguous source.
    const char* pixels_of = "photo.tif";
};

const char kBoth[] = "convert -version && /usr/bin/python3 -c 'import PIL'";
const char kAll[] = "convert -version && /usr/bin/python3 -c 'import PIL' && "
                    "command -v tiffcp && command -v tiffset";

const Case kCases[] = {
    {"ImageMagick, none, several strips", kBoth, SRC "convert src.png -compress None -define tiff:rows-per-strip=8 photo.tif",
     kColourLogo, COMPRESSION_NONE, false, false, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"ImageMagick, LZW, tiles 16 x 16 (and each orientation)", kBoth,
     SRC "convert src.png -compress LZW -define tiff:tile-geometry=16x16 photo.tif", kNoisyLogo,
     COMPRESSION_LZW, true, false, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"ImageMagick, deflate, 16 bits", kMagick, SRC16 "convert src16.png -compress Zip photo.tif",
     kColourLogo, COMPRESSION_ADOBE_DEFLATE, false, false, 16, PHOTOMETRIC_RGB, 0, 1, ""},
    {"ImageMagick, PackBits, RGBA in planes", kBoth,
     SRC "convert src.png -alpha set -channel A -evaluate set 60% +channel -interlace plane "
         "-compress RLE photo.tif",
     kColourLogo, COMPRESSION_PACKBITS, false, true, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"ImageMagick, grey that takes colour", kBoth,
     SRC "convert src.png -colorspace Gray -compress LZW photo.tif", kColourLogo,
     COMPRESSION_LZW, false, false, 8, PHOTOMETRIC_RGB, kTiffGreyBecameColour, 1, "258,262,277"},
    {"ImageMagick, grey under a grey logo", kBoth,
     SRC "convert src.png -colorspace Gray -compress LZW photo.tif", kGreyLogo, COMPRESSION_LZW,
     false, false, 8, PHOTOMETRIC_MINISBLACK, 0, 1, ""},
    {"tiffcp, grey and alpha in planes, takes colour", kAll,
     SRC "convert src.png -colorspace Gray -alpha set -channel A -evaluate set 70% +channel "
         "-compress None in.tif && tiffcp -p separate -c zip in.tif photo.tif",
     kNoisyLogo, COMPRESSION_ADOBE_DEFLATE, false, true, 8, PHOTOMETRIC_RGB,
     kTiffGreyBecameColour, 1, "258,262,277", "in.tif"},
    {"ImageMagick, 16-bit grey, deflate with a predictor, takes colour", kMagick,
     SRC16 "convert src16.png -colorspace Gray -compress Zip photo.tif", kColourLogo,
     COMPRESSION_ADOBE_DEFLATE, false, false, 16, PHOTOMETRIC_RGB, kTiffGreyBecameColour, 1,
     "258,262,277"},
    {"Pillow, LZW, with XMP, IPTC, Photoshop, ICC, text", kPil,
     NOISE("(61, 47)") PILLOW_TAGS
     "im.save('photo.tif', compression='tiff_lzw', tiffinfo=info, icc_profile=b'\\\\0' * 132, "
     "dpi=(300, 300))\"",
     kColourLogo, COMPRESSION_LZW, false, false, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"Pillow, deflate, RGBA", kPil,
     NOISE("(33, 21)") "im.putalpha(200)\n"
     "im.save('photo.tif', compression='tiff_adobe_deflate')\"",
     kColourLogo, COMPRESSION_ADOBE_DEFLATE, false, false, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"Pillow, PackBits, grey, its profile left out", kPil,
     NOISE("(61, 47)") "im.convert('L').save('photo.tif', compression='packbits', "
     "icc_profile=b'\\\\1' * 132)\"",
     kTwoColourLogo, COMPRESSION_PACKBITS, false, false, 8, PHOTOMETRIC_RGB,
     kTiffGreyBecameColour | kTiffTagsDropped, 1, "258,262,277,34675"},
    {"Pillow, EXIF and GPS directories (and each orientation)", kAll,
     NOISE("(61, 47)") PILLOW_TAGS
     "info[34665] = {0x9003: '2020:01:02 03:04:05',\n"
     "                0x829a: TiffImagePlugin.IFDRational(1, 250),\n"
     "                 0xa434: 'a lens'}\n"
     "info[34853] = {1: 'N', 2: (1.0, 2.0, 3.0)}\n"
     "im.save('photo.tif', tiffinfo=info)\"",
     kColourLogo, COMPRESSION_NONE, false, false, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"tiffcp, LZW with a predictor, 5 rows a strip, planes (and each orientation)", kAll,
     SRC "convert src.png -compress None in.tif && tiffcp -c lzw:2 -r 5 -p separate in.tif "
         "photo.tif",
     kColourLogo, COMPRESSION_LZW, false, true, 8, PHOTOMETRIC_RGB, 0, 1, ""},
    {"tiffcp, 16-bit deflate with a predictor, tiles 16 x 32, big-endian BigTIFF", kAll,
     SRC16 "convert src16.png -compress None in.tif && tiffcp -8 -B -c zip:2 -t -w 16 -l 32 "
           "in.tif photo.tif",
     kNoisyLogo, COMPRESSION_ADOBE_DEFLATE, true, false, 16, PHOTOMETRIC_RGB, 0, 1, ""},
    {"two pages, the second JPEG-compressed", kAll,
     SRC "convert src.png -compress LZW a.tif && convert src.png -resize 40x30! -compress JPEG "
         "b.tif && tiffcp a.tif b.tif photo.tif",
     kColourLogo, COMPRESSION_LZW, false, false, 8, PHOTOMETRIC_RGB, 0, 2, ""},
};

// Marks the case's photo, then compares pixels, tags and layout.
void check_case(const Case& c, int orientation) {
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has a " << LDBL_MANT_DIG
                     << "-bit significand here, not the 64 bits the blend's reference needs";
    }
    if (!have(c.needs)) GTEST_SKIP() << "the writers of this case are not installed here";
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(folder.sh(c.make), 0) << c.make;
    if (orientation != 1) {
        ASSERT_EQ(folder.sh("tiffset -s 274 " + std::to_string(orientation) + " photo.tif"), 0);
    }
    {
        std::FILE* dump = std::fopen(folder.file("dump.py").c_str(), "w");
        ASSERT_NE(dump, nullptr);
        std::fputs(kDumpTags, dump);
        std::fclose(dump);
    }
    const Logo logo(23, 13, c.logo);
    const ExtendedPrecision extended;
    TiffMarkResult result;
    ASSERT_EQ(mark_file(folder, "photo.tif", "marked.tif", logo.with_spans(), 0, nullptr,
                        &result),
              kTiffMarked)
        << result.message;
    EXPECT_EQ(result.orientation, orientation);
    EXPECT_EQ(result.pages, c.pages);
    {
        const int fd = open(folder.file("photo.tif").c_str(), O_RDONLY);
        TiffMarkResult taken;
        EXPECT_EQ(mark_tiff_takes(fd, 0, &taken), kTiffMarked) << taken.message;
        EXPECT_EQ(taken.width, result.width);
        EXPECT_EQ(taken.height, result.height);
        close(fd);
    }
    EXPECT_EQ(result.pages_copied, c.pages - 1);
    EXPECT_EQ(result.compression, c.compression);
    EXPECT_EQ(result.tiled, c.tiled);
    EXPECT_EQ(result.separate_planes, c.separate);
    EXPECT_EQ(result.bits_per_sample, c.bits);
    EXPECT_EQ(result.photometric_out, c.photometric_out);
    EXPECT_EQ(result.changes, c.changes);
    EXPECT_GT(result.pieces_marked, 0);
    if ((c.changes & kTiffGreyBecameColour) == 0) {
        // The strips or tiles the logo does not light are the photo's bytes as stored.
        EXPECT_GE(same_pieces(folder, "photo.tif", "marked.tif"), result.pieces_copied);
        if (c.tiled || std::strstr(c.name, "several strips") != nullptr) {
            EXPECT_GT(result.pieces_copied, 0);
        }
    }
    Decoded photo;
    Decoded marked;
    ASSERT_TRUE(decode_page(folder, c.pixels_of, 0, &photo));
    ASSERT_TRUE(decode_page(folder, "marked.tif", 0, &marked));
    EXPECT_EQ(result.width, photo.width);
    EXPECT_EQ(result.height, photo.height);
    expect_marked(photo, marked, logo, c.bits == 16, orientation);
    for (int page = 1; page < c.pages; ++page) {
        ASSERT_TRUE(decode_page(folder, "photo.tif", page, &photo));
        ASSERT_TRUE(decode_page(folder, "marked.tif", page, &marked));
        EXPECT_EQ(marked.rgba, photo.rgba) << "page " << page;
    }
    // Tags: every one the photo's (its compression, layout, predictor among them) but those the
    // case changes, on every page and in the EXIF and GPS directories.
    EXPECT_EQ(tags_of(folder, "marked.tif", c.unlike), tags_of(folder, "photo.tif", c.unlike));
    if (c.photometric_out != PHOTOMETRIC_MINISBLACK && (c.changes & kTiffGreyBecameColour)) {
        EXPECT_NE(output_of(folder, "tiffinfo marked.tif").find("RGB color"), std::string::npos);
    }
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MarkTiffCase : public testing::TestWithParam<Case> {};

TEST_P(MarkTiffCase, PixelsTagsAndLayout) { check_case(GetParam(), 1); }

INSTANTIATE_TEST_SUITE_P(Writers, MarkTiffCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* at = param.param.name; *at != '\0'; ++at) {
                                 if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                             }
                             return name;
                         });

// The logo at the bottom-left of the picture as displayed under each Orientation tag, the
// pixels not turned and the tag kept (the tags' comparison includes it).
TEST(MarkTiffOrientation, LogoAtTheDisplayedBottomLeft) {
    for (int orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        for (const Case& c : kCases) {
            if (std::strstr(c.name, "orientation") != nullptr) check_case(c, orientation);
        }
    }
}

// Files that are not whole TIFFs or not of a kind taken are refused with their cause, and so
// are calls that cannot finish: a memory cap too small, a stop signal.
TEST(MarkTiffRefusals, DamagedUnsupportedAndStopped) {
    if (!have(kBoth)) GTEST_SKIP() << "ImageMagick or Pillow is not installed here";
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(folder.sh(SRC "convert src.png -compress LZW magick.tif && "
                        "/usr/bin/python3 -c \"from PIL import Image\n"
                        "im = Image.open('src.png')\n"
                        "im.save('plain.tif')\n"
                        "im.save('deflate.tif', compression='tiff_adobe_deflate')\""),
              0);
    struct Refusal {
        const char* name;
        const char* make;  // writes refused.tif
        std::int64_t max_bytes;
        bool stop;
        TiffMarkStatus status;
    };
    const Refusal refusals[] = {
        {"strips past the end", "head -c 5000 plain.tif > refused.tif", 0, false, kTiffCutShort},
        {"the directory past the end", "head -c 5000 magick.tif > refused.tif", 0, false,
         kTiffCutShort},
        {"the header alone", "head -c 8 plain.tif > refused.tif", 0, false, kTiffCutShort},
        {"part of a header", "head -c 3 plain.tif > refused.tif", 0, false, kTiffCutShort},
        {"not a TIFF", "cp src.png refused.tif", 0, false, kTiffNotTiff},
        {"deflate data flipped",
         "cp deflate.tif refused.tif && printf '\\377\\377\\377\\377' | "
         "dd of=refused.tif bs=1 seek=200 conv=notrunc 2>/dev/null",
         0, false, kTiffDamaged},
        {"JPEG-compressed", "convert src.png -compress JPEG refused.tif", 0, false,
         kTiffNotSupported},
        {"a palette", "convert src.png -colors 16 -type Palette refused.tif", 0, false,
         kTiffNotSupported},
        {"CMYK", "convert src.png -colorspace CMYK refused.tif", 0, false, kTiffNotSupported},
        {"1 bit", "convert src.png -monochrome -depth 1 refused.tif", 0, false, kTiffNotSupported},
        {"float samples",
         "convert src.png -depth 32 -define quantum:format=floating-point refused.tif", 0, false,
         kTiffNotSupported},
        {"min-is-white",
         "convert src.png -colorspace Gray refused.tif && tiffset -s 262 0 refused.tif", 0,
         false, kTiffNotSupported},
        {"associated alpha",
         "convert src.png -alpha set -define tiff:alpha=associated refused.tif", 0, false,
         kTiffNotSupported},
        {"over the memory cap", "cp magick.tif refused.tif", 2000, false, kTiffTooLarge},
        {"stopped", "cp magick.tif refused.tif", 0, true, kTiffStopped},
    };
    const Logo logo(23, 13, kColourLogo);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(folder.sh(r.make), 0) << r.make;
        std::atomic<int> stop{r.stop ? 1 : 0};
        TiffMarkResult result;
        EXPECT_EQ(mark_file(folder, "refused.tif", "out.tif", logo.pixels, r.max_bytes, &stop,
                            &result),
                  r.status)
            << result.message;
        if (r.status == kTiffNotSupported) {  // known from the tags alone
            const int fd = open(folder.file("refused.tif").c_str(), O_RDONLY);
            EXPECT_EQ(mark_tiff_takes(fd, 0, &result), kTiffNotSupported);
            close(fd);
        }
    }
}

// A tile the logo does not reach, damaged, refuses the photo all the same: the tiles carried as
// stored are decoded too. And so does one of a later page.
TEST(MarkTiffRefusals, DamageAwayFromTheLogo) {
    if (!have(kAll)) GTEST_SKIP() << "ImageMagick, Pillow or libtiff's tools are not installed here";
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(folder.sh(SRC "convert src.png -compress Zip -define tiff:tile-geometry=16x16 "
                            "tiled.tif && tiffcp tiled.tif tiled.tif two.tif"),
              0);
    const Logo logo(23, 13, kColourLogo);
    for (const char* name : {"tiled.tif", "two.tif"}) {
        SCOPED_TRACE(name);
        // The first tile (top-left, away from the logo) of the first page, or of the second.
        TIFF* tif = TIFFOpen(folder.file(name).c_str(), "r");
        ASSERT_NE(tif, nullptr);
        if (std::strcmp(name, "two.tif") == 0) {
            ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
        }
        const std::uint64_t at = TIFFGetStrileOffset(tif, 0);
        const std::uint64_t size = TIFFGetStrileByteCount(tif, 0);
        TIFFClose(tif);
        ASSERT_GT(size, 12u);
        std::vector<unsigned char> bytes = read_bytes(folder.file(name));
        for (std::uint64_t i = 2; i < 10; ++i) bytes.at(at + i) ^= 0x5A;
        std::FILE* out = std::fopen(folder.file("damaged.tif").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
        TiffMarkResult result;
        EXPECT_EQ(mark_file(folder, "damaged.tif", "out.tif", logo.pixels, 0, nullptr, &result),
                  kTiffDamaged)
            << result.message;
    }
}

// A full disk: the write's errno.
TEST(MarkTiffRefusals, FullDisk) {
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick is not installed here";
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(folder.sh("convert -size 40x30 xc:red -compress LZW photo.tif"), 0);
    const int in_fd = open(folder.file("photo.tif").c_str(), O_RDONLY);
    const int out_fd = open("/dev/full", O_WRONLY);
    if (out_fd < 0) GTEST_SKIP() << "no /dev/full here";
    const Logo logo(7, 5, kColourLogo);
    TiffMarkResult result;
    EXPECT_EQ(mark_tiff(in_fd, bottom_left(logo.pixels), 0, out_fd, nullptr, &result),
              kTiffWriteFailed);
    EXPECT_EQ(result.error, ENOSPC);
    close(in_fd);
    close(out_fd);
}

// A libtiff warning while reading refuses the file, but for an unknown tag, which is kept:
// a directory whose tags are out of order draws one.
TEST(MarkTiffRefusals, ReadingWarningsRefuseButUnknownTags) {
    if (!have(kPil)) GTEST_SKIP() << "Pillow is not installed here";
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    // Pillow's own writer puts the directory at offset 8: its first two entries swapped.
    ASSERT_EQ(folder.sh(NOISE("(20, 10)") "im.save('photo.tif')\" && "
                        "/usr/bin/python3 -c \"b = bytearray(open('photo.tif', 'rb').read())\n"
                        "assert b[4:8] == bytes([8, 0, 0, 0])\n"
                        "b[10:22], b[22:34] = b[22:34], b[10:22]\n"
                        "open('unsorted.tif', 'wb').write(b)\""),
              0);
    const Logo logo(7, 5, kColourLogo);
    TiffMarkResult result;
    EXPECT_EQ(mark_file(folder, "unsorted.tif", "out.tif", logo.pixels, 0, nullptr, &result),
              kTiffDamaged);
    EXPECT_NE(std::string(result.message).find("sorted"), std::string::npos) << result.message;
}

// ---- the layout's knobs ----------------------------------------------------------------------

// A picture's samples as libtiff writes and reads them: RGB, 8 or 16 bits, stored top-down.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool sixteen = false;
    std::vector<unsigned> rgb;
    unsigned at(std::int64_t x, std::int64_t y, int k) const {
        if (k == 3) return sixteen ? 65535 : 255;
        return rgb[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3 +
                   static_cast<std::size_t>(k)];
    }
};

const std::uint32_t kRowsPerStrip = 3;

// Writes `r` as an LZW TIFF of kRowsPerStrip rows a strip with the Orientation tag `orientation`.
bool write_raster(const std::string& path, const Raster& r, int orientation) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, r.sixteen ? 16 : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    std::vector<unsigned char> row(std::size_t{r.width} * 3 * (r.sixteen ? 2 : 1));
    bool ok = true;
    for (std::uint32_t y = 0; y < r.height && ok; ++y) {
        for (std::size_t i = 0; i < std::size_t{r.width} * 3; ++i) {
            const unsigned v = r.rgb[std::size_t{y} * r.width * 3 + i];
            if (r.sixteen) {
                const auto sample = static_cast<std::uint16_t>(v);
                std::memcpy(&row[2 * i], &sample, 2);
            } else {
                row[i] = static_cast<unsigned char>(v);
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

bool read_raster(const std::string& path, Raster* r) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    std::uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r->height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    r->sixteen = bits == 16;
    std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    r->rgb.clear();
    bool ok = row.size() == std::size_t{r->width} * 3 * (r->sixteen ? 2 : 1);
    for (std::uint32_t y = 0; y < r->height && ok; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
        for (std::size_t i = 0; ok && i < std::size_t{r->width} * 3; ++i) {
            std::uint16_t sample = row[i];
            if (r->sixteen) std::memcpy(&sample, &row[2 * i], 2);
            r->rgb.push_back(sample);
        }
    }
    TIFFClose(tif);
    return ok;
}

// Strip `s` of the file as stored.
std::vector<unsigned char> raw_strip(const std::string& path, std::uint32_t s) {
    std::vector<unsigned char> bytes;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return bytes;
    const tmsize_t size = TIFFRawStripSize(tif, s);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        if (TIFFReadRawStrip(tif, s, bytes.data(), size) != size) bytes.clear();
    }
    TIFFClose(tif);
    return bytes;
}

// Noisy samples, their low bytes unlike their high ones.
Raster noisy_raster(std::uint32_t width, std::uint32_t height, bool sixteen) {
    Raster r;
    r.width = width;
    r.height = height;
    r.sixteen = sixteen;
    std::uint32_t noise = 11;
    for (std::size_t i = 0; i < std::size_t{width} * height * 3; ++i) {
        noise = noise * 1103515245u + 12345u;
        r.rgb.push_back(sixteen ? (noise >> 8) & 0xFFFF : (noise >> 16) & 0xFF);
    }
    return r;
}

// Every position, margin and orientation, on odd sizes (one smaller than the logo), 8 and 16
// bits, at full opacity and below: each pixel of the result is the layout's blend of the photo's
// where the logo lands on the picture as displayed, the photo's own elsewhere, and every strip
// the logo changes nothing in is the photo's byte for byte; the layout is asked once, for the
// size as displayed.
TEST(MarkTiffKnobs, EveryPositionMarginAndOrientation) {
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    const Logo logo(11, 7, kColourLogo);
    const std::vector<unsigned char> below = below_full_blend();
    const std::vector<KnobCase> cases = knob_cases();
    const struct {
        std::uint32_t width, height;
        bool sixteen;
    } kPhotos[] = {{29, 17, false}, {9, 5, false}, {23, 13, true}};
    long untouched = 0;  // cases where the margin pushes the logo off the picture
    long touched = 0;
    for (const auto& size : kPhotos) {
        const Raster photo = noisy_raster(size.width, size.height, size.sixteen);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            ASSERT_TRUE(write_raster(folder.file("in.tif"), photo, orientation));
            for (const KnobCase& c : cases) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " orientation " + std::to_string(orientation) + " " +
                             knob_case_name(c));
                const KnobLayout layout{logo.with_spans(), c.corner, c.margin,
                                        knob_blend(c, below), false, 0, 0, 0};
                const int in_fd = open(folder.file("in.tif").c_str(), O_RDONLY);
                const int out_fd =
                    open(folder.file("out.tif").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                TiffMarkResult result;
                const TiffMarkStatus status =
                    mark_tiff(in_fd, layout_of(layout), 0, out_fd, nullptr, &result);
                close(in_fd);
                close(out_fd);
                ASSERT_EQ(status, kTiffMarked) << result.message;
                EXPECT_EQ(layout.lays, 1);
                const bool turned = orientation >= 5;
                EXPECT_EQ(layout.width, turned ? size.height : size.width);
                EXPECT_EQ(layout.height, turned ? size.width : size.height);
                Raster marked;
                ASSERT_TRUE(read_raster(folder.file("out.tif"), &marked));
                ASSERT_EQ(marked.rgb.size(), photo.rgb.size());
                long changed = 0;
                std::vector<bool> changed_rows;
                const long wrong = wrong_samples(
                    layout, orientation, size.width, size.height, size.sixteen,
                    [&](std::int64_t x, std::int64_t y, int k) { return photo.at(x, y, k); },
                    [&](std::int64_t x, std::int64_t y, int k) { return marked.at(x, y, k); },
                    &changed, &changed_rows);
                EXPECT_EQ(wrong, 0) << changed << " samples changed";
                std::int64_t kept = 0;
                for (std::uint32_t s = 0; s * kRowsPerStrip < size.height; ++s) {
                    bool touched_strip = false;
                    for (std::uint32_t y = s * kRowsPerStrip;
                         y < (s + 1) * kRowsPerStrip && y < size.height; ++y) {
                        touched_strip = touched_strip || changed_rows[y];
                    }
                    if (touched_strip) continue;
                    ++kept;
                    EXPECT_EQ(raw_strip(folder.file("out.tif"), s),
                              raw_strip(folder.file("in.tif"), s))
                        << "strip " << s;
                }
                EXPECT_EQ(result.pieces_copied, kept);
                (changed == 0 ? untouched : touched) += 1;
            }
        }
    }
    EXPECT_GT(untouched, 0);
    EXPECT_GT(touched, 0);
}

// A layout that cannot lay the logo: no memory, and no result.
TEST(MarkTiffKnobs, ALayThatFailsGivesNoResult) {
    Folder folder("tavlok-tiff");
    ASSERT_FALSE(folder.path.empty());
    ASSERT_TRUE(write_raster(folder.file("in.tif"), noisy_raster(29, 17, false), 6));
    const Logo logo(11, 7, kColourLogo);
    const KnobLayout layout{logo.pixels, kCornerCenter, LogoMargin{0, false},
                            nullptr, true, 0, 0, 0};
    const int in_fd = open(folder.file("in.tif").c_str(), O_RDONLY);
    const int out_fd = open(folder.file("out.tif").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    TiffMarkResult result;
    EXPECT_EQ(mark_tiff(in_fd, layout_of(layout), 0, out_fd, nullptr, &result), kTiffNoMemory);
    close(in_fd);
    close(out_fd);
    EXPECT_EQ(layout.lays, 1);
    EXPECT_TRUE(read_bytes(folder.file("out.tif")).empty());
}

}  // namespace
