// The blend against an independent evaluation of its six floating-point steps, and against the
// results the tool's documentation writes out.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "overlay/overlay.h"

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// long double arithmetic on x86 runs in the x87 unit, which rounds every result to the significand
// width that the precision-control field (bits 8 and 9) of its control word names. Linux starts a
// process at 64 bits; Windows starts it at 53, which mingw-w64's start-up code raises to 64 again
// unless the program is linked for 53 (CRT_fp8.o), and a new thread may start at 53 anew. At 53
// bits the steps below miss 63 pairs, so the reference sets 64 bits while it runs.
struct ExtendedPrecision {
    ExtendedPrecision() {
        __asm__ volatile("fnstcw %0" : "=m"(saved));
        unsigned short extended = static_cast<unsigned short>(saved | 0x0300);
        __asm__ volatile("fldcw %0" : : "m"(extended));
    }
    ~ExtendedPrecision() { __asm__ volatile("fldcw %0" : : "m"(saved)); }
    unsigned short saved = 0;
};
#else
struct ExtendedPrecision {};  // no x87 unit: long double is what LDBL_MANT_DIG says
#endif

// d = b/255, s = d*d, t = 1-s, u = a*t, v = b*d, r = v+u, each rounded to the 64-bit significand
// of the x87 extended format; volatile keeps every step a separate, stored operation.
int six_steps_extended(int a, int b) {
    volatile long double d = static_cast<long double>(b) / 255.0L;
    volatile long double s = d * d;
    volatile long double t = 1.0L - s;
    volatile long double u = static_cast<long double>(a) * t;
    volatile long double v = static_cast<long double>(b) * d;
    volatile long double r = v + u;
    long double clamped = r;
    if (clamped > 255.0L) clamped = 255.0L;
    if (clamped < 0.0L) clamped = 0.0L;
    return static_cast<int>(clamped);
}

TEST(Blend, EveryPairMatchesSixStepsInExtendedPrecision) {
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has a " << LDBL_MANT_DIG
                     << "-bit significand here, not the 64 bits the reference needs";
    }
    const ExtendedPrecision extended;
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            int expected = six_steps_extended(a, b);
            int got = blend_channel(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
            if (got != expected && ++mismatches <= 10) {
                ADD_FAILURE() << "a=" << a << " b=" << b << " got " << got << " expected "
                              << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct KnownPair {
    int a;
    int b;
    int result;
};

// Written-out results, including pairs where lesser precisions or fused operations differ.
const KnownPair kKnownPairs[] = {
    {0, 15, 0},     {0, 16, 1},     {0, 128, 64},   {255, 254, 255}, {254, 254, 254},
    {100, 128, 139}, {128, 64, 135}, {200, 100, 208}, {50, 200, 176}, {170, 170, 207},
    {81, 51, 87},   {80, 51, 86},   {75, 85, 95},   {255, 4, 254},  {255, 15, 255},
    {155, 204, 218}, {105, 51, 110}, {192, 85, 198}, {201, 85, 206}, {205, 204, 236},
    {210, 85, 214}, {219, 85, 222}, {228, 85, 230}, {230, 51, 230}, {230, 204, 245},
    {237, 85, 238}, {246, 85, 246},
};

TEST(Blend, WrittenOutResults) {
    for (const KnownPair& p : kKnownPairs) {
        SCOPED_TRACE(::testing::Message() << "a=" << p.a << " b=" << p.b);
        EXPECT_EQ(blend_channel(static_cast<unsigned char>(p.a), static_cast<unsigned char>(p.b)),
                  p.result);
    }
}

TEST(Blend, BlackKeepsMainWhiteGivesWhiteAndFullMainStaysFullButForListedB) {
    const int lowered_at_255[] = {4,   7,   9,   11,  25,  51,  54,  58,  72,  75,  85,
                                  92,  111, 124, 125, 140, 141, 145, 146, 154, 169, 171,
                                  177, 185, 189, 193, 204, 227, 232, 246, 248, 251};
    std::vector<int> expected_at_255(256, 255);
    for (int b : lowered_at_255) expected_at_255[static_cast<std::size_t>(b)] = 254;
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        auto byte = static_cast<unsigned char>(v);
        EXPECT_EQ(blend_channel(byte, 0), v);
        EXPECT_EQ(blend_channel(byte, 255), 255);
        EXPECT_EQ(blend_channel(255, byte), expected_at_255[static_cast<std::size_t>(v)]);
    }
}

TEST(Blend, SpanAgreesWithChannelForEveryPairAtEveryAlignment) {
    // All 65536 pairs laid out in one span, then the same span blended from odd offsets so that
    // any vector path meets every head and tail length.
    std::vector<unsigned char> main_bytes(65536 + 64);
    std::vector<unsigned char> second_bytes(65536 + 64);
    for (std::size_t i = 0; i < main_bytes.size(); ++i) {
        main_bytes[i] = static_cast<unsigned char>(i & 0xFF);
        second_bytes[i] = static_cast<unsigned char>((i >> 8) & 0xFF);
    }
    for (std::size_t start : {0u, 1u, 3u, 17u}) {
        for (std::size_t count : {65536u, 65536u - 5u, 1u, 31u, 33u, 63u}) {
            SCOPED_TRACE(::testing::Message() << "start=" << start << " count=" << count);
            std::vector<unsigned char> blended = main_bytes;
            blend_span(blended.data() + start, second_bytes.data() + start, count);
            for (std::size_t i = 0; i < blended.size(); ++i) {
                unsigned char want = main_bytes[i];
                if (i >= start && i < start + count) want = blend_channel(main_bytes[i], second_bytes[i]);
                if (blended[i] != want) {
                    ADD_FAILURE() << "first difference at byte " << i;
                    break;
                }
            }
        }
    }
}

}  // namespace
