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

#include "batch/logo.h"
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
    ColourCache* colours;        // nullptr: the logo's bytes as they are on every photo
                                 // (--raw-colours, and by default)
};

// The layout of a run without knobs: the logo at the bottom-left corner, pixel for pixel, with
// the transparent blend, as tavlok lays it.
RunLayout default_run_layout(const LogoPixels* logo);

// The logo as the markers take it: its pixels and lit spans, not copied.
MarkLogo mark_logo_of(const LogoPixels& logo);

// The run's logo laid on a picture shown `width` x `height`. False when it cannot be made.
bool lay_run_logo(const RunLayout& layout, std::int64_t width, std::int64_t height,
                  LaidLogo* laid);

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
