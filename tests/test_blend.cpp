// The blend against an independent evaluation of its six floating-point steps, and against the
// results the tool's documentation writes out; every blend kernel the processor can run against
// the table, on all pairs and on whole images.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "blend_reference.h"
#include "bmp_fixture.h"
#include "overlay/blend_kernels.h"
#include "overlay/overlay.h"

namespace {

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

// The kernels under test: each one this processor can run, and the one fastest_blend_kernel
// picks, which the blends call.
std::vector<BlendKernel> kernels_under_test() {
    BlendKernel usable[kMaxBlendKernels];
    int count = usable_blend_kernels(usable);
    std::vector<BlendKernel> kernels(usable, usable + count);
    kernels.push_back(BlendKernel{"fastest", fastest_blend_kernel().span});
    return kernels;
}

TEST(Blend, KernelsIncludeEveryVectorPathThisProcessorHas) {
    std::vector<std::string> names;
    for (const BlendKernel& k : kernels_under_test()) names.push_back(k.name);
    std::vector<std::string> expected = {"table"};
#ifdef TAVLOK_BLEND_X86_64
    expected.push_back("sse2");
    if (__builtin_cpu_supports("avx2")) expected.push_back("avx2");
#endif
#ifdef TAVLOK_BLEND_NEON
    expected.push_back("neon");
#endif
    expected.push_back("fastest");
    EXPECT_EQ(names, expected);
}

TEST(Blend, SpanAgreesWithChannelForEveryPairAtEveryAlignment) {
    // All 65536 pairs laid out in one span, then the same span blended from odd offsets so that
    // any vector path meets every head and tail length, and from every offset below 32 so that
    // each pair passes through every lane of a 32-byte vector.
    std::vector<unsigned char> main_bytes(65536 + 64);
    std::vector<unsigned char> second_bytes(65536 + 64);
    for (std::size_t i = 0; i < main_bytes.size(); ++i) {
        main_bytes[i] = static_cast<unsigned char>(i & 0xFF);
        second_bytes[i] = static_cast<unsigned char>((i >> 8) & 0xFF);
    }
    struct Span {
        std::size_t start;
        std::size_t count;
    };
    std::vector<Span> spans;
    for (std::size_t start : {0u, 1u, 3u, 17u}) {
        for (std::size_t count : {65536u - 5u, 1u, 31u, 33u, 63u}) spans.push_back({start, count});
    }
    for (std::size_t start = 0; start < 32; ++start) spans.push_back({start, 65536});
    for (const BlendKernel& kernel : kernels_under_test()) {
        for (const Span& span : spans) {
            SCOPED_TRACE(::testing::Message() << kernel.name << " start=" << span.start
                                              << " count=" << span.count);
            std::vector<unsigned char> blended = main_bytes;
            kernel.span(blended.data() + span.start, second_bytes.data() + span.start, span.count);
            for (std::size_t i = 0; i < blended.size(); ++i) {
                unsigned char want = main_bytes[i];
                if (i >= span.start && i < span.start + span.count) {
                    want = blend_channel(main_bytes[i], second_bytes[i]);
                }
                if (blended[i] != want) {
                    ADD_FAILURE() << "first difference at byte " << i << " (a=" << int{main_bytes[i]}
                                  << " b=" << int{second_bytes[i]} << ")";
                    break;
                }
            }
        }
    }
}

// Blocks of black secondary bytes are passed over; a block with one bright byte anywhere in it
// is not. (In the span above the secondary byte only changes every 256 bytes, mostly by one,
// which hardly ever tells a block passed over from a block blended.)
TEST(Blend, OneBrightSecondaryByteAmongBlackOnesIsBlendedAtEveryPosition) {
    const std::size_t count = 64;
    for (const BlendKernel& kernel : kernels_under_test()) {
        for (std::size_t bright = 0; bright < count; ++bright) {
            SCOPED_TRACE(::testing::Message() << kernel.name << " bright byte " << bright);
            std::vector<unsigned char> main_bytes(count, 100);
            std::vector<unsigned char> second_bytes(count, 0);
            second_bytes[bright] = 255;
            kernel.span(main_bytes.data(), second_bytes.data(), count);
            std::vector<unsigned char> expected(count, 100);
            expected[bright] = 255;
            EXPECT_EQ(main_bytes, expected);
        }
    }
}

// Pixel bytes with many 255s in the main image and many secondary bytes of the lowered pairs
// (51, 85, 204), the rest spread over all values.
unsigned mix(int x, int y, int k) {
    unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                 static_cast<unsigned>(k) * 83492791u;
    return (h ^ (h >> 13)) * 2654435761u >> 8;
}

unsigned char main_pixel_byte(int x, int y, int k) {
    unsigned h = mix(x, y, k);
    return static_cast<unsigned char>(h % 4 == 0 ? 255 : h >> 4);
}

unsigned char second_pixel_byte(int x, int y, int k) {
    const unsigned char special[] = {51, 85, 204};
    unsigned h = mix(x + 1000, y, k);
    return h % 3 == 0 ? special[(h >> 2) % 3] : static_cast<unsigned char>(h >> 4);
}

// Whole images of every row filler 0 to 3, with rows long enough for several vectors and a tail:
// each kernel's walk gives the table kernel's bytes, header and filler included.
TEST(Blend, EveryKernelGivesTheTableBytesOnImagesOfEveryRowFiller) {
    for (int padding = 0; padding < 4; ++padding) {
        const int main_width = 37 + padding * 11;
        const int second_width = 60 - padding * 13;
        const Bytes original = make_bmp24(main_width, 7, padding, main_pixel_byte);
        const Bytes second = make_bmp24(second_width, 6, 3 - padding, second_pixel_byte);
        Bytes expected = original;
        overlay_images_with_kernel(blend_span_table, expected.data(), main_width, 7, 3, padding,
                                   second.data(), second_width, 6, 3, 3 - padding);
        ASSERT_NE(first_difference(expected, original), -1);
        std::vector<BlendKernel> kernels = kernels_under_test();
        for (const BlendKernel& kernel : kernels) {
            SCOPED_TRACE(::testing::Message() << kernel.name << " filler " << padding);
            Bytes result = original;
            overlay_images_with_kernel(kernel.span, result.data(), main_width, 7, 3, padding,
                                       second.data(), second_width, 6, 3, 3 - padding);
            EXPECT_EQ(first_difference(result, expected), -1);
        }
        Bytes result = original;
        overlay_images(result.data(), main_width, 7, 3, padding, second.data(), second_width, 6, 3,
                       3 - padding);
        EXPECT_EQ(first_difference(result, expected), -1) << "overlay_images, filler " << padding;
    }
}

}  // namespace
