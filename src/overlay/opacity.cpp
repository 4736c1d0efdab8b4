/*
 * Scales the full blend's step for every byte pair into a table laid out for
 * blend_span_with_table.
 */
#include "overlay/opacity.h"

#include "overlay/blend_table.h"

namespace {

// n / 10000 rounded toward minus infinity (C++ division rounds toward zero).
std::int64_t floor_by_10000(std::int64_t n) { return n >= 0 ? n / 10000 : -((-n + 9999) / 10000); }

}  // namespace

void make_opacity_table(std::int32_t hundredths, unsigned char* table) {
    for (int b = 0; b < 256; ++b) {
        for (int a = 0; a < 256; ++a) {
            const std::int64_t d = blend_detail::kTable.bytes[b * 256 + a] - a;
            // With d = -1 at 10000 the sum is -5000: the floor gives -1, where plain division
            // would give 0 and miss the blend's byte.
            const std::int64_t r = a + floor_by_10000(d * hundredths + 5000);
            table[b * 256 + a] = static_cast<unsigned char>(r);
        }
    }
}
