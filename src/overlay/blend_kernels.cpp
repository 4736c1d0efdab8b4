#include "overlay/blend_kernels.h"

#include "overlay/blend_table.h"

#ifdef TAVLOK_BLEND_X86_64
#include <immintrin.h>
#if defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is written for C and spells its results _Bool, a word g++ takes and clang++ does
// not: it is bool here.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define TAVLOK_GLIBC_CPU_FEATURES 1
#endif
#endif
#endif
#ifdef TAVLOK_BLEND_NEON
#include <arm_neon.h>
#endif

namespace {

// A secondary byte 0 leaves every main byte as it is, so every kernel passes over black secondary
// bytes without reading or writing the main bytes: the main image's memory is not touched there at
// all, which in a whole run saves two of the blend's three bytes of memory traffic wherever the
// secondary image is black (the usual case for a logo or a caption).
constexpr bool black_keeps_main() {
    for (int a = 0; a < 256; ++a) {
        if (blend_detail::kTable.bytes[a] != a) return false;
    }
    return true;
}
constexpr bool kBlackKeepsMain = black_keeps_main();
static_assert(kBlackKeepsMain, "a black secondary byte changes some main byte");

}  // namespace

// Owns nothing: main_bytes is rewritten in place, second_bytes only read; the ranges are distinct.
// Black secondary bytes are passed over (kBlackKeepsMain).
void blend_span_with_table(unsigned char* main_bytes, const unsigned char* second_bytes,
                           std::size_t count, const unsigned char* table) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned b = second_bytes[i];
        if (b != 0) main_bytes[i] = table[b * 256 + main_bytes[i]];
    }
}

void blend_span_table(unsigned char* main_bytes, const unsigned char* second_bytes,
                      std::size_t count) {
    blend_span_with_table(main_bytes, second_bytes, count, blend_detail::kTable.bytes);
}

#if defined(TAVLOK_BLEND_X86_64) || defined(TAVLOK_BLEND_NEON)

// The vector kernels compute, for main byte a, secondary byte b and n = 255 - a,
//
//   a + floor(n * b * b / 65025)
//
// and then lower the pairs of blend_detail::kLoweredPairs by one, as the table does. All in 16-bit
// lanes:
// - t = n * b is at most 65025.
// - floor(n * b * b / 255) = floor(y / 65535) for y = t * (257 * b), and 257 * b is b in both
//   bytes of a lane. y is below 2^32; with H and L its high and low 16 bits, y = 65535 * H + (H + L)
//   and H + L < 2 * 65535, so floor(y / 65535) = H + 1 when H + L >= 65535 and H otherwise: a
//   saturating add of L and H that reaches 0xFFFF tells the two apart.
// - That quotient s is at most 65025, and floor(s / 255) is the high half of s * 0x8081 shifted
//   right by 7, exact for every 16-bit s. floor(floor(x / 255) / 255) = floor(x / 65025).
// The sum with a cannot pass 255, so the bytes are packed without loss and added without carry.
// The NEON kernel takes the same two steps with other instructions (see blend_core_neon).

namespace {

using blend_detail::kLoweredPairs;
using blend_detail::Pair;

// Where the vector kernels find the lowered pairs with a main byte below 255: each pair (a, b)
// sits in its own slot (a ^ (b + 3)) & 15; the byte pair in the lanes is lowered when the slot it
// hashes to holds exactly that pair. A free slot holds a pair that hashes to another slot, so
// nothing ever matches it. The pairs (255, b) are a bitmap over b, encoded for each kernel's
// lookups beside it (FullMainBitmap, FullMainBits).
struct LoweredSlots {
    unsigned char main[16];
    unsigned char second[16];
    bool distinct;
};

constexpr int lowered_slot(int a, int b) { return (a ^ (b + 3)) & 15; }

constexpr LoweredSlots make_lowered_slots() {
    LoweredSlots t{};
    for (int s = 0; s < 16; ++s) {
        t.main[s] = static_cast<unsigned char>(s ^ 1 ^ 3);  // hashes to slot s ^ 1
    }
    bool used[16] = {};
    t.distinct = true;
    for (const Pair& p : kLoweredPairs) {
        if (p.a == 255) continue;
        int s = lowered_slot(p.a, p.b);
        if (used[s]) t.distinct = false;
        used[s] = true;
        t.main[s] = static_cast<unsigned char>(p.a);
        t.second[s] = static_cast<unsigned char>(p.b);
    }
    return t;
}

constexpr LoweredSlots kLoweredSlots = make_lowered_slots();
static_assert(kLoweredSlots.distinct, "two lowered pairs share a slot: choose another hash");

}  // namespace

#endif  // TAVLOK_BLEND_X86_64 || TAVLOK_BLEND_NEON

#ifdef TAVLOK_BLEND_X86_64

namespace {

// 1 << (i & 7) for i = 0..15.
alignas(16) constexpr unsigned char kBitOf[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                  1, 2, 4, 8, 16, 32, 64, 128};

// The 32 lowered pairs (255, b) for the AVX2 kernel, as a bitmap over b: bit (b >> 4) & 7 of
// low[b & 15] for b < 128, of high[b & 15] for the others, so that a byte shuffle indexed by b
// itself (or b ^ 0x80) fetches the right entry and zeroes the other half's.
struct FullMainBitmap {
    unsigned char low[16];
    unsigned char high[16];
};

constexpr FullMainBitmap make_full_main_bitmap() {
    FullMainBitmap t{};
    for (const Pair& p : kLoweredPairs) {
        if (p.a != 255) continue;
        unsigned char* row = p.b < 128 ? t.low : t.high;
        row[p.b & 15] = static_cast<unsigned char>(row[p.b & 15] | 1 << ((p.b >> 4) & 7));
    }
    return t;
}

constexpr FullMainBitmap kFullMainBitmap = make_full_main_bitmap();

// The secondary bytes of the lowered pairs with a main byte below 255, for the SSE2 kernel's
// test; complete when there are exactly three.
struct PatchSeconds {
    unsigned char bytes[3];
    bool complete;
};

constexpr PatchSeconds make_patch_seconds() {
    PatchSeconds t{};
    int count = 0;
    t.complete = true;
    for (const Pair& p : kLoweredPairs) {
        if (p.a == 255) continue;
        bool known = false;
        for (int i = 0; i < count; ++i) known = known || t.bytes[i] == p.b;
        if (known) continue;
        if (count == 3) {
            t.complete = false;
            continue;
        }
        t.bytes[count++] = static_cast<unsigned char>(p.b);
    }
    t.complete = t.complete && count == 3;
    return t;
}

constexpr PatchSeconds kPatchSeconds = make_patch_seconds();
static_assert(kPatchSeconds.complete,
              "the pairs below 255 no longer have exactly three secondary bytes");

__m128i blend_core_sse2(__m128i a, __m128i b) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i n = _mm_xor_si128(a, ones);
    const __m128i t_lo = _mm_mullo_epi16(_mm_unpacklo_epi8(n, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i t_hi = _mm_mullo_epi16(_mm_unpackhi_epi8(n, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i b257_lo = _mm_unpacklo_epi8(b, b);
    const __m128i b257_hi = _mm_unpackhi_epi8(b, b);
    const __m128i h_lo = _mm_mulhi_epu16(t_lo, b257_lo);
    const __m128i h_hi = _mm_mulhi_epu16(t_hi, b257_hi);
    const __m128i l_lo = _mm_mullo_epi16(t_lo, b257_lo);
    const __m128i l_hi = _mm_mullo_epi16(t_hi, b257_hi);
    // Subtracting the all-ones mask adds the carry.
    const __m128i s_lo = _mm_sub_epi16(h_lo, _mm_cmpeq_epi16(_mm_adds_epu16(l_lo, h_lo), ones));
    const __m128i s_hi = _mm_sub_epi16(h_hi, _mm_cmpeq_epi16(_mm_adds_epu16(l_hi, h_hi), ones));
    const __m128i by_255 = _mm_set1_epi16(static_cast<short>(0x8081));
    const __m128i q_lo = _mm_srli_epi16(_mm_mulhi_epu16(s_lo, by_255), 7);
    const __m128i q_hi = _mm_srli_epi16(_mm_mulhi_epu16(s_hi, by_255), 7);
    return _mm_add_epi8(_mm_packus_epi16(q_lo, q_hi), a);
}

}  // namespace

// SSE2 has no byte shuffle to look the lowered pairs up with, so each block of 16 bytes in which
// some main byte is 255 or some secondary byte is one of the three that other lowered pairs have
// takes those bytes from the table instead. That keeps every byte exact; in large white areas of
// the main image it runs at about the table kernel's speed. Blocks of black secondary bytes are
// passed over (kBlackKeepsMain).
void blend_span_sse2(unsigned char* main_bytes, const unsigned char* second_bytes,
                     std::size_t count) {
    const unsigned char* table = blend_detail::kTable.bytes;
    const __m128i full = _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i b0 = _mm_set1_epi8(static_cast<char>(kPatchSeconds.bytes[0]));
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(kPatchSeconds.bytes[1]));
    const __m128i b2 = _mm_set1_epi8(static_cast<char>(kPatchSeconds.bytes[2]));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        unsigned char* m = main_bytes + i;
        const unsigned char* s = second_bytes + i;
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)) == 0xFFFF) continue;  // see kBlackKeepsMain
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
        const __m128i blended = blend_core_sse2(a, b);
        const __m128i suspects =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, full), _mm_cmpeq_epi8(b, b0)),
                         _mm_or_si128(_mm_cmpeq_epi8(b, b1), _mm_cmpeq_epi8(b, b2)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(suspects));
        // Look the suspects up while m still holds the main bytes, then store the rest.
        unsigned char fixed[16];
        for (unsigned bits = mask; bits != 0; bits &= bits - 1) {
            unsigned k = static_cast<unsigned>(__builtin_ctz(bits));
            fixed[k] = table[s[k] * 256 + m[k]];
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m), blended);
        for (unsigned bits = mask; bits != 0; bits &= bits - 1) {
            unsigned k = static_cast<unsigned>(__builtin_ctz(bits));
            m[k] = fixed[k];
        }
    }
    blend_span_table(main_bytes + i, second_bytes + i, count - i);
}

#define TAVLOK_AVX2 __attribute__((target("avx2")))

namespace {

TAVLOK_AVX2 __m256i broadcast_table(const unsigned char* sixteen_bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen_bytes)));
}

TAVLOK_AVX2 __m256i blend_core_avx2(__m256i a, __m256i b) {
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i n = _mm256_xor_si256(a, ones);
    // The unpacks work within each 128-bit half, and the pack at the end undoes them the same way.
    const __m256i t_lo =
        _mm256_mullo_epi16(_mm256_unpacklo_epi8(n, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i t_hi =
        _mm256_mullo_epi16(_mm256_unpackhi_epi8(n, zero), _mm256_unpackhi_epi8(b, zero));
    const __m256i b257_lo = _mm256_unpacklo_epi8(b, b);
    const __m256i b257_hi = _mm256_unpackhi_epi8(b, b);
    const __m256i h_lo = _mm256_mulhi_epu16(t_lo, b257_lo);
    const __m256i h_hi = _mm256_mulhi_epu16(t_hi, b257_hi);
    const __m256i carry_lo =
        _mm256_cmpeq_epi16(_mm256_adds_epu16(_mm256_mullo_epi16(t_lo, b257_lo), h_lo), ones);
    const __m256i carry_hi =
        _mm256_cmpeq_epi16(_mm256_adds_epu16(_mm256_mullo_epi16(t_hi, b257_hi), h_hi), ones);
    const __m256i by_255 = _mm256_set1_epi16(static_cast<short>(0x8081));
    const __m256i q_lo =
        _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_sub_epi16(h_lo, carry_lo), by_255), 7);
    const __m256i q_hi =
        _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_sub_epi16(h_hi, carry_hi), by_255), 7);
    return _mm256_add_epi8(_mm256_packus_epi16(q_lo, q_hi), a);
}

}  // namespace

// Owns nothing; the ranges are distinct. The lowered pairs are found with byte shuffles (see
// LoweredSlots and FullMainBitmap) and every lane holding one gets the all-ones mask added, that is one taken
// away. Blocks of black secondary bytes are passed over (kBlackKeepsMain). The last count % 32
// bytes go to the SSE2 kernel.
TAVLOK_AVX2 void blend_span_avx2(unsigned char* main_bytes, const unsigned char* second_bytes,
                                 std::size_t count) {
    const __m256i full = _mm256_set1_epi8(-1);
    const __m256i top_bit = _mm256_set1_epi8(-128);
    const __m256i low_three = _mm256_set1_epi8(7);
    const __m256i low_four = _mm256_set1_epi8(15);
    const __m256i hash_offset = _mm256_set1_epi8(3);
    const __m256i full_main_low = broadcast_table(kFullMainBitmap.low);
    const __m256i full_main_high = broadcast_table(kFullMainBitmap.high);
    const __m256i bit_of = broadcast_table(kBitOf);
    const __m256i slot_main = broadcast_table(kLoweredSlots.main);
    const __m256i slot_second = broadcast_table(kLoweredSlots.second);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i* m = reinterpret_cast<__m256i*>(main_bytes + i);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second_bytes + i));
        if (_mm256_testz_si256(b, b)) continue;  // see kBlackKeepsMain
        const __m256i a = _mm256_loadu_si256(m);
        // (255, b): the bitmap entry for b, then its bit (b >> 4) & 7.
        const __m256i entry = _mm256_or_si256(_mm256_shuffle_epi8(full_main_low, b),
                                              _mm256_shuffle_epi8(full_main_high,
                                                                  _mm256_xor_si256(b, top_bit)));
        const __m256i bit =
            _mm256_shuffle_epi8(bit_of, _mm256_and_si256(_mm256_srli_epi16(b, 4), low_three));
        const __m256i lowered_full =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(entry, bit), bit),
                             _mm256_cmpeq_epi8(a, full));
        // (a, b) with a below 255: the slot the pair hashes to holds exactly this pair.
        const __m256i slot = _mm256_and_si256(
            _mm256_xor_si256(a, _mm256_add_epi8(b, hash_offset)), low_four);
        const __m256i lowered_slot_pair =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(slot_main, slot), a),
                             _mm256_cmpeq_epi8(_mm256_shuffle_epi8(slot_second, slot), b));
        const __m256i lowered = _mm256_or_si256(lowered_full, lowered_slot_pair);
        _mm256_storeu_si256(m, _mm256_add_epi8(blend_core_avx2(a, b), lowered));
    }
    blend_span_sse2(main_bytes + i, second_bytes + i, count - i);
}

#endif  // TAVLOK_BLEND_X86_64

#ifdef TAVLOK_BLEND_NEON

namespace {

// The 32 lowered pairs (255, b) for the NEON kernel, as a plain bitmap over b: bit b & 7 of
// bits[b >> 3], since its table lookups take 32 bytes at once and yield 0 for an index past the
// table.
struct FullMainBits {
    unsigned char bits[32];
};

constexpr FullMainBits make_full_main_bits() {
    FullMainBits t{};
    for (const Pair& p : kLoweredPairs) {
        if (p.a != 255) continue;
        t.bits[p.b >> 3] = static_cast<unsigned char>(t.bits[p.b >> 3] | 1 << (p.b & 7));
    }
    return t;
}

constexpr FullMainBits kFullMainBits = make_full_main_bits();

// floor(y / 65535) for each 32-bit lane y of y_low (lanes 0 to 3) and y_high (4 to 7), narrowed to
// 16 bits. With H = y >> 16, y + H + 1 = 65536 * H + (H + L + 1), L the low 16 bits, and
// H + L + 1 reaches 65536 exactly when floor(y / 65535) = H + 1; so the quotient is the high half
// of (y + H) + 1, and y + H + 1 stays below 2^32 for every y = t * (257 * b) of the blend.
uint16x8_t quotient_by_65535(uint32x4_t y_low, uint32x4_t y_high) {
    const uint32x4_t one = vdupq_n_u32(1);
    return vaddhn_high_u32(vaddhn_u32(vsraq_n_u32(y_low, y_low, 16), one),
                           vsraq_n_u32(y_high, y_high, 16), one);
}

// floor(s / 255) for each 16-bit lane s of s_low (bytes 0 to 7) and s_high (8 to 15), narrowed to
// bytes: the high byte of s + (s >> 8) + 1, exact for every s below 65535.
uint8x16_t quotient_by_255(uint16x8_t s_low, uint16x8_t s_high) {
    const uint16x8_t one = vdupq_n_u16(1);
    return vaddhn_high_u16(vaddhn_u16(vsraq_n_u16(s_low, s_low, 8), one),
                           vsraq_n_u16(s_high, s_high, 8), one);
}

// a + floor(n * b * b / 65025) for n = 255 - a, as in the x86 kernels: t = n * b in 16 bits,
// s = floor(t * (257 * b) / 65535) = floor(n * b * b / 255) from 32-bit products, then s / 255.
uint8x16_t blend_core_neon(uint8x16_t a, uint8x16_t b) {
    const uint8x16_t n = vmvnq_u8(a);
    const uint16x8_t t_low = vmull_u8(vget_low_u8(n), vget_low_u8(b));
    const uint16x8_t t_high = vmull_high_u8(n, b);
    // b in both bytes of a 16-bit lane is 257 * b, whatever the byte order.
    const uint16x8_t b257_low = vreinterpretq_u16_u8(vzip1q_u8(b, b));
    const uint16x8_t b257_high = vreinterpretq_u16_u8(vzip2q_u8(b, b));
    const uint16x8_t s_low =
        quotient_by_65535(vmull_u16(vget_low_u16(t_low), vget_low_u16(b257_low)),
                          vmull_high_u16(t_low, b257_low));
    const uint16x8_t s_high =
        quotient_by_65535(vmull_u16(vget_low_u16(t_high), vget_low_u16(b257_high)),
                          vmull_high_u16(t_high, b257_high));
    return vaddq_u8(quotient_by_255(s_low, s_high), a);
}

}  // namespace

// Owns nothing; the ranges are distinct. The lowered pairs are found with table lookups (see
// LoweredSlots and FullMainBits) and every lane holding one gets the all-ones mask added, that is one taken
// away. Blocks of 16 black secondary bytes are passed over (kBlackKeepsMain). The last
// count % 16 bytes go to the table kernel.
void blend_span_neon(unsigned char* main_bytes, const unsigned char* second_bytes,
                     std::size_t count) {
    const uint8x16_t full = vdupq_n_u8(255);
    const uint8x16_t low_three = vdupq_n_u8(7);
    const uint8x16_t low_four = vdupq_n_u8(15);
    const uint8x16_t hash_offset = vdupq_n_u8(3);
    const uint8x16_t one = vdupq_n_u8(1);
    const uint8x16x2_t full_main_bits = {{vld1q_u8(kFullMainBits.bits),
                                          vld1q_u8(kFullMainBits.bits + 16)}};
    const uint8x16_t slot_main = vld1q_u8(kLoweredSlots.main);
    const uint8x16_t slot_second = vld1q_u8(kLoweredSlots.second);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t b = vld1q_u8(second_bytes + i);
        if (vmaxvq_u8(b) == 0) continue;  // see kBlackKeepsMain
        const uint8x16_t a = vld1q_u8(main_bytes + i);
        // (255, b): bit b & 7 of the bitmap byte b >> 3.
        const uint8x16_t entry = vqtbl2q_u8(full_main_bits, vshrq_n_u8(b, 3));
        const uint8x16_t bit = vshlq_u8(one, vreinterpretq_s8_u8(vandq_u8(b, low_three)));
        const uint8x16_t lowered_full = vandq_u8(vtstq_u8(entry, bit), vceqq_u8(a, full));
        // (a, b) with a below 255: the slot the pair hashes to holds exactly this pair.
        const uint8x16_t slot = vandq_u8(veorq_u8(a, vaddq_u8(b, hash_offset)), low_four);
        const uint8x16_t lowered_slot_pair =
            vandq_u8(vceqq_u8(vqtbl1q_u8(slot_main, slot), a),
                     vceqq_u8(vqtbl1q_u8(slot_second, slot), b));
        const uint8x16_t lowered = vorrq_u8(lowered_full, lowered_slot_pair);
        vst1q_u8(main_bytes + i, vaddq_u8(blend_core_neon(a, b), lowered));
    }
    blend_span_table(main_bytes + i, second_bytes + i, count - i);
}

#endif  // TAVLOK_BLEND_NEON

#ifdef TAVLOK_BLEND_X86_64
namespace {

// Whether the processor and the system let AVX2 run. With glibc its loader has asked the
// processor already and this only reads its answer; the compiler's own test would ask again, at
// every start of the program, with a dozen cpuid instructions, each of which a virtual machine
// hands to its host.
bool avx2_usable() {
#ifdef TAVLOK_GLIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}

}  // namespace
#endif

int usable_blend_kernels(BlendKernel kernels[kMaxBlendKernels]) {
    int count = 0;
    kernels[count++] = BlendKernel{"table", blend_span_table};
#ifdef TAVLOK_BLEND_X86_64
    kernels[count++] = BlendKernel{"sse2", blend_span_sse2};
    if (avx2_usable()) kernels[count++] = BlendKernel{"avx2", blend_span_avx2};
#endif
#ifdef TAVLOK_BLEND_NEON
    kernels[count++] = BlendKernel{"neon", blend_span_neon};
#endif
    return count;
}

BlendKernel fastest_blend_kernel() {
    BlendKernel kernels[kMaxBlendKernels];
    return kernels[usable_blend_kernels(kernels) - 1];
}
