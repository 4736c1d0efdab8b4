// tavlok-check --logo: where tavlok-batch would lay a logo on each photo with its placement knobs,
// what part of the logo lies over the picture and is lit, and how many of the picture's pixels
// change, counted from the pixels of both files; and what tavlok itself, which has no knobs,
// would do instead.
//
// The logo is judged as a secondary image and each photo as a main one, as tavlok-check judges
// them; a file that is not overlaid gets that report alone. Only BMP files are read, and nothing
// is resampled: with a logo size relative to the photo, the report gives the laid size and the
// box it covers, and leaves the count to tavlok-batch, which resamples.
#ifndef TAVLOK_CHECK_LOGO_REPORT_H
#define TAVLOK_CHECK_LOGO_REPORT_H

#include <cstdint>

#include "overlay/placement.h"

// The knobs as tavlok-batch takes them: the position, the margin, the opacity in hundredths of a
// percent (10000 is the transparent blend itself) and the logo's size relative to the photo.
struct LogoKnobs {
    LogoCorner corner;
    LogoMargin margin;
    std::int32_t opacity;
    LogoScale scale;
};

// Bottom-left, no margin, 100%, pixel for pixel: what tavlok itself does.
LogoKnobs default_logo_knobs();

// Reports the logo `logo` and then each of the `count` photos in `photos` on standard output.
// With `quiet` a file that is overlaid prints nothing. Returns 0 when the logo and every photo
// are overlaid and their pixels could be read, else 1 (2 when no memory is left).
int report_logo_on_photos(const char* logo, const LogoKnobs& knobs, const char* const* photos,
                          int count, bool quiet);

#endif
