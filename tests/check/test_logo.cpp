// tavlok-check --logo run as a user runs it: where the logo lands, which part of it lies over the
// picture, and how many picture pixels change, each set against a computation made here from the
// pixels of the files (the offsets from the position's meaning, the blend from its six steps in
// extended precision, the opacity step rounded half up in whole numbers), and against what the
// built tavlok and tavlok-batch really change; files tavlok would refuse keep their reports; bad
// knobs are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blend_reference.h"
#include "bmp_fixture.h"
#include "console_text.h"
#include "folder_test.h"
#include "launch.h"

namespace {

// Pixel bytes with some 255s, which the blend mostly gives back.
unsigned char photo_byte(int x, int y, int k) {
    if ((x + 2 * y + k) % 7 == 0) return 255;
    return static_cast<unsigned char>(x * 37 + y * 11 + k * 85 + 3);
}

// A logo with black pixels (no change), pixels with one zero byte, and bright ones.
unsigned char logo_byte(int x, int y, int k) {
    if ((x + y) % 4 == 0) return 0;
    if (k == 1 && x % 3 == 0) return 0;
    return static_cast<unsigned char>(x * 53 + y * 29 + k * 71 + 40);
}

// A 24-bit file as the converters write it: rows filled up to a multiple of 4 bytes.
Bytes make_picture(int width, int height, unsigned char (*value)(int, int, int)) {
    return make_bmp24(width, height, (4 - (3 * width) % 4) % 4, value);
}

// The pixels of a file made by make_picture, as (x, y from the bottom) -> 3 bytes.
struct Picture {
    int width;
    int height;
    Bytes file;
    const unsigned char* at(int x, int y) const {
        const int row = 3 * width + (4 - (3 * width) % 4) % 4;
        return file.data() + 54 + y * row + 3 * x;
    }
};

// What a report says of one photo: its own line and the indented lines after it.
std::vector<std::string> photo_lines(const std::string& out, const std::string& name) {
    std::vector<std::string> found;
    bool in = false;
    for (const std::string& line : console_lines(out)) {
        if (line.rfind("  ", 0) != 0) in = line.rfind(name + ": ", 0) == 0;
        if (in) found.push_back(line);
    }
    return found;
}

// The line among `lines` that begins with `start`, or "".
std::string line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return line;
    }
    return "";
}

// The box a report line gives, or -1s.
struct Box {
    long x0, x1, y0, y1;
};
Box box_in(const std::string& line) {
    Box box{-1, -1, -1, -1};
    const std::size_t at = line.find("over the picture's columns ");
    if (at == std::string::npos) return box;
    std::sscanf(line.c_str() + at, "over the picture's columns %ld to %ld from the left and rows "
                "%ld to %ld", &box.x0, &box.x1, &box.y0, &box.y1);
    return box;
}

// The count of changed pixels a line gives ("N pixels of the picture change", "where N pixels
// change", "no pixel of the picture changes"), or -1 when it gives none.
long changed_in(const std::string& line) {
    if (line.find("no pixel of the picture changes") != std::string::npos) return 0;
    const auto follows = [&line](std::size_t at, const std::string& text) {
        return line.compare(at, text.size(), text) == 0;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool led = i == 0 || (i >= 2 && follows(i - 2, ", ")) ||
                         (i >= 6 && follows(i - 6, "where "));
        if (!led || !std::isdigit(static_cast<unsigned char>(line[i]))) continue;
        std::size_t end = i;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        std::size_t at = end;
        if (!follows(at, " pixel")) continue;
        at += 6;
        if (follows(at, "s")) ++at;
        if (follows(at, " of the picture")) at += 15;
        if (follows(at, " change")) return std::stol(line.substr(i, end - i));
    }
    return -1;
}

// Where the logo lands and what changes, computed here from the position's meaning: on each
// axis the near edge `margin` in, the far edge `margin` in from the far side, the middle at
// floor((picture - logo) / 2) with no margin; every pixel then blended by the rule.
struct Expected {
    bool on_picture;
    Box box;
    long lit;
    long changed;
    std::string part;  // "the whole logo" or the edges that cut it
};

long near_middle_far(int where, long picture, long logo, long margin) {
    if (where == 0) return margin;
    if (where == 1) return static_cast<long>(std::floor(static_cast<double>(picture - logo) / 2.0));
    return picture - margin - logo;
}

// The byte at opacity `hundredths` for photo byte a under logo byte b: a + (t - a) * h / 10000
// rounded half up, with t the transparent blend's byte.
int blended(int a, int b, int hundredths) {
    const int t = six_steps_extended(a, b);
    const long long twice = 20000LL * a + 2LL * (t - a) * hundredths + 10000;
    long long r = twice / 20000;
    while (r * 20000 > twice) --r;
    return static_cast<int>(r);
}

Expected expect(const Picture& photo, const Picture& logo, int horizontal, int vertical,
                long margin, int hundredths) {
    [[maybe_unused]] const ExtendedPrecision extended;
    const long ox = near_middle_far(horizontal, photo.width, logo.width, margin);
    const long oy = near_middle_far(vertical, photo.height, logo.height, margin);
    Expected e{false, Box{photo.width, -1, photo.height, -1}, 0, 0, ""};
    for (int y = 0; y < photo.height; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            const long lx = x - ox;
            const long ly = y - oy;
            if (lx < 0 || ly < 0 || lx >= logo.width || ly >= logo.height) continue;
            e.on_picture = true;
            e.box = Box{std::min<long>(e.box.x0, x), std::max<long>(e.box.x1, x),
                        std::min<long>(e.box.y0, y), std::max<long>(e.box.y1, y)};
            const unsigned char* b = logo.at(static_cast<int>(lx), static_cast<int>(ly));
            const unsigned char* a = photo.at(x, y);
            if (b[0] == 0 && b[1] == 0 && b[2] == 0) continue;
            ++e.lit;
            bool changes = false;
            for (int k = 0; k < 3; ++k) {
                changes = changes || blended(a[k], b[k], hundredths) != a[k];
            }
            if (changes) ++e.changed;
        }
    }
    std::vector<std::string> edges;
    if (ox < 0) edges.push_back("left");
    if (ox + logo.width > photo.width) edges.push_back("right");
    if (oy < 0) edges.push_back("bottom");
    if (oy + logo.height > photo.height) edges.push_back("top");
    if (edges.empty()) {
        e.part = "the whole logo";
    } else {
        e.part = "cut at the picture's ";
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (i > 0) e.part += i + 1 == edges.size() ? " and " : ", ";
            e.part += edges[i];
        }
        e.part += edges.size() == 1 ? " edge" : " edges";
    }
    return e;
}

class LogoCheck : public FolderTest {
protected:
    LogoCheck() : FolderTest("tavlok-check-logo-") {}

    void SetUp() override {
        FolderTest::SetUp();
        photos_ = {Picture{23, 17, make_picture(23, 17, photo_byte)},
                   Picture{21, 19, make_picture(21, 19, photo_byte)}};
        logos_ = {Picture{7, 5, make_picture(7, 5, logo_byte)},
                  Picture{31, 29, make_picture(31, 29, logo_byte)}};
        put("p0.bmp", photos_[0].file);
        put("p1.bmp", photos_[1].file);
        put("small.bmp", logos_[0].file);
        put("large.bmp", logos_[1].file);
    }

    ToolRun check(const std::vector<std::string>& args) const {
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_built("tavlok-check", args, folder_, &run), 0);
        return run;
    }

    // The pixels the built tavlok changes in `photo` under `logo`.
    long tavlok_changes(const std::string& photo, const std::string& logo) const {
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_built("tavlok", {"-fi1c", photo, "-fi2c", logo, "-foc", "out.bmp"}, folder_,
                            &run), 0);
        const Bytes before = get(photo);
        const Bytes after = get("out.bmp");
        EXPECT_EQ(after.size(), before.size());
        Picture a{0, 0, before};
        Picture b{0, 0, after};
        a.width = b.width = before[18] | before[19] << 8;
        a.height = b.height = before[22] | before[23] << 8;
        long changed = 0;
        for (int y = 0; y < a.height && after.size() == before.size(); ++y) {
            for (int x = 0; x < a.width; ++x) {
                changed += std::memcmp(a.at(x, y), b.at(x, y), 3) != 0;
            }
        }
        return changed;
    }

    std::vector<Picture> photos_;
    std::vector<Picture> logos_;
};

const struct {
    const char* name;
    int horizontal;  // 0 left, 1 middle, 2 right
    int vertical;    // 0 bottom, 1 middle, 2 top
} kPositions[] = {
    {"bottom-left", 0, 0}, {"bottom", 1, 0}, {"bottom-right", 2, 0},
    {"left", 0, 1},        {"center", 1, 1}, {"right", 2, 1},
    {"top-left", 0, 2},    {"top", 1, 2},    {"top-right", 2, 2},
};

// Positions x margins x opacities, a small logo and one larger than the photos, on two photos of
// odd sides: the box, the part of the logo and where it is cut, its lit pixels and the changed
// ones, each as computed here.
TEST_F(LogoCheck, BoxAndCountAtEveryPositionMarginAndOpacity) {
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has a " << LDBL_MANT_DIG
                     << "-bit significand here; the blend's reference needs 64";
    }
    const struct {
        const char* text;
        int pixels;   // the margin in pixels, or
        int percent;  // a whole percentage of the shorter side
    } margins[] = {{"0", 0, 0}, {"3", 3, 0}, {"10%", 0, 10}, {"30", 30, 0}};
    const struct {
        const char* text;
        int hundredths;
    } opacities[] = {{"0%", 0}, {"50%", 5000}, {"100%", 10000}};
    const char* const logo_names[] = {"small.bmp", "large.bmp"};
    for (std::size_t l = 0; l < 2; ++l) {
        for (const auto& position : kPositions) {
            for (const auto& margin : margins) {
                for (const auto& opacity : opacities) {
                    const ToolRun run = check({"--logo", logo_names[l], "--corner", position.name,
                                               "--margin", margin.text, "--opacity", opacity.text,
                                               "--", "p0.bmp", "p1.bmp"});
                    ASSERT_EQ(run.exit_status, 0) << run.err;
                    for (int p = 0; p < 2; ++p) {
                        const Picture& photo = photos_[static_cast<std::size_t>(p)];
                        SCOPED_TRACE(std::string(logo_names[l]) + " on p" + std::to_string(p) +
                                     " at " + position.name + ", margin " + margin.text +
                                     ", opacity " + opacity.text);
                        const long shorter = std::min(photo.width, photo.height);
                        const long m = margin.pixels + shorter * margin.percent / 100;
                        const Expected e = expect(photo, logos_[l], position.horizontal,
                                                  position.vertical, m, opacity.hundredths);
                        const std::vector<std::string> lines =
                            photo_lines(run.out, "p" + std::to_string(p) + ".bmp");
                        const std::string at = line_starting(lines, "  logo at ");
                        ASSERT_NE(at, "") << run.out;
                        if (!e.on_picture) {
                            EXPECT_NE(at.find("no pixel of it lies on the picture"),
                                      std::string::npos) << at;
                            EXPECT_EQ(line_starting(lines, "  lit: "), "");
                            continue;
                        }
                        const Box box = box_in(at);
                        EXPECT_EQ(box.x0, e.box.x0) << at;
                        EXPECT_EQ(box.x1, e.box.x1) << at;
                        EXPECT_EQ(box.y0, e.box.y0) << at;
                        EXPECT_EQ(box.y1, e.box.y1) << at;
                        EXPECT_NE(at.find(e.part), std::string::npos) << at;
                        const std::string lit = line_starting(lines, "  lit: ");
                        long lit_count = 0;
                        std::sscanf(lit.c_str(), "  lit: %ld", &lit_count);
                        EXPECT_EQ(lit_count, e.lit) << lit;
                        EXPECT_EQ(changed_in(lit), e.changed) << lit;
                    }
                }
            }
        }
    }
}

// The count is what the built tavlok changes: with the default knobs, the count itself; with
// others, the count the report gives for tavlok itself.
TEST_F(LogoCheck, TavlokItselfChangesWhatTheReportSays) {
    for (const char* photo : {"p0.bmp", "p1.bmp"}) {
        for (const char* logo : {"small.bmp", "large.bmp"}) {
            SCOPED_TRACE(std::string(logo) + " on " + photo);
            const long real = tavlok_changes(photo, logo);
            EXPECT_GT(real, 0);
            ToolRun run = check({"--logo", logo, photo});
            ASSERT_EQ(run.exit_status, 0) << run.err;
            std::vector<std::string> lines = photo_lines(run.out, photo);
            EXPECT_EQ(changed_in(line_starting(lines, "  lit: ")), real) << run.out;
            EXPECT_NE(line_starting(lines, "  as tavlok itself lays it"), "") << run.out;
            run = check({"--logo", logo, "--corner", "top-right", "--opacity", "50%", photo});
            lines = photo_lines(run.out, photo);
            EXPECT_EQ(changed_in(line_starting(lines, "  tavlok itself, which has none")), real)
                << run.out;
        }
    }
}

// Bytes that the blend lowers under a 255 (to 254 at 100%), one a pixel in its blue byte, with a
// black pixel every fifth: over a white photo they change nothing up to 50% and every lit pixel
// above.
unsigned char lowering_byte(int x, int y, int k) {
    static const unsigned char lowering[] = {4, 7, 9, 11, 25, 51, 54, 58};
    if (k != 0 || (x + y) % 5 == 0) return 0;
    return lowering[(x + 3 * y) % 8];
}

unsigned char white_byte(int, int, int) { return 255; }

// A 6 x 4 logo black but for its top-right pixel.
unsigned char corner_dot_byte(int x, int y, int) { return x == 5 && y == 3 ? 200 : 0; }

// tavlok-check --logo and tavlok-batch on the same BMPs with the same knobs: the box the report
// gives holds every pixel the batch changed, the count it gives is the number the batch changed,
// and both are the ones computed here. The cases: photos one pixel wide and one pixel high, a
// logo larger than the photo both ways centred with odd and with even differences (negative
// offsets), a photo smaller than its margin, percent margins rounded down to nothing and to half
// the shorter side, a logo lit in one corner alone, the pairs the blend lowers under a 255 at the
// opacities around 50% and at the ends, and photos larger than the batch's buffer with the logo's
// rows across the buffer's boundaries. Each batch runs on the photo alone and with a copy, which
// makes it use the logo's lit spans.
TEST_F(LogoCheck, TavlokBatchChangesWhatTheReportSays) {
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has a " << LDBL_MANT_DIG
                     << "-bit significand here; the blend's reference needs 64";
    }
    using Bytes_of = unsigned char (*)(int, int, int);
    const struct {
        int width, height;
        Bytes_of photo;
        int logo_width, logo_height;
        Bytes_of logo;
        int horizontal, vertical;  // as kPositions: 0 left or bottom, 1 middle, 2 right or top
        const char* margin;
        int pixels, share;  // the margin in pixels, or in hundredths of a percent of the shorter side
        const char* opacity;
        int hundredths;
    } cases[] = {
        {1, 9, photo_byte, 5, 3, logo_byte, 1, 1, "0", 0, 0, "100%", 10000},
        {9, 1, photo_byte, 4, 6, logo_byte, 2, 2, "0", 0, 0, "100%", 10000},
        {1, 1, photo_byte, 4, 6, logo_byte, 2, 1, "0", 0, 0, "50%", 5000},
        {7, 5, photo_byte, 12, 10, logo_byte, 1, 1, "0", 0, 0, "100%", 10000},
        {8, 6, photo_byte, 12, 10, logo_byte, 1, 1, "0", 0, 0, "100%", 10000},
        {7, 5, photo_byte, 12, 10, logo_byte, 0, 2, "1", 1, 0, "100%", 10000},
        {7, 5, photo_byte, 12, 10, logo_byte, 2, 0, "10%", 0, 1000, "100%", 10000},
        {5, 4, photo_byte, 3, 2, logo_byte, 0, 0, "6", 6, 0, "100%", 10000},
        {5, 4, photo_byte, 3, 2, logo_byte, 2, 2, "50%", 0, 5000, "100%", 10000},
        {7, 5, photo_byte, 6, 4, corner_dot_byte, 2, 2, "0", 0, 0, "100%", 10000},
        {7, 5, photo_byte, 6, 4, corner_dot_byte, 1, 0, "0", 0, 0, "100%", 10000},
        {3, 3, photo_byte, 6, 4, corner_dot_byte, 1, 1, "0", 0, 0, "100%", 10000},
        {3, 5, photo_byte, 6, 4, corner_dot_byte, 0, 2, "0", 0, 0, "100%", 10000},
        {13, 7, white_byte, 9, 5, lowering_byte, 1, 1, "0", 0, 0, "50%", 5000},
        {13, 7, white_byte, 9, 5, lowering_byte, 1, 1, "0", 0, 0, "50.01%", 5001},
        {13, 7, white_byte, 9, 5, lowering_byte, 1, 1, "0", 0, 0, "0.01%", 1},
        {13, 7, white_byte, 9, 5, lowering_byte, 1, 1, "0", 0, 0, "99.99%", 9999},
        {13, 7, white_byte, 9, 5, lowering_byte, 1, 1, "0", 0, 0, "0%", 0},
        // 3000 bytes a row: the buffer's boundaries at 64 KiB, 128 KiB and 192 KiB fall in rows
        // 21, 43 and 65, within a pixel; the logo covers columns 600 to 999 of rows 30 to 69 (or
        // 300 to 699 from row 2 on), and at the top columns 400 to 999 of rows 60 to 99, the rows
        // below them copied unchanged.
        {1000, 100, photo_byte, 400, 40, logo_byte, 2, 1, "0", 0, 0, "100%", 10000},
        {1000, 100, photo_byte, 600, 40, logo_byte, 2, 2, "0", 0, 0, "100%", 10000},
        {1000, 100, photo_byte, 400, 40, logo_byte, 2, 1, "0", 0, 0, "40%", 4000},
        {1000, 100, photo_byte, 400, 70, logo_byte, 1, 0, "2.5%", 0, 250, "100%", 10000},
    };
    int case_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(++case_number) + ": " + std::to_string(c.width) +
                     " x " + std::to_string(c.height) + ", logo " +
                     std::to_string(c.logo_width) + " x " + std::to_string(c.logo_height) +
                     " at " + kPositions[3 * c.vertical + c.horizontal].name + ", margin " +
                     c.margin + ", opacity " + c.opacity);
        const Picture photo{c.width, c.height, make_picture(c.width, c.height, c.photo)};
        const Picture logo{c.logo_width, c.logo_height,
                           make_picture(c.logo_width, c.logo_height, c.logo)};
        put("photo.bmp", photo.file);
        put("copy.bmp", photo.file);
        put("logo.bmp", logo.file);
        const std::vector<std::string> knobs = {
            "--corner", kPositions[3 * c.vertical + c.horizontal].name, "--margin", c.margin,
            "--opacity", c.opacity};
        const long m = c.pixels + std::min(c.width, c.height) * c.share / 10000;
        const Expected e = expect(photo, logo, c.horizontal, c.vertical, m, c.hundredths);

        std::vector<std::string> args = {"--logo", "logo.bmp"};
        args.insert(args.end(), knobs.begin(), knobs.end());
        args.insert(args.end(), {"--", "photo.bmp"});
        const ToolRun report = check(args);
        ASSERT_EQ(report.exit_status, 0) << report.err;
        const std::vector<std::string> lines = photo_lines(report.out, "photo.bmp");
        const std::string at = line_starting(lines, "  logo at ");
        const Box box = box_in(at);
        const long said = e.on_picture ? changed_in(line_starting(lines, "  lit: ")) : 0;
        if (e.on_picture) {
            EXPECT_EQ(box.x0, e.box.x0) << at;
            EXPECT_EQ(box.x1, e.box.x1) << at;
            EXPECT_EQ(box.y0, e.box.y0) << at;
            EXPECT_EQ(box.y1, e.box.y1) << at;
        } else {
            EXPECT_NE(at.find("no pixel of it lies on the picture"), std::string::npos) << at;
        }
        EXPECT_EQ(said, e.changed) << report.out;

        for (const bool pair : {false, true}) {
            SCOPED_TRACE(pair ? "with a copy" : "alone");
            std::filesystem::remove_all(path("out"));
            std::vector<std::string> batch_args = knobs;
            batch_args.insert(batch_args.end(), {"-s", "logo.bmp", "-o", "out", "photo.bmp"});
            if (pair) batch_args.push_back("copy.bmp");
            ToolRun run{-1, "", ""};
            ASSERT_EQ(run_built("tavlok-batch", batch_args, folder_, &run), 0);
            ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
            const Picture result{c.width, c.height, get("out/photo.bmp")};
            ASSERT_EQ(result.file.size(), photo.file.size());
            // The photo with the batch's pixels inside the box: outside it nothing may differ,
            // header and filler included.
            Bytes inside = photo.file;
            long changed = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const bool differs = std::memcmp(result.at(x, y), photo.at(x, y), 3) != 0;
                    changed += differs;
                    const bool in_box = e.on_picture && x >= box.x0 && x <= box.x1 &&
                                        y >= box.y0 && y <= box.y1;
                    if (in_box) {
                        const std::ptrdiff_t at_byte = result.at(x, y) - result.file.data();
                        std::memcpy(inside.data() + at_byte, result.at(x, y), 3);
                    }
                }
            }
            EXPECT_EQ(changed, said);
            EXPECT_TRUE(inside == result.file) << "a byte outside the report's box changed";
        }
    }
}

// With a size relative to the photo: the laid size (rounded half up, the other side in the
// logo's proportion) and its box are said, and the count is left to tavlok-batch.
TEST_F(LogoCheck, ResampledLogoGivesItsSizeAndBoxButNoCount) {
    const struct {
        std::vector<std::string> knobs;
        std::string laid;  // "W x H"
        Box box;           // on p0.bmp, 23 x 17
    } cases[] = {
        // 23 * 50% = 11.5 -> 12; 5 * 12 / 7 = 8.57 -> 9
        {{"--logo-width", "50%"}, "12 x 9", Box{0, 11, 0, 8}},
        // 17 * 33.33% = 5.67 -> 6; 7 * 6 / 5 = 8.4 -> 8; at the right, 2 pixels in
        {{"--logo-height", "33.33%", "--corner", "bottom-right", "--margin", "2"}, "8 x 6",
         Box{13, 20, 2, 7}},
        // 23 * 100% = 23; 5 * 23 / 7 = 16.4 -> 16; centred: floor(1 / 2) = 0
        {{"--logo-width", "100%", "--corner", "center"}, "23 x 16", Box{0, 22, 0, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laid);
        std::vector<std::string> args = {"--logo", "small.bmp"};
        args.insert(args.end(), c.knobs.begin(), c.knobs.end());
        args.push_back("p0.bmp");
        const ToolRun run = check(args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::vector<std::string> lines = photo_lines(run.out, "p0.bmp");
        const std::string at = line_starting(lines, "  logo laid at " + c.laid + " ");
        ASSERT_NE(at, "") << run.out;
        const Box box = box_in(at);
        EXPECT_EQ(box.x0, c.box.x0) << at;
        EXPECT_EQ(box.x1, c.box.x1) << at;
        EXPECT_EQ(box.y0, c.box.y0) << at;
        EXPECT_EQ(box.y1, c.box.y1) << at;
        const std::string lit = line_starting(lines, "  lit: ");
        EXPECT_EQ(changed_in(lit), -1) << lit;
        EXPECT_NE(lit.find("tavlok-batch --preview"), std::string::npos) << lit;
    }
}

// A photo or a logo that tavlok would not overlay gets the report tavlok-check gives it alone
// (the fix for its role), and no placement; the status says so.
TEST_F(LogoCheck, FilesTavlokRefusesKeepTheirReports) {
    put("bad.bmp", make_file(500, 10, 10, 500));
    const ToolRun alone = check({"--", "bad.bmp"});
    ASSERT_EQ(alone.exit_status, 1);
    ASSERT_NE(alone.out, "");
    const ToolRun good = check({"p0.bmp"});

    ToolRun run = check({"--logo", "small.bmp", "--corner", "top", "--", "bad.bmp", "p0.bmp"});
    EXPECT_EQ(run.exit_status, 1);
    const std::vector<std::string> bad_lines = photo_lines(run.out, "bad.bmp");
    EXPECT_EQ(bad_lines, console_lines(alone.out));
    EXPECT_NE(line_starting(photo_lines(run.out, "p0.bmp"), "  logo at top, "), "") << run.out;

    // The logo's fix is the one for a secondary image: transparency flattened onto black.
    run = check({"--logo", "bad.bmp", "--corner", "top", "--", "p0.bmp"});
    EXPECT_EQ(run.exit_status, 1);
    const std::vector<std::string> alone_lines = console_lines(alone.out);
    EXPECT_EQ(console_lines(run.out), (std::vector<std::string>{
        alone_lines[0], "  fix: convert bad.bmp -background black -alpha remove -type TrueColor "
        "BMP3:bad-24bit.bmp   or: bmptopnm bad.bmp | ppmtobmp -bpp 24 > bad-24bit.bmp",
        console_lines(good.out)[0]}));

    run = check({"-q", "--logo", "small.bmp", "--", "p0.bmp", "bad.bmp"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, alone.out);
}

TEST_F(LogoCheck, BadKnobsAreRefused) {
    const std::string usage = "Usage: tavlok-check [-q] --logo LOGO [KNOB...] [--] PHOTO...\n"
                              "Try tavlok-check --help.\n";
    const std::string corner = "--corner takes bottom-left, bottom, bottom-right, left, center, "
                               "right, top-left, top or top-right, not ";
    const std::string margin = "--margin takes whole pixels (0 to 1000000) or a percentage of "
                               "the shorter side (0% to 50%, two decimals at most), not ";
    const std::string opacity = "--opacity takes a percentage from 0% to 100% (two decimals at "
                                "most), not ";
    const std::string size = " takes a percentage above 0% up to 100% (two decimals at most), "
                             "not ";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--corner", "middle"}, corner + "'middle'"},
        {{"--corner=Top"}, corner + "'Top'"},
        {{"--margin", "51%"}, margin + "'51%'"},
        {{"--margin", "-1"}, margin + "'-1'"},
        {{"--margin=1000001"}, margin + "'1000001'"},
        {{"--opacity", "50"}, opacity + "'50'"},
        {{"--opacity", "100.01%"}, opacity + "'100.01%'"},
        {{"--opacity", "1.005%"}, opacity + "'1.005%'"},
        {{"--opacity", "5\x1b%"}, opacity + "'5\\x1B%'"},
        {{"--logo-width", "0%"}, "--logo-width" + size + "'0%'"},
        {{"--logo-height", "101%"}, "--logo-height" + size + "'101%'"},
        {{"--logo-width", "10%", "--logo-height", "10%"},
         "--logo-width and --logo-height: give one of the two"},
        {{"--opacity"}, "option --opacity needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--logo", "small.bmp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.message.find("needs a value") == std::string::npos) args.push_back("p0.bmp");
        const ToolRun run = check(args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, console_bytes("tavlok-check: " + c.message + "\n" + usage));
    }
    // A knob without a logo, and a logo without a photo.
    ToolRun run = check({"--corner", "top", "p0.bmp"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, console_bytes("tavlok-check: --corner is a knob of --logo LOGO, which is "
                                     "not given\n" + usage));
    run = check({"--logo", "small.bmp"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, console_bytes("tavlok-check: no photo given\n" + usage));
}

}  // namespace
