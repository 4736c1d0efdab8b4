// The blend's reference: its six floating-point steps evaluated one by one in extended
// precision, independently of the tool's table, for the tests that check blended bytes.
#ifndef TAVLOK_TESTS_BLEND_REFERENCE_H
#define TAVLOK_TESTS_BLEND_REFERENCE_H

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

// The six steps for main byte a under secondary byte b, in long double; exact only where long
// double has a 64-bit significand (LDBL_MANT_DIG == 64), with ExtendedPrecision in force.
int six_steps_extended(int a, int b);

#endif
