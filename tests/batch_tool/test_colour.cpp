// The logo in a photo's colour space: photos in their own format, and pictures encoded anew with
// their photo's profile copied, that carry an ICC profile of an RGB space other than sRGB get the
// logo converted into that space (checked against a transform made here with lcms2, from
// profiles made here), every other photo and every photo with --raw-colours the logo's bytes as
// they are; and the run's cache of converted logos, which converts once per distinct profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "batch/logo_layout.h"
#include "batch_test.h"
#include "overlay/blend_table.h"
#include "picture/logo_placement.h"

#ifdef TAVLOK_HAS_LCMS
#include <lcms2.h>
#endif

namespace {

const int kLogoWidth = 6;
const int kLogoHeight = 4;

// The logo, R, G, B by pixel, rows top-down: pure colours (whose converted pixels light
// channels that were black), greys, white and black.
const unsigned char kLogoRgb[kLogoHeight][kLogoWidth][3] = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {255, 255, 255}, {128, 128, 128}},
    {{200, 30, 60}, {0, 0, 0}, {10, 200, 250}, {255, 255, 0}, {1, 1, 1}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}, {90, 90, 20}, {255, 0, 255}, {40, 0, 0}, {0, 120, 0}},
    {{64, 128, 192}, {250, 250, 250}, {0, 0, 0}, {0, 80, 0}, {0, 0, 0}, {255, 128, 0}},
};

// Byte k (B, G, R) of pixel x of stored row y (bottom-up) of the logo.
unsigned char colour_logo_byte(int x, int y, int k) {
    return kLogoRgb[kLogoHeight - 1 - y][x][2 - k];
}

class BatchColour : public BatchTest {
protected:
    bool sh(const std::string& command) const {
        ToolRun run{-1, "", ""};
        return run_host("/bin/sh", {"-c", command}, folder_, &run) == 0 && run.exit_status == 0;
    }

    // Every picture named, decoded by Pillow (which leaves the bytes as stored, whatever the
    // profile), into NAME.rgb: R, G, B by pixel, rows top-down.
    bool dump_pixels(const std::vector<std::string>& names) const {
        std::string script = "from PIL import Image\nfor n in [";
        for (const std::string& name : names) script += "'" + name + "',";
        script += "]:\n    open(n + '.rgb', 'wb').write(Image.open(n).convert('RGB').tobytes())\n";
        put("dump.py", Bytes(script.begin(), script.end()));
        return sh("/usr/bin/python3 dump.py");
    }
};

#ifdef TAVLOK_HAS_LCMS

// The logo's pixels, R, G, B, rows top-down.
Bytes logo_rgb() {
    Bytes rgb;
    for (const auto& row : kLogoRgb) {
        for (const auto& pixel : row) rgb.insert(rgb.end(), pixel, pixel + 3);
    }
    return rgb;
}

Bytes saved_profile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A profile of Adobe RGB (1998)'s primaries, white and curve; with `padding`, a private tag of
// that many bytes besides (70000 make a profile larger than one JPEG marker holds).
Bytes wide_profile(std::size_t padding = 0) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    const Bytes pad(padding, 0x5a);
    if (padding > 0) {
        cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x74767064), pad.data(),
                       static_cast<cmsUInt32Number>(padding));
    }
    const Bytes bytes = saved_profile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// sRGB with its curve in 16 points, as a coarse writer embeds it: its transform from lcms2's own
// sRGB moves many colours by a step.
Bytes coarse_srgb_profile() {
    const int points = 16;
    cmsUInt16Number values[points];
    for (int i = 0; i < points; ++i) {
        const double v = double(i) / (points - 1);
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        values[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, points, values);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const Bytes bytes = saved_profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

Bytes grey_profile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    const Bytes bytes = saved_profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// The logo's pixels (R, G, B) in the space of `profile`, by lcms2 here, relative colorimetric.
Bytes converted_logo(const Bytes& profile) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE photo = cmsOpenProfileFromMem(profile.data(),
                                              static_cast<cmsUInt32Number>(profile.size()));
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, photo, TYPE_RGB_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
    const Bytes in = logo_rgb();
    Bytes out(in.size());
    if (transform == nullptr) return Bytes();
    cmsDoTransform(transform, in.data(), out.data(), kLogoWidth * kLogoHeight);
    cmsDeleteTransform(transform);
    cmsCloseProfile(photo);
    cmsCloseProfile(srgb);
    return out;
}

// The photo (R, G, B, rows top-down, `width` wide) with `logo` (R, G, B) blended at the
// bottom-left corner by the transparent blend: a black channel leaves the photo's byte.
Bytes blended(Bytes photo, long width, long height, const Bytes& logo) {
    for (long y = 0; y < kLogoHeight; ++y) {
        for (long x = 0; x < 3 * kLogoWidth; ++x) {
            unsigned char& a = photo[static_cast<std::size_t>(
                (height - kLogoHeight + y) * 3 * width + x)];
            const unsigned char b = logo[static_cast<std::size_t>(y * 3 * kLogoWidth + x)];
            if (b != 0) a = blend_detail::kTable.bytes[b * 256 + a];
        }
    }
    return photo;
}

long largest_difference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 1000;
    long most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const long d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d > most) most = d;
    }
    return most;
}

#endif

// Each format that keeps its profile, each kind of profile: the result's pixels against the
// photo blended with the converted logo or with the logo as it is; --raw-colours always the
// latter, and the same file where the default left the logo as it is.
TEST_F(BatchColour, TheLogoInThePhotosColourSpace) {
#if !defined(TAVLOK_HAS_DECODER) || !defined(TAVLOK_HAS_LCMS)
    GTEST_SKIP() << "this build has no decoding module or no lcms2";
#else
    // The transform and intent keep black black, which is what leaves the photo as it is.
    const Bytes wide = wide_profile();
    const Bytes converted = converted_logo(wide);
    for (std::size_t i = 0; i < converted.size(); i += 3) {
        if ((logo_rgb()[i] | logo_rgb()[i + 1] | logo_rgb()[i + 2]) == 0) {
            EXPECT_EQ(converted[i] | converted[i + 1] | converted[i + 2], 0) << "pixel " << i / 3;
        }
    }
    EXPECT_GT(largest_difference(converted, logo_rgb()), 20) << "the profile is not a wide one";
    put("wide.icc", wide);
    const Bytes large = wide_profile(70000);
    ASSERT_GT(large.size(), 65519u) << "the large profile fits one marker";
    const Bytes large_converted = converted_logo(large);
    put("large.icc", large);
    put("srgb.icc", saved_profile(cmsCreate_sRGBProfile()));
    const Bytes coarse = coarse_srgb_profile();
    const long coarse_moved = largest_difference(converted_logo(coarse), logo_rgb());
    EXPECT_TRUE(coarse_moved >= 1 && coarse_moved <= 2) << coarse_moved;
    const long width = 12, height = 8;
    const unsigned char kPhotoRgb[3] = {10, 0, 30};  // dark, where a step of the logo shows
    Bytes flat;
    for (long i = 0; i < width * height; ++i) flat.insert(flat.end(), kPhotoRgb, kPhotoRgb + 3);
    EXPECT_TRUE(blended(flat, width, height, converted_logo(coarse)) !=
                blended(flat, width, height, logo_rgb()))
        << "the coarse profile's step does not show in the blend";
    put("coarse.icc", coarse);
    put("grey.icc", grey_profile());
    const std::string bad = "not a colour profile at all";
    put("bad.icc", Bytes(bad.begin(), bad.end()));
    struct Case {
        const char* name;
        const char* profile;  // "": none
        bool converted;
        const char* note;     // what its line says, "" for nothing
        long error;           // the most a decoded byte may be off (a JPEG's blocks re-encoded)
    };
    const Case kCases[] = {
        {"wide.jpg", "wide.icc", true, "", 3},      {"wide.png", "wide.icc", true, "", 0},
        {"wide.tif", "wide.icc", true, "", 0},      {"wide.webp", "wide.icc", true, "", 0},
        {"large.jpg", "large.icc", true, "", 3},
        {"srgb.jpg", "srgb.icc", false, "", 3},     {"srgb.png", "srgb.icc", false, "", 0},
        {"coarse.webp", "coarse.icc", false, "", 0},
        {"none.png", "", false, "", 0},
        {"grey.png", "grey.icc", false, "its colour profile is not RGB", 0},
        {"bad.tif", "bad.icc", false, "its colour profile is unreadable", 0},
    };
    std::string script =
        "from PIL import Image\n"
        "im = Image.new('RGB', (12, 8), (10, 0, 30))\n"
        "def save(name, icc):\n"
        "    extra = {'icc_profile': open(icc, 'rb').read()} if icc else {}\n"
        "    if name.endswith('.jpg'): extra.update(quality=100, subsampling=0)\n"
        "    if name.endswith('.webp'): extra.update(lossless=True)\n"
        "    im.save(name, **extra)\n";
    std::vector<std::string> names;
    for (const Case& c : kCases) {
        script += "save('" + std::string(c.name) + "', '" + c.profile + "')\n";
        names.push_back(c.name);
    }
    put("write.py", Bytes(script.begin(), script.end()));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 2, colour_logo_byte));
    if (!sh("/usr/bin/python3 write.py") || !dump_pixels(names)) {
        GTEST_SKIP() << "Pillow cannot write these photos with their profiles";
    }
    std::vector<std::string> args = {"--convert", "-s", "logo.bmp", "-o", "out"};
    std::vector<std::string> raw_args = {"--convert", "--raw-colours", "-s", "logo.bmp",
                                         "-o", "raw"};
    args.insert(args.end(), names.begin(), names.end());
    raw_args.insert(raw_args.end(), names.begin(), names.end());
    const ToolRun run = batch(args);
    const ToolRun raw = batch(raw_args);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    ASSERT_EQ(raw.exit_status, 0) << raw.out << raw.err;
    std::vector<std::string> results;
    for (const std::string& name : names) {
        results.push_back("out/" + name);
        results.push_back("raw/" + name);
    }
    ASSERT_TRUE(dump_pixels(results));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes photo = get(std::string(c.name) + ".rgb");
        const Bytes as_is = blended(photo, width, height, logo_rgb());
        const Bytes& logo = std::string(c.profile) == "large.icc" ? large_converted : converted;
        const Bytes want = c.converted ? blended(photo, width, height, logo) : as_is;
        EXPECT_LE(largest_difference(get("out/" + std::string(c.name) + ".rgb"), want), c.error);
        EXPECT_LE(largest_difference(get("raw/" + std::string(c.name) + ".rgb"), as_is), c.error);
        if (c.converted) {
            EXPECT_GT(largest_difference(want, as_is), 10 + c.error) << "nothing to tell apart";
        } else {
            expect_same_bytes(get("out/" + std::string(c.name)), get("raw/" + std::string(c.name)),
                              "the result with --raw-colours");
        }
        // Its line, where it has one.
        const std::size_t line = run.out.find(c.name);
        const std::string said =
            line == std::string::npos ? "" : run.out.substr(line, run.out.find('\n', line) - line);
        if (*c.note != '\0') {
            EXPECT_NE(said.find(c.note), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(said.find("profile"), std::string::npos) << said;
        }
        EXPECT_EQ(raw.out.find("profile"), std::string::npos) << raw.out;
    }
#endif
}

// Pictures decoded and encoded anew with the photo's profile copied (--format jpeg|png from
// another format, a HEIF photo's JPEG, an animated PNG written as a PNG of its first frame) get the logo converted for that profile as a photo marked
// in its own format does, and say the same of a profile they cannot use; --raw-colours and
// --format bmp, which carries no profile, blend the logo's bytes as they are.
TEST_F(BatchColour, EncodedResultsTakeTheCopiedProfile) {
#if !defined(TAVLOK_HAS_DECODER) || !defined(TAVLOK_HAS_LCMS)
    GTEST_SKIP() << "this build has no decoding module or no lcms2";
#else
    const Bytes wide = wide_profile();
    const Bytes converted = converted_logo(wide);
    put("wide.icc", wide);
    put("grey.icc", grey_profile());
    const std::string bad = "not a colour profile at all";
    put("bad.icc", Bytes(bad.begin(), bad.end()));
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 2, colour_logo_byte));
    const std::string script =
        "from PIL import Image\n"
        "im = Image.new('RGB', (12, 8), (10, 0, 30))\n"
        "for name, icc in [('wpng.png', 'wide.icc'), ('wtif.tif', 'wide.icc'),\n"
        "                  ('grey.png', 'grey.icc'), ('bad.tif', 'bad.icc'), ('none.png', '')]:\n"
        "    im.save(name, **({'icc_profile': open(icc, 'rb').read()} if icc else {}))\n"
        "im.save('wanim.png', save_all=True, icc_profile=open('wide.icc', 'rb').read(),\n"
        "        append_images=[Image.new('RGB', (12, 8), (90, 90, 90))])\n";
    put("write.py", Bytes(script.begin(), script.end()));
    if (!sh("/usr/bin/python3 write.py") ||
        !dump_pixels({"wpng.png", "wtif.tif", "grey.png", "bad.tif", "none.png", "wanim.png"})) {
        GTEST_SKIP() << "Pillow cannot write these photos with their profiles";
    }
    // The HEIF photo: the PNG's pixels, losslessly, with its profile, where heif-enc embeds it.
    const bool heif = sh("heif-enc -L wpng.png -o wheic.heic >/dev/null 2>&1 && "
                         "heif-info wheic.heic | grep -q 'color profile: prof'");
    if (!heif) std::printf("[  SKIPPED ] the HEIF row: heif-enc cannot embed the profile\n");
    const long width = 12, height = 8;
    struct Case {
        const char* photo;
        const char* stem;     // the result's name without its extension
        const char* pixels;   // the photo whose pixels it has (the HEIF photo: the PNG's)
        bool wide;            // it carries the wide profile
        const char* note;     // what its line says with a profile, "" for nothing
        long error;           // the most its decoded bytes may be off besides the result's
                              // (the HEIF photo's YCbCr round trip)
    };
    const Case kCases[] = {
        {"wpng.png", "wpng", "wpng.png", true, "", 0},
        {"wtif.tif", "wtif", "wtif.tif", true, "", 0},
        {"grey.png", "grey", "grey.png", false, "its colour profile is not RGB", 0},
        {"bad.tif", "bad", "bad.tif", false, "its colour profile is unreadable", 0},
        {"none.png", "none", "none.png", false, "", 0},
        {"wheic.heic", "wheic", "wpng.png", true, "", 1},
        {"wanim.png", "wanim", "wanim.png", true, "", 0},  // not marked as a PNG: encoded
    };
    struct Run {
        const char* format;
        const char* extension;
        long error;  // the most a decoded byte may be off (a JPEG's blocks)
    };
    const Run kRuns[] = {{"jpeg", ".jpg", 3}, {"png", ".png", 0}, {"bmp", ".bmp", 0}};
    for (const Run& r : kRuns) {
        SCOPED_TRACE(r.format);
        std::vector<std::string> args = {"--convert", "--format", r.format, "--quality", "100",
                                         "-s", "logo.bmp", "-o", "out"};
        std::vector<std::string> raw_args = args;
        raw_args.back() = "raw";
        raw_args.insert(raw_args.begin(), "--raw-colours");
        std::vector<std::string> results;
        for (const Case& c : kCases) {
            if (!heif && std::strcmp(c.photo, "wheic.heic") == 0) continue;
            args.push_back(c.photo);
            raw_args.push_back(c.photo);
            results.push_back(std::string("out/") + c.stem + r.extension);
            results.push_back(std::string("raw/") + c.stem + r.extension);
        }
        const ToolRun run = batch(args);
        const ToolRun raw = batch(raw_args);
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        ASSERT_EQ(raw.exit_status, 0) << raw.out << raw.err;
        ASSERT_TRUE(dump_pixels(results));
        const bool keeps_profile = std::strcmp(r.format, "bmp") != 0;
        for (const Case& c : kCases) {
            if (!heif && std::strcmp(c.photo, "wheic.heic") == 0) continue;
            SCOPED_TRACE(c.photo);
            const std::string result = std::string(c.stem) + r.extension;
            const Bytes photo = get(std::string(c.pixels) + ".rgb");
            const Bytes as_is = blended(photo, width, height, logo_rgb());
            const bool conversion = keeps_profile && c.wide;
            const Bytes want = conversion ? blended(photo, width, height, converted) : as_is;
            const long error = r.error + c.error;
            EXPECT_LE(largest_difference(get("out/" + result + ".rgb"), want), error);
            EXPECT_LE(largest_difference(get("raw/" + result + ".rgb"), as_is), error);
            if (conversion) {
                EXPECT_GT(largest_difference(want, as_is), 10 + error) << "nothing to tell apart";
            } else {
                expect_same_bytes(get("out/" + result), get("raw/" + result),
                                  "the result with --raw-colours");
            }
            const std::size_t line = run.out.find(c.photo);
            const std::string said = line == std::string::npos
                                         ? ""
                                         : run.out.substr(line, run.out.find('\n', line) - line);
            if (keeps_profile && *c.note != '\0') {
                EXPECT_NE(said.find(c.note), std::string::npos) << run.out;
            } else {
                EXPECT_EQ(said.find("colour profile"), std::string::npos) << said;
            }
        }
        EXPECT_EQ(raw.out.find("colour profile"), std::string::npos) << raw.out;
    }
#endif
}

// -k makes a result again when --raw-colours is given or dropped, and keeps it otherwise.
TEST_F(BatchColour, SkipExistingRedoesAfterRawColoursChange) {
#if !defined(TAVLOK_HAS_DECODER) || !defined(TAVLOK_HAS_LCMS)
    GTEST_SKIP() << "this build has no decoding module or no lcms2";
#else
    put("wide.icc", wide_profile());
    put("logo.bmp", make_bmp24(kLogoWidth, kLogoHeight, 2, colour_logo_byte));
    const std::string script =
        "from PIL import Image\n"
        "Image.new('RGB', (12, 8), (10, 0, 30)).save('wide.png', "
        "icc_profile=open('wide.icc', 'rb').read())\n";
    put("write.py", Bytes(script.begin(), script.end()));
    if (!sh("/usr/bin/python3 write.py")) GTEST_SKIP() << "Pillow cannot write the photo";
    const struct {
        bool raw;
        bool skipped;
    } kSteps[] = {{false, false}, {false, true}, {true, false}, {true, true}, {false, false}};
    Bytes converted;
    int step_number = 0;
    for (const auto& step : kSteps) {
        SCOPED_TRACE("step " + std::to_string(++step_number));
        std::vector<std::string> args = {"--convert", "-k", "-s", "logo.bmp", "-o", "out",
                                         "wide.png"};
        if (step.raw) args.insert(args.begin(), "--raw-colours");
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const char* const did = step.skipped ? "0 marked, 0 not marked, 0 failed, 1 skipped"
                                             : "1 marked, 0 not marked, 0 failed, 0 skipped";
        EXPECT_NE(summary_line(run.out).find(did), std::string::npos) << run.out;
        if (step_number == 1) converted = get("out/wide.png");
        EXPECT_EQ(get("out/wide.png") == converted, !step.raw);
    }
#endif
}

// The cache's converter here: counts nothing itself (the cache does), lights every channel of a
// lit pixel with 9.
LogoColourStatus light_every_channel(const unsigned char* profile, std::size_t size,
                                     const unsigned char* pixels, std::int32_t width,
                                     std::int32_t height, std::int32_t row_padding,
                                     unsigned char* out) {
    if (size == 3 && std::memcmp(profile, "sme", 3) == 0) return kLogoColourSame;
    const std::size_t stride = 3 * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(row_padding);
    for (std::size_t i = 0; i < stride * static_cast<std::size_t>(height); ++i) {
        const std::size_t pixel = i - i % stride + (i % stride) / 3 * 3;
        const bool lit = i % stride < 3 * static_cast<std::size_t>(width) &&
                         (pixels[pixel] | pixels[pixel + 1] | pixels[pixel + 2]) != 0;
        out[i] = lit ? 9 : 0;
    }
    return kLogoColourConverted;
}

// One conversion per distinct profile, however many photos on however many threads ask for it;
// a photo without a profile asks for none; the converted logo's lit spans hold every channel its
// pixels light (a pure blue pixel at a row's end lights its green and red too).
TEST(ColourCache, OneConversionPerDistinctProfile) {
    const Bytes file = make_bmp24(kLogoWidth, kLogoHeight, 2, colour_logo_byte);
    LogoPixels logo{file.data(), kLogoWidth, kLogoHeight, 2, nullptr};
    LogoLitSpans* spans = find_lit_spans(logo);
    ASSERT_NE(spans, nullptr);
    logo.lit = spans;
    RunLayout layout = default_run_layout(&logo);
    layout.colours = start_colour_cache(light_every_channel);
    ASSERT_NE(layout.colours, nullptr);
    const std::string a = "profile a", a_again = "profile a", b = "profile b", same = "sme";
    struct Ask {
        const std::string* profile;  // nullptr: none
        LogoColourStatus colour;
    };
    const Ask kAsks[] = {{&a, kLogoColourConverted}, {&b, kLogoColourConverted},
                         {&a_again, kLogoColourConverted}, {&same, kLogoColourSame},
                         {nullptr, kLogoColourSame}};
    std::vector<std::thread> threads;
    bool wrong[4] = {false, false, false, false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&layout, &kAsks, &wrong, &file, t]() {
            for (int round = 0; round < 20; ++round) {
                for (const Ask& ask : kAsks) {
                    PhotoLayout photo{&layout, kLogoColourNotSupported};
                    const LogoLayout asked = photo_logo_layout(&photo);
                    const auto* bytes = ask.profile != nullptr
                        ? reinterpret_cast<const unsigned char*>(ask.profile->data()) : nullptr;
                    LaidLogo laid{};
                    const std::size_t size = ask.profile != nullptr ? ask.profile->size() : 0;
                    if (!asked.lay(asked.context, 30, 20, bytes, size, &laid) ||
                        photo.colour != ask.colour ||
                        (laid.logo.data == file.data()) == (ask.colour == kLogoColourConverted)) {
                        wrong[t] = true;
                    }
                    // Every pixel the converter lit is seen lit through the spans.
                    for (std::int64_t j = 0; j < kLogoHeight; ++j) {
                        for (std::int64_t i = 0; i < kLogoWidth; ++i) {
                            const bool lit = (colour_logo_byte(static_cast<int>(i),
                                                               static_cast<int>(j), 0) |
                                              colour_logo_byte(static_cast<int>(i),
                                                               static_cast<int>(j), 1) |
                                              colour_logo_byte(static_cast<int>(i),
                                                               static_cast<int>(j), 2)) != 0;
                            const unsigned char* seen = window_pixel(laid, i, j);
                            if (lit != (seen != nullptr)) wrong[t] = true;
                            if (seen != nullptr && ask.colour == kLogoColourConverted &&
                                (seen[0] != 9 || seen[1] != 9 || seen[2] != 9)) {
                                wrong[t] = true;
                            }
                        }
                    }
                    // The spans keep their promise byte by byte: every byte that is not black
                    // lies within its row's span.
                    const MarkLogo& l = laid.logo;
                    for (std::int32_t y = 0; l.lit_start != nullptr && y < kLogoHeight; ++y) {
                        for (std::int32_t x = 0; x < 3 * kLogoWidth; ++x) {
                            const bool outside = y >= l.lit_rows || x < l.lit_start[y] ||
                                                 x >= l.lit_end[y];
                            if (outside && l.data[54 + y * (3 * kLogoWidth + 2) + x] != 0) {
                                wrong[t] = true;
                            }
                        }
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(wrong[t]) << "thread " << t;
    EXPECT_EQ(layout.colours->conversions.load(), 3);  // a, b and the one that is sRGB's
    release_colour_cache(layout.colours);
    release_lit_spans(spans);
}

}  // namespace
