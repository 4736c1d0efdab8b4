// Where the logo lies over a stored raster and how one of its bytes blends into a sample: what the
// writers that keep a photo's own format share (picture/mark_jpeg.cpp, mark_png.cpp,
// mark_tiff.cpp, mark_webp.cpp), so that they place and blend alike.
#ifndef TAVLOK_PICTURE_LOGO_PLACEMENT_H
#define TAVLOK_PICTURE_LOGO_PLACEMENT_H

#include <cstddef>
#include <cstdint>

#include "bmp/bmp.h"
#include "picture/mark_logo.h"

// Where the laid logo lies over the stored picture: its stored rows [y0, y1) and columns
// [x0, x1) hold every pixel of its window (empty when none lies over the picture).
struct Placement {
    int orientation;
    std::int64_t stored_width;
    std::int64_t stored_height;
    std::int64_t shown_width;
    std::int64_t shown_height;
    std::int64_t x0, x1, y0, y1;
    LaidLogo laid;
};

// Where displayed pixel (dx, dy) (top-down) of a picture stored `w` x `h` is stored under
// `orientation`.
inline void stored_from_shown(int orientation, std::int64_t w, std::int64_t h, std::int64_t dx,
                              std::int64_t dy, std::int64_t* sx, std::int64_t* sy) {
    switch (orientation) {
        case 2: *sx = w - 1 - dx; *sy = dy; break;
        case 3: *sx = w - 1 - dx; *sy = h - 1 - dy; break;
        case 4: *sx = dx; *sy = h - 1 - dy; break;
        case 5: *sx = dy; *sy = dx; break;
        case 6: *sx = dy; *sy = h - 1 - dx; break;
        case 7: *sx = w - 1 - dy; *sy = h - 1 - dx; break;
        case 8: *sx = w - 1 - dy; *sy = dx; break;
        default: *sx = dx; *sy = dy; break;
    }
}

// The displayed pixel that stored pixel (sx, sy) is: the same map, that of the turn back (a
// quarter turn one way undoes one the other way; every other turn undoes itself), with the
// displayed picture's sides.
inline void shown_from_stored(const Placement& at, std::int64_t sx, std::int64_t sy,
                              std::int64_t* dx, std::int64_t* dy) {
    const int back = at.orientation == 6 ? 8 : at.orientation == 8 ? 6 : at.orientation;
    stored_from_shown(back, at.shown_width, at.shown_height, sx, sy, dx, dy);
}

// The part [*at, *at + *count) of one axis of the spot that lies within both the picture's
// `picture` pixels and the logo's `logo` ones (*logo_at moved with it): a spot that keeps to its
// promise is left as it is.
inline void keep_within(std::int64_t picture, std::int64_t logo, std::int64_t* at,
                        std::int64_t* logo_at, std::int64_t* count) {
    std::int64_t cut = 0;
    if (*at < cut) cut = -*at;
    if (*logo_at < 0 && -*logo_at > cut) cut = -*logo_at;
    *at += cut;
    *logo_at += cut;
    *count -= cut;
    if (*at + *count > picture) *count = picture - *at;
    if (*logo_at + *count > logo) *count = logo - *logo_at;
    if (*count < 0) *count = 0;
}

// The laid logo over the picture stored `width` x `height` and displayed under `orientation`
// (1..8, those of the EXIF and TIFF Orientation tag): its spot's window (columns from the left,
// rows from the bottom of the picture as displayed) mapped into the stored raster.
inline Placement place_laid_logo(const LaidLogo& laid, std::int64_t width, std::int64_t height,
                                 int orientation) {
    const bool turned = orientation >= 5;
    Placement at{orientation, width, height, turned ? height : width, turned ? width : height,
                 0, 0, 0, 0, laid};
    LogoSpot& s = at.laid.spot;
    keep_within(at.shown_width, laid.logo.width, &s.x, &s.logo_x, &s.columns);
    keep_within(at.shown_height, laid.logo.height, &s.y, &s.logo_y, &s.rows);
    if (s.columns <= 0 || s.rows <= 0) {
        s = LogoSpot{0, 0, 0, 0, 0, 0};
        return at;
    }
    // Two opposite corners of the window, top-down as displayed.
    std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
    stored_from_shown(orientation, width, height, s.x, at.shown_height - s.y - s.rows, &ax, &ay);
    stored_from_shown(orientation, width, height, s.x + s.columns - 1, at.shown_height - 1 - s.y,
                      &bx, &by);
    at.x0 = ax < bx ? ax : bx;
    at.x1 = (ax < bx ? bx : ax) + 1;
    at.y0 = ay < by ? ay : by;
    at.y1 = (ay < by ? by : ay) + 1;
    return at;
}

// The ICC profile a photo carries, as its marker read it: nullptr and 0 for none.
struct PhotoProfile {
    const unsigned char* bytes;
    std::size_t size;
};

// Asks `layout` for the logo laid on the picture stored `width` x `height` under `orientation`
// (its size as displayed) whose photo carries `profile`, and places it; false when the layout
// could not lay it.
inline bool lay_logo(const LogoLayout& layout, std::int64_t width, std::int64_t height,
                     int orientation, PhotoProfile profile, Placement* at) {
    const bool turned = orientation >= 5;
    LaidLogo laid{};
    if (!layout.lay(layout.context, turned ? height : width, turned ? width : height,
                    profile.bytes, profile.size, &laid)) {
        return false;
    }
    *at = place_laid_logo(laid, width, height, orientation);
    return true;
}

// The logo's pixel (blue, green, red) at column `i`, row `j` (from the bottom) of the window, or
// nullptr where it is black.
inline const unsigned char* window_pixel(const LaidLogo& laid, std::int64_t i, std::int64_t j) {
    const MarkLogo& logo = laid.logo;
    const std::int64_t lx = laid.spot.logo_x + i;
    const std::int64_t ly = laid.spot.logo_y + j;
    if (logo.lit_start != nullptr &&
        (ly >= logo.lit_rows || 3 * lx + 3 <= logo.lit_start[ly] || 3 * lx >= logo.lit_end[ly])) {
        return nullptr;
    }
    const std::int64_t stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    const unsigned char* bgr = logo.data + kBmpHeaderBytes + ly * stride + 3 * lx;
    return (bgr[0] | bgr[1] | bgr[2]) == 0 ? nullptr : bgr;
}

// The logo's pixel (blue, green, red) over stored pixel (sx, sy), or nullptr where the window
// has none or it is black.
inline const unsigned char* logo_pixel(const Placement& at, std::int64_t sx, std::int64_t sy) {
    std::int64_t dx = 0, dy = 0;
    shown_from_stored(at, sx, sy, &dx, &dy);
    const LogoSpot& s = at.laid.spot;
    const std::int64_t i = dx - s.x;
    const std::int64_t j = at.shown_height - 1 - dy - s.y;
    if (i < 0 || j < 0 || i >= s.columns || j >= s.rows) return nullptr;
    return window_pixel(at.laid, i, j);
}

// Sample `value` (8 or 16 bits) under the logo's byte `b` of its channel, with `blend`'s bytes
// (mark_logo.h's LaidLogo::blend). 16-bit samples: for v = 256 h + l, r is the 8-bit blend of h
// under b, and the sample becomes v when r == h, else 257 r (picture/mark_png.h says why).
inline unsigned blend_sample(const unsigned char* blend, unsigned value, unsigned b,
                             bool sixteen) {
    if (b == 0) return value;
    if (!sixteen) return blend[b * 256 + value];
    const unsigned high = value >> 8;
    const unsigned blended = blend[b * 256 + high];
    return blended == high ? value : 257 * blended;
}

#endif
