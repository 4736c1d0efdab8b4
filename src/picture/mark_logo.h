// The logo as the picture writers take it (picture/mark_jpeg.h, mark_png.h, mark_webp.h).
#ifndef TAVLOK_PICTURE_MARK_LOGO_H
#define TAVLOK_PICTURE_MARK_LOGO_H

#include <cstddef>
#include <cstdint>

#include "overlay/placement.h"

// The logo as the batch holds it: a 24-bit image buffer as tavlok's loader holds one (a 54-byte
// header, then `height` rows bottom-up of `width` pixels B, G, R and `row_padding` filler
// bytes), only read; and, when known, where its rows are lit: row y's bytes that are not black
// all lie within [lit_start[y], lit_end[y]) of its 3 * width colour bytes, and no row from
// `lit_rows` on has any. lit_start == nullptr: every byte is looked at.
struct MarkLogo {
    const unsigned char* data;
    std::int32_t width;
    std::int32_t height;
    std::int32_t row_padding;
    const std::int32_t* lit_start;
    const std::int32_t* lit_end;
    std::int32_t lit_rows;
};

// The logo for one picture, as the run lays it: `logo` (the run's logo, or that logo resized for
// pictures of this size), `spot` where it lies on the picture as shown (overlay/placement.h:
// columns from the left, rows from the bottom of the picture after its turn), and `blend`, the
// 256 x 256 result bytes (photo byte a under logo byte b at b * 256 + a): the transparent blend's
// own table, or the blend at the run's opacity (overlay/opacity.h). Only the logo's pixels within
// the spot's window are laid; every one of them lies over the picture.
struct LaidLogo {
    MarkLogo logo;
    LogoSpot spot;
    const unsigned char* blend;
};

// How a marker gets its LaidLogo once it knows the picture's size as shown (after its turn) and
// the ICC profile the photo carries: lay(context, shown_width, shown_height, profile,
// profile_size, &laid), with profile == nullptr (and profile_size 0) for a photo without one.
// The logo laid is in the profile's colour space where the layout converts it. false: the logo
// could not be made for that size (no memory), which the marker gives as kMarkNoMemory. May be
// called from several threads.
struct LogoLayout {
    bool (*lay)(const void* context, std::int64_t shown_width, std::int64_t shown_height,
                const unsigned char* profile, std::size_t profile_size, LaidLogo* laid);
    const void* context;
};

#endif
