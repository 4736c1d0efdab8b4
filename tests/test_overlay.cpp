// The walk over the overlap: addressing with each image's own width and filler, what is left
// untouched, and the report for images that are not 24-bit.
#include <gtest/gtest.h>

#include <string>

#include "bmp_fixture.h"
#include "overlay/overlay.h"

namespace {

unsigned char secondary_byte(int x, int y, int k) {
    return static_cast<unsigned char>(200 - x * 29 - y * 13 - k * 5);
}

struct Geometry {
    int width;
    int height;
    int padding;
};

int overlay(Bytes* main_image, Geometry m, const Bytes& second, Geometry s, int main_bpp = 3,
            int second_bpp = 3) {
    return overlay_images(main_image->data(), m.width, m.height, main_bpp, m.padding,
                          second.data(), s.width, s.height, second_bpp, s.padding);
}

std::size_t at(Geometry g, int x, int y, int k) {
    return static_cast<std::size_t>(54 + y * (3 * g.width + g.padding) + 3 * x + k);
}

TEST(PixelOffset, AddressesRowsWithWidthAndFiller) {
    EXPECT_EQ(pixel_offset(0, 0, 5, 3, 1), 54);
    EXPECT_EQ(pixel_offset(0, 1, 5, 3, 1), 70);
    EXPECT_EQ(pixel_offset(2, 3, 4, 3, 0), 54 + 3 * (2 + 12));
    // The last row of the widest image that still fits a file below 2 GiB.
    EXPECT_EQ(pixel_offset(0, 10921, 65535, 3, 3), 2147156022);
}

// Every combination of widths and filler in the table: every overlapped byte is the blend of the
// two bytes at the same pixel, everything else in the main buffer stays as it was, and the
// secondary buffer is never written.
TEST(OverlayWalk, LinesUpImagesOfDifferentWidthsAndFiller) {
    const struct {
        Geometry main;
        Geometry second;
    } cases[] = {
        {{5, 3, 1}, {4, 4, 0}},  // the secondary narrower but taller
        {{4, 4, 0}, {5, 3, 1}},  // the secondary wider but shorter
        {{3, 2, 3}, {7, 5, 3}},  // the secondary larger both ways: every main pixel blended
        {{7, 5, 3}, {3, 2, 3}},  // the main larger: only the corner block
        {{1, 6, 1}, {2, 2, 2}},
        {{6, 1, 2}, {6, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "main " << c.main.width << "x" << c.main.height << "+"
                                          << c.main.padding << ", second " << c.second.width << "x"
                                          << c.second.height << "+" << c.second.padding);
        const Bytes original = make_bmp24(c.main.width, c.main.height, c.main.padding, pattern_byte);
        const Bytes second = make_bmp24(c.second.width, c.second.height, c.second.padding, secondary_byte);
        Bytes expected = original;
        for (int y = 0; y < c.main.height && y < c.second.height; ++y) {
            for (int x = 0; x < c.main.width && x < c.second.width; ++x) {
                for (int k = 0; k < 3; ++k) {
                    expected[at(c.main, x, y, k)] =
                        blend_channel(original[at(c.main, x, y, k)], second[at(c.second, x, y, k)]);
                }
            }
        }
        Bytes result = original;
        const Bytes second_before = second;
        EXPECT_EQ(overlay(&result, c.main, second, c.second), 0);
        EXPECT_EQ(first_difference(result, expected), -1);
        EXPECT_EQ(first_difference(second, second_before), -1);
    }
}

TEST(OverlayWalk, SameImageAsBothBlendsEachByteWithItself) {
    Geometry g{2, 1, 2};
    Bytes image = make_bmp24(2, 1, 2, [](int x, int, int) -> unsigned char { return x == 0 ? 170 : 255; });
    Bytes copy = image;
    overlay(&image, g, copy, g);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image[at(g, 0, 0, k)], 207);
        EXPECT_EQ(image[at(g, 1, 0, k)], 255);
    }
    EXPECT_EQ(image[60], 0xEE);
    EXPECT_EQ(image[61], 0xEE);
}

// Runs the overlay with stdout captured and returns what it printed.
std::string overlay_printing(Bytes* main_image, Geometry m, const Bytes& second, Geometry s,
                             int main_bpp, int second_bpp) {
    ::testing::internal::CaptureStdout();
    int status = overlay(main_image, m, second, s, main_bpp, second_bpp);
    std::fflush(stdout);
    EXPECT_EQ(status, 0);
    return ::testing::internal::GetCapturedStdout();
}

std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

TEST(OverlayWalk, NotTwentyFourBitReportedOncePerRowPerImageAndNothingChanges) {
    const std::string line = "Chyba: neni implementovano\n";
    const struct {
        int main_bpp;
        int second_bpp;
        Geometry main;
        Geometry second;
        int lines;
    } cases[] = {
        {1, 3, {4, 3, 0}, {4, 5, 0}, 3},  // 8-bit main: one line per overlapped row
        {3, 1, {4, 5, 0}, {4, 2, 0}, 2},  // 8-bit secondary
        {1, 1, {4, 4, 0}, {4, 4, 0}, 8},  // both: two lines per row
        {1, 3, {4, 3, 0}, {0, 3, 0}, 3},  // zero width: still one line per row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bpp " << c.main_bpp << "/" << c.second_bpp);
        Bytes main_image = make_bmp24(c.main.width, c.main.height, c.main.padding, pattern_byte);
        const Bytes original = main_image;
        Bytes second = make_bmp24(c.second.width, c.second.height, c.second.padding, secondary_byte);
        EXPECT_EQ(overlay_printing(&main_image, c.main, second, c.second, c.main_bpp, c.second_bpp),
                  repeated(line, c.lines));
        EXPECT_EQ(first_difference(main_image, original), -1);
    }
}

TEST(OverlayWalk, ZeroWidthChangesNothing) {
    Geometry wide{3, 2, 3};
    Geometry empty{0, 4, 1};
    Bytes main_image = make_bmp24(3, 2, 3, pattern_byte);
    const Bytes original = main_image;
    const Bytes second = make_bmp24(0, 4, 1, secondary_byte);
    EXPECT_EQ(overlay_printing(&main_image, wide, second, empty, 3, 3), "");
    EXPECT_EQ(first_difference(main_image, original), -1);
}

}  // namespace
