// How the run lays its logo on each picture: at which of the nine positions, how far from the
// edges, with which blend. Every path of a photo (the stream of a ready BMP, a decoded picture, a
// photo marked in its own format) asks lay_run_logo for the logo laid on its picture, once it
// knows the picture's size as shown.
#ifndef TAVLOK_BATCH_LOGO_LAYOUT_H
#define TAVLOK_BATCH_LOGO_LAYOUT_H

#include <cstdint>
#include <string>

#include "batch/logo.h"
#include "batch/logo_sizes.h"
#include "overlay/placement.h"
#include "picture/mark_logo.h"

// The run's layout, read only once the threads start.
struct RunLayout {
    const LogoPixels* logo;      // the run's logo, with its lit spans once they are found
    LogoCorner corner;           // kCornerBottomLeft by default
    LogoMargin margin;           // {0, false} by default
    const unsigned char* blend;  // 256 x 256 result bytes (mark_logo.h's LaidLogo::blend)
    LogoScale scale;             // {kScaleNone, 0} by default: pixel for pixel
    LogoSizes* sizes;            // with a scale, the logo at each size laid (logo_sizes.h)
    bool blend_keeps_every_byte;  // the blend gives every photo byte back (an opacity below
                                  // 0.2%): no pixel of the logo is laid, and results are photos
};

// The layout of a run without knobs: the logo at the bottom-left corner, pixel for pixel, with
// the transparent blend, as tavlok lays it.
RunLayout default_run_layout(const LogoPixels* logo);

// Whether `blend` (256 x 256 result bytes) gives every photo byte back under every logo byte.
bool blend_keeps_every_byte(const unsigned char* blend);

// The logo as the markers take it: its pixels and lit spans, not copied.
MarkLogo mark_logo_of(const LogoPixels& logo);

// The run's logo laid on a picture shown `width` x `height`: with a scale, at the size
// scaled_logo_size gives for the picture (overlay/placement.h), resized once for that size
// (logo_sizes.h); the logo itself where that size is its own. False when it cannot be made at
// that size: laid_logo_problem then says why. An
// empty spot when the blend keeps every byte.
bool lay_run_logo(const RunLayout& layout, std::int64_t width, std::int64_t height,
                  LaidLogo* laid);

// Why lay_run_logo could not lay the logo on a picture shown `width` x `height`, for the photo's
// line: "no memory for the logo at W x H", a size too large to lay, or the library's words on
// its resize; where no size failed, "no memory to lay the logo on it".
std::string laid_logo_problem(const RunLayout& layout, std::int64_t width, std::int64_t height);

// The layout as the markers ask for it (mark_logo.h): its context is `layout`, which must outlive
// every call.
LogoLayout logo_layout_of(const RunLayout* layout);

#endif
