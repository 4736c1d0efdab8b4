// Where the logo lies over a stored raster and how one of its bytes blends into a sample: what the
// writers that keep a photo's own format share (picture/mark_png.cpp, picture/mark_tiff.cpp), so
// that they place and blend alike.
#ifndef TAVLOK_PICTURE_LOGO_PLACEMENT_H
#define TAVLOK_PICTURE_LOGO_PLACEMENT_H

#include <cstdint>

#include "bmp/bmp.h"
#include "overlay/blend_table.h"
#include "picture/mark_logo.h"

// Where the logo lies over the stored picture: its stored rows [y0, y1) and columns [x0, x1)
// hold every pixel it can reach.
struct Placement {
    int orientation;
    std::int64_t stored_width;
    std::int64_t stored_height;
    std::int64_t shown_height;
    std::int64_t x0, x1, y0, y1;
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
    const bool turned = at.orientation >= 5;
    stored_from_shown(back, turned ? at.stored_height : at.stored_width,
                      turned ? at.stored_width : at.stored_height, sx, sy, dx, dy);
}

// The logo at the bottom-left of the picture stored `width` x `height` as displayed under
// `orientation` (1..8, those of the EXIF and TIFF Orientation tag).
inline Placement place_logo(const MarkLogo& logo, std::int64_t width, std::int64_t height,
                            int orientation) {
    Placement at{orientation, width, height, orientation >= 5 ? width : height, 0, 0, 0, 0};
    const std::int64_t shown_width = orientation >= 5 ? height : width;
    const std::int64_t columns = logo.width < shown_width ? logo.width : shown_width;
    const std::int64_t rows = logo.height < at.shown_height ? logo.height : at.shown_height;
    if (columns <= 0 || rows <= 0) return at;
    std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
    stored_from_shown(orientation, width, height, 0, at.shown_height - rows, &ax, &ay);
    stored_from_shown(orientation, width, height, columns - 1, at.shown_height - 1, &bx, &by);
    at.x0 = ax < bx ? ax : bx;
    at.x1 = (ax < bx ? bx : ax) + 1;
    at.y0 = ay < by ? ay : by;
    at.y1 = (ay < by ? by : ay) + 1;
    return at;
}

// The logo's pixel (blue, green, red) over stored pixel (sx, sy), or nullptr where it has none
// or is black.
inline const unsigned char* logo_pixel(const MarkLogo& logo, const Placement& at, std::int64_t sx,
                                       std::int64_t sy) {
    std::int64_t dx = 0, dy = 0;
    shown_from_stored(at, sx, sy, &dx, &dy);
    const std::int64_t i = dx;
    const std::int64_t j = at.shown_height - 1 - dy;
    if (i < 0 || j < 0 || i >= logo.width || j >= logo.height) return nullptr;
    if (logo.lit_start != nullptr &&
        (j >= logo.lit_rows || 3 * i + 3 <= logo.lit_start[j] || 3 * i >= logo.lit_end[j])) {
        return nullptr;
    }
    const std::int64_t stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    const unsigned char* bgr = logo.data + kBmpHeaderBytes + j * stride + 3 * i;
    return (bgr[0] | bgr[1] | bgr[2]) == 0 ? nullptr : bgr;
}

// Sample `value` (8 or 16 bits) under the logo's byte `b` of its channel. 16-bit samples: for
// v = 256 h + l, r is the 8-bit blend of h under b, and the sample becomes v when r == h, else
// 257 r (picture/mark_png.h says why).
inline unsigned blend_sample(unsigned value, unsigned b, bool sixteen) {
    if (b == 0) return value;
    if (!sixteen) return blend_detail::kTable.bytes[b * 256 + value];
    const unsigned high = value >> 8;
    const unsigned blended = blend_detail::kTable.bytes[b * 256 + high];
    return blended == high ? value : 257 * blended;
}

#endif
