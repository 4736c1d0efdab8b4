// Where and how tavlok-batch lays the logo: --corner, --margin and --opacity through both paths of
// a photo (the stream of a ready BMP, and a picture decoded with --convert, turned by its EXIF
// orientation first), each result against the picture computed here: the photo as shown, the
// logo's offset on it worked out from the position's own words, the blend rule at each pixel the
// logo covers. And -k, which makes a result again when a knob changed and leaves it when none did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/record.h"
#include "batch_test.h"
#include "overlay/overlay.h"

namespace {

// A 24-bit picture as shown: `width` x `height` pixels B, G, R, rows from the bottom, no filler.
struct Picture {
    long width = 0;
    long height = 0;
    Bytes pixels;
};

// The little-endian signed 32-bit field at `at`.
long field(const Bytes& file, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{file[at + i]} << (8 * i);
    return static_cast<long>(static_cast<std::int32_t>(value));
}

long stride_of(long width) { return (3 * width + 3) / 4 * 4; }

// The pixels of a bottom-up 24-bit BMP file; an empty picture when it is none.
Picture read_picture(const Bytes& file) {
    Picture picture;
    if (file.size() < 54) return picture;
    const long offset = field(file, 10);
    const long width = field(file, 18);
    const long height = field(file, 22);
    if (width <= 0 || height <= 0 || file[28] != 24 ||
        static_cast<long>(file.size()) < offset + height * stride_of(width)) {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    for (long y = 0; y < height; ++y) {
        const auto row = file.begin() + offset + y * stride_of(width);
        picture.pixels.insert(picture.pixels.end(), row, row + 3 * width);
    }
    return picture;
}

// The file `file` with its pixels replaced by `picture`'s (same size), header and filler kept.
Bytes with_pixels(Bytes file, const Picture& picture) {
    const long offset = field(file, 10);
    for (long y = 0; y < picture.height; ++y) {
        for (long i = 0; i < 3 * picture.width; ++i) {
            file[static_cast<std::size_t>(offset + y * stride_of(picture.width) + i)] =
                picture.pixels[static_cast<std::size_t>(y * 3 * picture.width + i)];
        }
    }
    return file;
}

// The byte photo byte a becomes under logo byte b at `hundredths` of a percent: it moves from a
// toward the blend's byte t by that share, a + (t - a) * share rounded half up, in 20000ths.
int blended(int a, int b, int hundredths) {
    const int t = blend_channel(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
    const long long twice = 20000LL * a + 2LL * (t - a) * hundredths + 10000;
    long long r = twice / 20000;
    while (r * 20000 > twice) --r;
    return static_cast<int>(r);
}

// The nine positions by name, with where each puts the logo on each axis: 0 at the near edge
// (left, bottom), 1 in the middle, 2 at the far edge (right, top).
struct Position {
    const char* name;
    int across;
    int up;
};
const Position kPositions[] = {
    {"bottom-left", 0, 0}, {"bottom", 1, 0},   {"bottom-right", 2, 0},
    {"left", 0, 1},        {"center", 1, 1},   {"right", 2, 1},
    {"top-left", 0, 2},    {"top", 1, 2},      {"top-right", 2, 2},
};

// A margin as given and what it is: pixels, or hundredths of a percent of the shorter side.
struct Margin {
    const char* text;
    long amount;
    bool percent;
};
const Margin kMargins[] = {{"0", 0, false}, {"3", 3, false}, {"10%", 1000, true}};

long floor_div(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Where the logo's first column (row) lies on an axis of `picture` pixels: `margin` from the near
// edge, centred (rounded down), or its far edge `margin` inside the picture's.
long offset_on(int where, long picture, long logo, long margin) {
    if (where == 0) return margin;
    if (where == 1) return floor_div(picture - logo, 2);
    return picture - margin - logo;
}

// The photo with the logo laid at `position` with `margin`, at `hundredths`: every pixel of the
// photo that the logo covers, blended with the logo's pixel over it; the logo's parts past the
// photo's edges fall away.
Picture expected(const Picture& photo, const Picture& logo, const Position& position,
                 const Margin& margin, int hundredths) {
    const long shorter = photo.width < photo.height ? photo.width : photo.height;
    const long m = margin.percent ? shorter * margin.amount / 10000 : margin.amount;
    const long left = offset_on(position.across, photo.width, logo.width, m);
    const long bottom = offset_on(position.up, photo.height, logo.height, m);
    Picture result = photo;
    for (long y = 0; y < photo.height; ++y) {
        for (long x = 0; x < photo.width; ++x) {
            const long lx = x - left;
            const long ly = y - bottom;
            if (lx < 0 || ly < 0 || lx >= logo.width || ly >= logo.height) continue;
            const std::size_t at = static_cast<std::size_t>(3 * (y * photo.width + x));
            const std::size_t logo_at = static_cast<std::size_t>(3 * (ly * logo.width + lx));
            for (std::size_t k = 0; k < 3; ++k) {
                unsigned char& a = result.pixels[at + k];
                a = static_cast<unsigned char>(blended(a, logo.pixels[logo_at + k], hundredths));
            }
        }
    }
    return result;
}

// The logo: bright and dark bytes, black in its first column and its top row, so that its lit
// spans start inside its rows and end below its top.
unsigned char framed_logo_byte(int x, int y, int k) {
    return x == 0 || y == 5 ? 0 : logo_byte(x, y, k);
}

// The photos as ready BMPs, of odd sizes, one smaller than the logo both ways (cut at its edges).
struct PhotoSize {
    const char* name;
    int width;
    int height;
};
const PhotoSize kBmpPhotos[] = {{"wide.bmp", 37, 23}, {"small.bmp", 7, 5}, {"tall.bmp", 12, 29}};

int filler(int width) { return (4 - 3 * width % 4) % 4; }

unsigned char white_byte(int, int, int) { return 255; }
unsigned char black_byte(int, int, int) { return 0; }

}  // namespace

class BatchLayout : public BatchTest {
protected:
    // Whether the sh command succeeded in the test's folder.
    bool sh(const std::string& command) const {
        ToolRun run{-1, "", ""};
        return run_host("/bin/sh", {"-c", command}, folder_, &run) == 0 && run.exit_status == 0;
    }

    void put_logo() const { put("logo.bmp", make_bmp24(9, 6, filler(9), framed_logo_byte)); }
    Picture logo() const { return read_picture(get("logo.bmp")); }

    void put_bmp_photos() const {
        for (const PhotoSize& p : kBmpPhotos) {
            put(p.name, make_bmp24(p.width, p.height, filler(p.width), pattern_byte));
        }
    }

    // A PNG of 7 x 5 pixels and JPEGs of 21 x 10 with each EXIF orientation (the four that
    // transpose them shown 10 x 21), written by Pillow, a top-down BMP, and each as ImageMagick
    // shows it (turned as its orientation says) as a 24-bit BMP, shown-NAME.bmp; their names, or
    // none when the writers are missing.
    std::vector<std::string> put_decoded_photos() const {
#ifndef TAVLOK_HAS_DECODER
        return {};
#endif
        if (!sh("/usr/bin/python3 -c 'import PIL' && command -v convert")) return {};
        const std::string script =
            "from PIL import Image\n"
            "def picture(w, h):\n"
            "    return Image.frombytes('RGB', (w, h), bytes((i * 37 + i // 7) % 256 "
            "for i in range(3 * w * h)))\n"
            "picture(7, 5).save('small.png')\n"
            "for n in range(1, 9):\n"
            "    im = picture(21, 10)\n"
            "    exif = im.getexif()\n"
            "    exif[0x0112] = n\n"
            "    im.save('turned%d.jpg' % n, exif=exif, quality=90)\n";
        put("write.py", Bytes(script.begin(), script.end()));
        if (!sh("/usr/bin/python3 write.py")) return {};
        // A BMP with its rows stored top-down, which only --convert takes: shown as the others.
        Bytes top_down = make_bmp24(11, 7, filler(11), pattern_byte);
        const Bytes bottom_up = top_down;
        const long stride = stride_of(11);
        for (long y = 0; y < 7; ++y) {
            const auto row = bottom_up.begin() + 54 + (6 - y) * stride;
            std::copy(row, row + stride, top_down.begin() + 54 + y * stride);
        }
        const long minus_seven = -7;
        for (int i = 0; i < 4; ++i) {
            top_down[static_cast<std::size_t>(22 + i)] =
                static_cast<unsigned char>(static_cast<unsigned long>(minus_seven) >> (8 * i));
        }
        put("top-down.bmp", top_down);
        std::vector<std::string> names = {"small.png", "top-down.bmp"};
        for (int n = 1; n <= 8; ++n) names.push_back("turned" + std::to_string(n) + ".jpg");
        for (const std::string& name : names) {
            if (!sh("convert " + name + " -auto-orient -type TrueColor BMP3:shown-" + name +
                    ".bmp")) {
                return {};
            }
        }
        return names;
    }

    // The result of a photo under --convert --format bmp.
    static std::string bmp_name(const std::string& name) {
        return name.substr(0, name.rfind('.')) + ".bmp";
    }

    // Checks the results in `out` of the ready BMPs laid with the knobs given.
    void expect_bmp_results(const std::string& out, const Position& position,
                            const Margin& margin, int hundredths) const {
        for (const PhotoSize& p : kBmpPhotos) {
            SCOPED_TRACE(p.name);
            const Bytes photo = get(p.name);
            const Bytes want =
                with_pixels(photo, expected(read_picture(photo), logo(), position, margin,
                                            hundredths));
            expect_same_bytes(get(out + "/" + p.name), want, "the laid logo");
        }
    }

    // The same for the decoded photos: their pixels, as ImageMagick shows them.
    void expect_decoded_results(const std::string& out, const std::vector<std::string>& names,
                                const Position& position, const Margin& margin,
                                int hundredths) const {
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const Picture shown = read_picture(get("shown-" + name + ".bmp"));
            const Picture got = read_picture(get(out + "/" + bmp_name(name)));
            ASSERT_EQ(got.width, shown.width);
            ASSERT_EQ(got.height, shown.height);
            const Picture want = expected(shown, logo(), position, margin, hundredths);
            expect_same_bytes(got.pixels, want.pixels, "the laid logo");
        }
    }
};

// Every position with no margin, a margin in pixels and one in percent, on ready BMPs of odd
// sizes and on decoded pictures (a PNG, and JPEGs turned by each EXIF orientation, the logo's
// corner being the shown picture's); a logo larger than the photo is cut at the photo's edges.
TEST_F(BatchLayout, PositionsAndMarginsOnThePictureAsShown) {
    put_logo();
    put_bmp_photos();
    const std::vector<std::string> decoded = put_decoded_photos();
    int run_number = 0;
    for (const Position& position : kPositions) {
        for (const Margin& margin : kMargins) {
            SCOPED_TRACE(std::string(position.name) + " --margin " + margin.text);
            const std::string out = "out" + std::to_string(++run_number);
            std::vector<std::string> args = {"--corner", position.name, "--margin", margin.text,
                                             "-s", "logo.bmp", "-o", out};
            for (const PhotoSize& p : kBmpPhotos) args.push_back(p.name);
            const ToolRun run = batch(args);
            EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
            expect_bmp_results(out, position, margin, 10000);
            if (decoded.empty()) continue;
            std::vector<std::string> convert_args = {"--convert", "--format", "bmp", "--corner",
                                                     position.name, "--margin", margin.text, "-s",
                                                     "logo.bmp", "-o", out + "d"};
            convert_args.insert(convert_args.end(), decoded.begin(), decoded.end());
            const ToolRun converted = batch(convert_args);
            EXPECT_EQ(converted.exit_status, 0) << converted.out << converted.err;
            expect_decoded_results(out + "d", decoded, position, margin, 10000);
        }
    }
    if (decoded.empty()) {
        GTEST_SKIP() << "no imaging library in this build, or Pillow or ImageMagick is missing: "
                        "BMP photos only";
    }
}

// A picture that a conversion widens with black columns (at 16 x 32 a 24-bit file falls where
// tavlok takes 8-bit) has the logo placed on its own width: at the right the logo lies against
// the photo's edge, and the added columns stay black.
TEST_F(BatchLayout, PositionsOnAWidenedPictureKeepToThePhotosOwnEdge) {
    put_logo();
#ifndef TAVLOK_HAS_DECODER
    GTEST_SKIP() << "this build has no imaging library for --convert";
#endif
    if (!sh("/usr/bin/python3 -c \"from PIL import Image\n"
            "Image.frombytes('RGB', (16, 32), bytes((i * 37 + i // 7) % 256 "
            "for i in range(3 * 16 * 32))).save('narrow.png')\" && "
            "convert narrow.png -type TrueColor BMP3:shown.bmp")) {
        GTEST_SKIP() << "Pillow or ImageMagick is missing";
    }
    const Picture shown = read_picture(get("shown.bmp"));
    ASSERT_EQ(shown.width, 16);
    int run_number = 0;
    for (const Position& position : kPositions) {
        if (position.up != 0) continue;
        SCOPED_TRACE(position.name);
        const std::string out = "wide" + std::to_string(++run_number);
        const ToolRun run = batch({"--convert", "--format", "bmp", "--corner", position.name,
                                   "-s", "logo.bmp", "-o", out, "narrow.png"});
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const Picture laid = expected(shown, logo(), position, kMargins[0], 10000);
        Picture want{18, 32, {}};
        for (long y = 0; y < 32; ++y) {
            const auto row = laid.pixels.begin() + 3 * 16 * y;
            want.pixels.insert(want.pixels.end(), row, row + 3 * 16);
            want.pixels.insert(want.pixels.end(), 6, 0);
        }
        const Picture got = read_picture(get(out + "/narrow.bmp"));
        ASSERT_EQ(got.width, 18);
        expect_same_bytes(got.pixels, want.pixels, "the logo against the photo's own edge");
    }
}

// Below 0.2% the blend gives every byte back: a JPEG marked in its own format then keeps every
// block as it was (no block is coded again), decoding to the photo's own pixels, and every line
// says that the opacity changed nothing; from 0.2% on the logo changes the photo again.
TEST_F(BatchLayout, AnOpacityThatChangesNoByteLeavesEveryPhotoAsItWas) {
    // A white logo over a black BMP: at 0.2% the step of 255 is the first that rounds to 1.
    put("logo.bmp", make_bmp24(9, 6, filler(9), white_byte));
    put("photo.bmp", make_bmp24(37, 23, filler(37), black_byte));
#ifdef TAVLOK_HAS_DECODER
    const bool jpeg = sh("/usr/bin/python3 -c \"from PIL import Image\n"
                         "Image.frombytes('RGB', (40, 24), bytes((i * 37 + i // 7) % 256 "
                         "for i in range(3 * 40 * 24))).save('photo.jpg', quality=90)\" && "
                         "command -v djpeg");
#else
    const bool jpeg = false;
#endif
    const struct {
        const char* opacity;
        bool changes;
    } rows[] = {{"0%", false}, {"0.19%", false}, {"0.2%", true}};
    int run_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("--opacity ") + row.opacity);
        const std::string out = "faint" + std::to_string(++run_number);
        std::vector<std::string> args = {"--opacity", row.opacity, "-s", "logo.bmp", "-o", out,
                                         "photo.bmp"};
        if (jpeg) args.insert(args.begin(), "--convert");
        if (jpeg) args.push_back("photo.jpg");
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(get(out + "/photo.bmp") == get("photo.bmp"), !row.changes);
        const std::string note = "marked, but unchanged: at its opacity the logo changes none";
        EXPECT_EQ(run.out.find("photo.bmp: " + note) != std::string::npos, !row.changes)
            << run.out;
        // The textured JPEG's blocks, coded again, would not all come back as they were.
        if (!jpeg || row.changes) continue;
        EXPECT_NE(run.out.find("photo.jpg: " + note), std::string::npos) << run.out;
        ASSERT_TRUE(sh("djpeg -bmp photo.jpg > photo-pixels.bmp && djpeg -bmp " + out +
                       "/photo.jpg > " + out + "/pixels.bmp"));
        EXPECT_EQ(get(out + "/pixels.bmp"), get("photo-pixels.bmp"));
    }
    if (!jpeg) {
        GTEST_SKIP() << "no imaging library in this build, or Pillow or djpeg missing: BMP only";
    }
}

// The opacity's ends and the shares between them, on both paths: 0% leaves the photo, 100% is
// the blend, every other share moves each byte toward the blend by that share, rounded half up.
TEST_F(BatchLayout, OpacityMovesEachByteTowardTheBlend) {
    put_logo();
    put_bmp_photos();
    const std::vector<std::string> decoded = put_decoded_photos();
    const struct {
        const char* text;
        int hundredths;
    } opacities[] = {{"0%", 0}, {"1%", 100}, {"50%", 5000}, {"99%", 9900}, {"100%", 10000}};
    const Position& position = kPositions[8];  // top-right
    const Margin margin{"2", 2, false};
    for (const auto& opacity : opacities) {
        SCOPED_TRACE(std::string("--opacity ") + opacity.text);
        const std::string out = std::string("out") + std::to_string(opacity.hundredths);
        std::vector<std::string> args = {"--opacity", opacity.text, "--corner", position.name,
                                         "--margin", margin.text, "-s", "logo.bmp", "-o", out};
        for (const PhotoSize& p : kBmpPhotos) args.push_back(p.name);
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        expect_bmp_results(out, position, margin, opacity.hundredths);
        if (decoded.empty()) continue;
        std::vector<std::string> convert_args = {"--convert", "--format", "bmp", "--opacity",
                                                 opacity.text, "--corner", position.name,
                                                 "--margin", margin.text, "-s", "logo.bmp",
                                                 "-o", out + "d"};
        convert_args.insert(convert_args.end(), decoded.begin(), decoded.end());
        const ToolRun converted = batch(convert_args);
        EXPECT_EQ(converted.exit_status, 0) << converted.out << converted.err;
        expect_decoded_results(out + "d", decoded, position, margin, opacity.hundredths);
    }
    if (decoded.empty()) {
        GTEST_SKIP() << "no imaging library in this build, or Pillow or ImageMagick is missing: "
                        "BMP photos only";
    }
}

// A value a knob does not take is refused before anything is read, as other bad values are.
TEST_F(BatchLayout, BadKnobValuesAreRefused) {
    put_logo();
    put_bmp_photos();
    const char* const bad[][2] = {
        {"--corner", "bottom_left"}, {"--corner", "Top"},  {"--margin", "-1"},
        {"--margin", "50.01%"},      {"--margin", "3px"},  {"--opacity", "100.01%"},
        {"--opacity", "50"},         {"--opacity", "1.234%"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b[0]) + " " + b[1]);
        const ToolRun run = batch({b[0], b[1], "-s", "logo.bmp", "-o", "out", "wide.bmp"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_NE(run.err.find(std::string("tavlok-batch: ") + b[0] + " takes "),
                  std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// -k makes a result again when any knob differs from the run that made it (back to the defaults
// too) and leaves it when the knobs are the same, however spelled; each time the dry run of the
// same command says so first, and the result is the one its knobs give.
TEST_F(BatchLayout, SkipExistingRedoesAfterAKnobChange) {
    put_logo();
    put("wide.bmp", make_bmp24(37, 23, filler(37), pattern_byte));
    const struct {
        std::vector<std::string> knobs;
        bool skipped;
        int position;
        Margin margin;
        int hundredths;
    } steps[] = {
        {{}, false, 0, {"0", 0, false}, 10000},
        {{"-k"}, true, 0, {"0", 0, false}, 10000},
        {{"-k", "--corner", "top"}, false, 7, {"0", 0, false}, 10000},
        {{"-k", "--corner", "top"}, true, 7, {"0", 0, false}, 10000},
        {{"-k", "--corner", "top", "--opacity", "50%"}, false, 7, {"0", 0, false}, 5000},
        {{"-k", "--opacity", "50.00%", "--corner", "top"}, true, 7, {"0", 0, false}, 5000},
        {{"-k", "--corner", "top", "--opacity", "50%", "--margin", "2"}, false, 7,
         {"2", 2, false}, 5000},
        {{"-k", "--corner", "top", "--opacity", "50%", "--margin", "2%"}, false, 7,
         {"2%", 200, true}, 5000},
        {{"-k", "--corner", "bottom-left", "--margin", "0%", "--opacity", "100%"}, false, 0,
         {"0", 0, false}, 10000},
        {{"-k"}, true, 0, {"0", 0, false}, 10000},
    };
    int step_number = 0;
    for (const auto& step : steps) {
        std::string words;
        for (const std::string& word : step.knobs) words += " " + word;
        SCOPED_TRACE("step " + std::to_string(++step_number) + ":" + words);
        std::vector<std::string> args = step.knobs;
        args.insert(args.end(), {"-s", "logo.bmp", "-o", "out", "wide.bmp"});
        std::vector<std::string> dry_args = args;
        dry_args.insert(dry_args.begin(), "--dry-run");
        const ToolRun dry = batch(dry_args);
        EXPECT_EQ(dry.exit_status, 0) << dry.out << dry.err;
        const char* const would = step.skipped ? "0 would be marked" : "1 would be marked";
        EXPECT_NE(summary_line(dry.out).find(would), std::string::npos) << dry.out;
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const char* const did = step.skipped ? "0 marked, 0 not marked, 0 failed, 1 skipped"
                                             : "1 marked, 0 not marked, 0 failed, 0 skipped";
        EXPECT_NE(summary_line(run.out).find(did), std::string::npos) << run.out;
        const Bytes photo = get("wide.bmp");
        expect_same_bytes(get("out/wide.bmp"),
                          with_pixels(photo, expected(read_picture(photo), logo(),
                                                      kPositions[step.position], step.margin,
                                                      step.hundredths)),
                          "the result of the knobs");
    }
}

// A result the logo leaves as its photo was is said so, by the part of the logo laid over it: a
// photo of one pixel under the logo's black first column or top row is unchanged, under a lit
// pixel of the logo it is not.
TEST_F(BatchLayout, UnchangedWhereTheLaidPartIsBlack) {
    put_logo();
    // Two photos, so that the run looks at the logo's lit spans; one alone, at its bytes.
    put("dot.bmp", make_bmp24(1, 1, filler(1), pattern_byte));
    put("other-dot.bmp", get("dot.bmp"));
    const struct {
        const char* corner;
        bool unchanged;
    } cases[] = {
        {"bottom-left", true}, {"top-left", true}, {"top-right", true},
        {"bottom-right", false}, {"right", false}, {"center", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corner);
        for (const std::vector<std::string>& photos :
             {std::vector<std::string>{"dot.bmp"}, {"dot.bmp", "other-dot.bmp"}}) {
            std::vector<std::string> args = {"--corner", c.corner, "-s", "logo.bmp", "-o", "out"};
            args.insert(args.end(), photos.begin(), photos.end());
            const ToolRun run = batch(args);
            EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
            EXPECT_EQ(run.out.rfind("dot.bmp: marked, but unchanged", 0) == 0, c.unchanged)
                << run.out;
            EXPECT_EQ(get("out/dot.bmp") == get("dot.bmp"), c.unchanged);
        }
    }
}

// The same on a logo lit only at its four corners, whose lit spans reach across its whole rows:
// a window between the corners is black though each of its rows has a lit span around it. At
// every position on a photo one pixel wide and one one pixel high, alone (the logo's bytes are
// looked at) and with a second photo (its lit spans are): the note comes exactly where the
// result is its photo, and the result is the one computed here.
TEST_F(BatchLayout, UnchangedBetweenTheLitEndsOfARow) {
    put("logo.bmp", make_bmp24(5, 3, filler(5), [](int x, int y, int) -> unsigned char {
            return (x == 0 || x == 4) && (y == 0 || y == 2) ? 255 : 0;
        }));
    const PhotoSize photos[] = {{"column.bmp", 1, 3}, {"row.bmp", 3, 1}};
    for (const PhotoSize& p : photos) {
        put(p.name, make_bmp24(p.width, p.height, filler(p.width), pattern_byte));
        put(std::string("other-") + p.name, get(p.name));
    }
    for (const Position& position : kPositions) {
        for (const PhotoSize& p : photos) {
            for (const bool pair : {false, true}) {
                SCOPED_TRACE(std::string(position.name) + " on " + p.name +
                             (pair ? " with another" : " alone"));
                std::vector<std::string> args = {"--corner", position.name, "-s", "logo.bmp",
                                                 "-o", "out", p.name};
                if (pair) args.push_back(std::string("other-") + p.name);
                const ToolRun run = batch(args);
                EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
                const Bytes photo = get(p.name);
                const Bytes want = with_pixels(
                    photo, expected(read_picture(photo), logo(), position, kMargins[0], 10000));
                expect_same_bytes(get(std::string("out/") + p.name), want, "the laid logo");
                const bool noted =
                    run.out.find(std::string(p.name) + ": marked, but unchanged") !=
                    std::string::npos;
                EXPECT_EQ(noted, want == photo) << run.out;
            }
        }
    }
}

// The record's entries with knobs: each counts only for a run with the same knobs, an entry of the
// form without knobs only for the defaults, and an entry whose knobs are empty or longer than any
// is no entry at all.
TEST_F(BatchLayout, RecordEntriesCountForTheirKnobsOnly) {
    std::filesystem::create_directories(path("out"));
    const MadeEntry entry{FileStamp{1, 2, 3, 4, 5, 6, 7, true, 0},
                          FileStamp{8, 9, 10, 11, 12, 13, 14, true, 0},
                          FileStamp{15, 16, 17, 18, 19, 20, 21, true, 0}};
    {
        MadeRecord record;
        name_record(path("out"), &record);
        record.knobs = "corner=top,opacity=50.00%";
        add_to_record(&record, "knobs.bmp", entry);
        record.knobs = "";
        add_to_record(&record, "defaults.bmp", entry);
        close_record(&record);
    }
    Bytes text = get("out/.tavlok-batch-made");
    const std::string numbers = " 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21";
    for (const std::string& hostile :
         {"m3 " + numbers + " empty.bmp", "m3 " + std::string(257, 'x') + numbers + " long.bmp"}) {
        text.insert(text.end(), hostile.begin(), hostile.end());
        text.push_back(0);
    }
    put("out/.tavlok-batch-made", text);
    const struct {
        const char* run_knobs;
        const char* below;
        bool kept;
    } cases[] = {
        {"corner=top,opacity=50.00%", "knobs.bmp", true},
        {"corner=top", "knobs.bmp", false},
        {"", "knobs.bmp", false},
        {"", "defaults.bmp", true},
        {"corner=top,opacity=50.00%", "defaults.bmp", false},
        {"", "empty.bmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.below) + " for knobs '" + c.run_knobs + "'");
        MadeRecord record;
        record.knobs = c.run_knobs;
        read_record(path("out"), &record);
        EXPECT_EQ(record.entries_read, 2u);
        EXPECT_EQ(made_from(record, c.below, entry.result, entry.photo, entry.logo), c.kept);
    }
}
