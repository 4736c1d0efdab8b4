// The transparent blend as a 256 x 256 table of result bytes, built at compile time.
//
// The rule is r = a + (255 - a) * (b / 255)^2, truncated. Evaluated step by step in binary
// floating point with a 64-bit significand (d = b/255, s = d*d, t = 1-s, u = a*t, v = b*d,
// r = v + u, each rounded to nearest), it gives floor(a + (255 - a) * b^2 / 255^2) for every pair
// but 45, where the exact value is a whole number and the evaluated r falls just below it. The
// table holds the exact integer floor with those 45 pairs lowered by one, so it reproduces the
// extended-precision bytes without any floating point.
#ifndef TAVLOK_OVERLAY_BLEND_TABLE_H
#define TAVLOK_OVERLAY_BLEND_TABLE_H

namespace blend_detail {

struct Pair {
    int a;
    int b;
};

// Pairs whose extended-precision result is one below the exact whole number.
constexpr Pair kLoweredPairs[] = {
    {255, 4},   {255, 7},   {255, 9},   {255, 11},  {255, 25},  {255, 51},  {255, 54},
    {255, 58},  {255, 72},  {255, 75},  {255, 85},  {255, 92},  {255, 111}, {255, 124},
    {255, 125}, {255, 140}, {255, 141}, {255, 145}, {255, 146}, {255, 154}, {255, 169},
    {255, 171}, {255, 177}, {255, 185}, {255, 189}, {255, 193}, {255, 204}, {255, 227},
    {255, 232}, {255, 246}, {255, 248}, {255, 251}, {80, 51},   {105, 51},  {155, 204},
    {192, 85},  {201, 85},  {205, 204}, {210, 85},  {219, 85},  {228, 85},  {230, 51},
    {230, 204}, {237, 85},  {246, 85},
};

struct Table {
    unsigned char bytes[256 * 256];  // index b * 256 + a
};

constexpr Table make_table() {
    Table t{};
    for (int b = 0; b < 256; ++b) {
        for (int a = 0; a < 256; ++a) {
            int exact_floor = (a * 65025 + (255 - a) * b * b) / 65025;
            t.bytes[b * 256 + a] = static_cast<unsigned char>(exact_floor);
        }
    }
    for (const Pair& p : kLoweredPairs) {
        t.bytes[p.b * 256 + p.a] = static_cast<unsigned char>(t.bytes[p.b * 256 + p.a] - 1);
    }
    return t;
}

inline constexpr Table kTable = make_table();

}  // namespace blend_detail

#endif
