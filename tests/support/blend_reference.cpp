#include "blend_reference.h"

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
