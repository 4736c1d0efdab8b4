// How the run lays its logo on each picture: at which of the nine positions, how far from the
// edges, with which blend. Every path of a photo (the stream of a ready BMP, a decoded picture, a
// photo marked in its own format) asks lay_run_logo for the logo laid on its picture, once it
// knows the picture's size as shown.
#ifndef TAVLOK_BATCH_LOGO_LAYOUT_H
#define TAVLOK_BATCH_LOGO_LAYOUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "batch/logo.h"
#include "batch/logo_sizes.h"
#include "picture/logo_colour.h"
#include "overlay/placement.h"
#include "picture/mark_logo.h"

// The logo converted into the colour space of one ICC profile (picture/logo_colour.h), as a
// run's photos ask for it: the logo laid for a size, in one profile's space.
struct ColouredLogo {
    ColouredLogo* next;
    unsigned char* profile;       // a copy of the profile's bytes, the key with `source`
    std::size_t profile_size;
    const unsigned char* source;  // the data of the logo it was converted from
    LogoColourStatus status;
    unsigned char* data;          // with kLogoColourConverted: the logo laid out as its source
    std::int32_t* lit_start;      // its lit spans, the source's widened to whole pixels
    std::int32_t* lit_end;
};

// The converter of a cache: colour_logo, or a test's own.
using LogoColourConverter = LogoColourStatus (*)(const unsigned char* profile, std::size_t size,
                                                 const unsigned char* pixels, std::int32_t width,
                                                 std::int32_t height, std::int32_t row_padding,
                                                 unsigned char* out);

// The run's converted logos, one for each distinct profile (and logo), each made once by the
// first photo that asks for it while the others wait; freed at the run's end.
struct ColourCache {
    std::mutex lock;
    ColouredLogo* logos;
    LogoColourConverter convert;
    std::atomic<int> conversions;  // the converter's calls
};

// A cache that converts with `convert` (nullptr when there is no memory for it); release it with
// release_colour_cache once no thread lays a logo.
ColourCache* start_colour_cache(LogoColourConverter convert);
void release_colour_cache(ColourCache* cache);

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
    ColourCache* colours;        // nullptr: the logo's bytes as they are on every photo
                                 // (--raw-colours, and by default)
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

// The logo `laid` for a size (lay_run_logo) in the colour space of the photo's ICC profile,
// `profile_size` bytes at `profile` (nullptr: none), from the layout's cache: converted where the
// profile is of an RGB space other than sRGB, else as it is. *colour says which
// (kLogoColourSame without a profile, or without a cache). False when there is no memory for it.
bool colour_run_logo(const RunLayout& layout, const unsigned char* profile,
                     std::size_t profile_size, LaidLogo* laid, LogoColourStatus* colour);

// One photo's ask of the run's layout, and what was done to the logo's colours for it.
struct PhotoLayout {
    const RunLayout* run;
    mutable LogoColourStatus colour;  // kLogoColourSame until the marker asks
};

// The layout as the markers ask for it (mark_logo.h): its context is `layout`, which must outlive
// every call. logo_layout_of keeps no account of the colours; photo_logo_layout keeps it in
// `photo`, which is for one photo at a time.
LogoLayout logo_layout_of(const RunLayout* layout);
LogoLayout photo_logo_layout(const PhotoLayout* photo);

#endif
