// Where the logo lands: every position on odd picture sizes, margins in pixels and percent, logos
// larger than the picture; checked against the offset each position means, pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "overlay/placement.h"

namespace {

// The logo's first column (row) on one axis as the options describe it, in floating point:
// `where` 0 near edge plus margin, 1 centred (rounded down), 2 far edge less margin.
double expected_offset(int where, double picture, double logo, double margin) {
    // The margin pushes inward from either edge. Centring must use floor because the difference
    // can be negative: a 6-row logo on 5 rows gives -0.5, so the offset is -1, where integer
    // division would give 0.
    if (where == 0) return margin;
    if (where == 1) return std::floor((picture - logo) / 2.0);
    return picture - margin - logo;
}

// One picture and logo size with the margin as an option; margin_pixels is what that margin must
// come to in pixels.
struct Case {
    int width, height, logo_width, logo_height;
    LogoMargin margin;
    int margin_pixels;
};

// Works out for each picture pixel whether the shifted logo covers it, then demands that the
// returned spot says the same and maps the pixel to the same logo pixel.
TEST(Placement, EveryPositionCoversExactlyThePixelsOfTheShiftedLogo) {
    const Case cases[] = {
        {7, 5, 3, 2, {0, false}, 0},      {7, 5, 3, 2, {1, false}, 1},
        {7, 5, 9, 6, {0, false}, 0},      {7, 5, 9, 2, {2, false}, 2},
        {101, 33, 20, 9, {1000, true}, 3}, {33, 101, 20, 9, {1250, true}, 4},
        {5, 5, 2, 2, {4, false}, 4},      {5, 5, 2, 2, {5, false}, 5},
        {6, 4, 3, 3, {0, false}, 0},      {1, 1, 1, 1, {0, false}, 0},
    };
    for (const Case& c : cases) {
        // A percentage is in hundredths, is taken of the shorter side and drops the fraction: 1000
        // on 101x33 is 10% of 33, so 3.3 becomes 3. The swapped 33x101 case shows that either side
        // may be the shorter.
        ASSERT_EQ(margin_pixels(c.margin, c.width, c.height), c.margin_pixels);
        for (int corner = 0; corner < kCornerCount; ++corner) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " logo "
                                            << c.logo_width << "x" << c.logo_height << " at "
                                            << corner_name(static_cast<LogoCorner>(corner)));
            const LogoSpot spot = place_logo_spot(c.width, c.height, c.logo_width, c.logo_height,
                                                  static_cast<LogoCorner>(corner), c.margin);
            // The corner values run row by row in threes, so the remainder selects the column and
            // the quotient the row. Reordering the enum would break this.
            const double ox = expected_offset(corner % 3, c.width, c.logo_width,
                                              corner % 3 == 1 ? 0 : c.margin_pixels);
            const double oy = expected_offset(corner / 3, c.height, c.logo_height,
                                              corner / 3 == 1 ? 0 : c.margin_pixels);
            int covered = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const double i = x - ox, j = y - oy;
                    const bool under = i >= 0 && j >= 0 && i < c.logo_width && j < c.logo_height;
                    const bool in_spot = x >= spot.x && x < spot.x + spot.columns &&
                                         y >= spot.y && y < spot.y + spot.rows;
                    ASSERT_EQ(under, in_spot) << "pixel " << x << "," << y;
                    if (!under) continue;
                    ++covered;
                    // A logo that starts left of the picture is entered part way: 9 columns
                    // centred on 7 give ox = -1, so picture column 0 must show logo column 1.
                    EXPECT_EQ(spot.logo_x + (x - spot.x), i);
                    EXPECT_EQ(spot.logo_y + (y - spot.y), j);
                }
            }
            // A margin of 5 on a 5x5 picture pushes the logo wholly outside. The pixel loop would
            // also accept a non-empty spot beyond the edges, so emptiness is checked here.
            if (covered == 0) EXPECT_EQ(spot.columns * spot.rows, 0);
        }
    }
}

// The second side follows from the already rounded first one: 50% of 481 is 240.5, so 241, and 241
// * 3 is 723; the unrounded height would give 722.
TEST(Placement, ScaledSizeRoundsHalfUpAndKeepsTheLogosProportion) {
    struct Row {
        LogoScale scale;
        int width, height, logo_width, logo_height, new_width, new_height;
    };
    const Row rows[] = {
        {{kScaleNone, 0}, 640, 480, 30, 10, 30, 10},
        {{kScaleWidth, 2000}, 640, 480, 30, 10, 128, 43},    // 42.67 rounds up
        {{kScaleWidth, 2000}, 637, 480, 30, 10, 127, 42},    // 127.4, then 42.33
        {{kScaleWidth, 2500}, 2, 2, 30, 10, 1, 1},           // 0.5 rounds up to 1, 0.33 to 1
        {{kScaleWidth, 1}, 99, 99, 30, 10, 1, 1},            // never below one pixel
        {{kScaleHeight, 5000}, 640, 481, 30, 10, 723, 241},  // 240.5 rounds up
        {{kScaleWidth, 10000}, 6000, 4000, 600, 200, 6000, 2000},
    };
    for (const Row& r : rows) {
        std::int64_t w = 0, h = 0;
        scaled_logo_size(r.scale, r.width, r.height, r.logo_width, r.logo_height, &w, &h);
        EXPECT_EQ(w, r.new_width) << r.width << " " << r.scale.hundredths;
        EXPECT_EQ(h, r.new_height) << r.width << " " << r.scale.hundredths;
    }
}

TEST(Placement, OptionTexts) {
    for (int corner = 0; corner < kCornerCount; ++corner) {
        // Starts as a value that is no corner, so a parser that succeeds without storing anything
        // is caught.
        LogoCorner parsed = kCornerCount;
        ASSERT_TRUE(parse_corner(corner_name(static_cast<LogoCorner>(corner)), &parsed));
        EXPECT_EQ(parsed, corner);
    }
    LogoCorner unused = kCornerBottomLeft;
    for (const char* bad : {"", "Bottom-left", "bottom-left ", "centre", "middle", "top_left"}) {
        EXPECT_FALSE(parse_corner(bad, &unused)) << bad;
    }
    struct Percent {
        const char* text;
        bool ok;
        std::int32_t hundredths;
    };
    // Digits are needed on both sides of a point, with at most two decimals and one closing
    // percent sign; leading zeros are accepted.
    const Percent percents[] = {
        {"0%", true, 0},      {"12.5%", true, 1250}, {"12.25%", true, 1225},
        {"100%", true, 10000}, {"100.01%", false, 0}, {"12", false, 0},
        {"12.%", false, 0},   {".5%", false, 0},     {"1.255%", false, 0},
        {"-1%", false, 0},    {"1%%", false, 0},     {" 1%", false, 0},
        {"0099%", true, 9900}, {"9999999%", false, 0},
    };
    for (const Percent& p : percents) {
        std::int32_t h = -1;
        EXPECT_EQ(parse_percent(p.text, 10000, &h), p.ok) << p.text;
        if (p.ok) EXPECT_EQ(h, p.hundredths) << p.text;
    }
    // The same variable is reused, so the second parse must also switch the unit: "24" is 24
    // pixels, "2.5%" is 250 hundredths.
    LogoMargin m{0, false};
    EXPECT_TRUE(parse_margin("24", &m));
    EXPECT_EQ(m.amount, 24);
    EXPECT_FALSE(m.percent);
    EXPECT_TRUE(parse_margin("2.5%", &m));
    EXPECT_EQ(m.amount, 250);
    EXPECT_TRUE(m.percent);
    for (const char* bad : {"", "-3", "3px", "50.01%", "1000001", "1e3"}) {
        EXPECT_FALSE(parse_margin(bad, &m)) << bad;
    }
}

}  // namespace
