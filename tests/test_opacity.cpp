// The blend at an opacity: the ends are the photo and the blend, and every share in between is
// the step rounded half up, computed here in exact fractions apart from the table's own code.
#include <gtest/gtest.h>

#include <vector>

#include "overlay/opacity.h"
#include "overlay/overlay.h"

namespace {

TEST(Opacity, EveryPairAtTheSharesThatMatter) {
    std::vector<unsigned char> table(65536);
    for (int hundredths : {0, 1, 100, 4999, 5000, 5001, 9900, 9999, 10000}) {
        make_opacity_table(hundredths, table.data());
        for (int b = 0; b < 256; ++b) {
            for (int a = 0; a < 256; ++a) {
                const int t = blend_channel(static_cast<unsigned char>(a),
                                            static_cast<unsigned char>(b));
                // a + d * h / 10000 + 1/2 as 20000ths, its floor found by counting down.
                const long long twice = 20000LL * a + 2LL * (t - a) * hundredths + 10000;
                long long r = twice / 20000;
                while (r * 20000 > twice) --r;
                ASSERT_EQ(table[static_cast<std::size_t>(b * 256 + a)], r)
                    << "a " << a << " b " << b << " at " << hundredths;
            }
        }
        EXPECT_EQ(table[0 * 256 + 77], 77) << "a black logo byte keeps the photo's";
    }
    make_opacity_table(10000, table.data());
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(table[static_cast<std::size_t>(i)],
                  blend_channel(static_cast<unsigned char>(i % 256),
                                static_cast<unsigned char>(i / 256)));
    }
    make_opacity_table(5000, table.data());
    EXPECT_EQ(table[255 * 256 + 0], 128);  // half of 0 -> 255, rounded up
    EXPECT_EQ(table[4 * 256 + 255], 255);  // half of the lowered 255 -> 254 stays 255
    make_opacity_table(0, table.data());
    EXPECT_EQ(table[255 * 256 + 0], 0);
}

}  // namespace
