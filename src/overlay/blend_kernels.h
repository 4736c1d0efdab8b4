// The blend of whole spans of bytes, one kernel per instruction set; used by the overlay walk and,
// through this header, by the tests and the benchmark, which run every kernel the processor has.
//
// Every kernel leaves, for each index i below count, the byte blend_channel(main[i], second[i])
// in main[i], in place (where second[i] is 0 that is main[i] itself, and the kernels do not touch
// it); second is only read, and the two ranges must not overlap. The table kernel looks each byte
// up in the 256 x 256 table of blend_table.h and runs everywhere. On x86-64 the vector kernels
// compute the same bytes with the integer rule in 16-bit lanes, 16 (SSE2) or 32 (AVX2) bytes at a
// time; on little-endian AArch64, where Advanced SIMD is always there, the NEON kernel computes
// them 16 bytes at a time. None allocates or keeps state.
#ifndef TAVLOK_OVERLAY_BLEND_KERNELS_H
#define TAVLOK_OVERLAY_BLEND_KERNELS_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVLOK_BLEND_X86_64 1
#endif
// Big-endian AArch64 keeps the table kernel: the NEON kernel has only been run little-endian.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__AARCH64EL__) && \
    (defined(__GNUC__) || defined(__clang__))
#define TAVLOK_BLEND_NEON 1
#endif

using BlendSpanFunction = void (*)(unsigned char* main_bytes, const unsigned char* second_bytes,
                                   std::size_t count);

struct BlendKernel {
    const char* name;        // "table", "sse2", "avx2", "neon"
    BlendSpanFunction span;
};

// The portable kernel: one table lookup per byte.
void blend_span_table(unsigned char* main_bytes, const unsigned char* second_bytes,
                      std::size_t count);

// The same walk with another table of result bytes (256 x 256, photo byte a under logo byte b at
// b * 256 + a, such as opacity.h's), for a blend the vector kernels do not compute: main[i]
// becomes table[second[i] * 256 + main[i]] where second[i] is not 0. The table must leave every
// byte under a 0 as it is, as the blend's own does.
void blend_span_with_table(unsigned char* main_bytes, const unsigned char* second_bytes,
                           std::size_t count, const unsigned char* table);

#ifdef TAVLOK_BLEND_X86_64
// Every x86-64 processor has SSE2.
void blend_span_sse2(unsigned char* main_bytes, const unsigned char* second_bytes,
                     std::size_t count);
// Only for a processor with AVX2 (see fastest_blend_kernel).
void blend_span_avx2(unsigned char* main_bytes, const unsigned char* second_bytes,
                     std::size_t count);
#endif

#ifdef TAVLOK_BLEND_NEON
void blend_span_neon(unsigned char* main_bytes, const unsigned char* second_bytes,
                     std::size_t count);
#endif

enum { kMaxBlendKernels = 3 };

// Fills `kernels` with the kernels this processor can run, the table kernel first and the fastest
// last, and returns how many there are (1 to kMaxBlendKernels).
int usable_blend_kernels(BlendKernel kernels[kMaxBlendKernels]);

// The fastest kernel this processor can run; asked afresh on every call, which costs a load and a
// test.
BlendKernel fastest_blend_kernel();

// The walk of overlay_images with the given kernel for each row of the overlap; overlay_images is
// this walk with the fastest kernel.
int overlay_images_with_kernel(BlendSpanFunction span, unsigned char* main_data,
                               std::int32_t main_width, std::int32_t main_height,
                               std::int32_t main_bytes_per_pixel, std::int32_t main_row_padding,
                               const unsigned char* second_data, std::int32_t second_width,
                               std::int32_t second_height, std::int32_t second_bytes_per_pixel,
                               std::int32_t second_row_padding);

#endif
