// Where a logo lands on a picture and how large it is laid: the nine positions, a margin from the
// picture's edges, a width or height relative to the picture's. Pure geometry on the picture as it
// is shown (after any turn its file asks for), shared by tavlok-batch, which lays the logo, and
// tavlok-check, which says where it would land.
//
// Coordinates count columns from the left and rows from the bottom, as the logo's own rows are
// stored: the default spot, bottom-left with no margin, lays the logo's bottom-left pixel on the
// picture's, as tavlok does.
#ifndef TAVLOK_OVERLAY_PLACEMENT_H
#define TAVLOK_OVERLAY_PLACEMENT_H

#include <cstdint>

// The nine positions: the four corners, the middles of the four sides and the centre. The order
// is bottom row first, each row left to right (kCornerBottomLeft is 0, the default).
enum LogoCorner {
    kCornerBottomLeft = 0,
    kCornerBottom,
    kCornerBottomRight,
    kCornerLeft,
    kCornerCenter,
    kCornerRight,
    kCornerTopLeft,
    kCornerTop,
    kCornerTopRight,
    kCornerCount,
};

// A margin: `amount` pixels, or with `percent` `amount` hundredths of a percent of the picture's
// shorter side (1250 is 12.5%).
struct LogoMargin {
    std::int32_t amount;
    bool percent;
};

// What the logo is laid at: by default (kScaleNone) pixel for pixel; else its width (kScaleWidth)
// or its height (kScaleHeight) is `hundredths` hundredths of a percent of the picture's width or
// height, the other side following in the logo's own proportion.
enum LogoScaleSide { kScaleNone = 0, kScaleWidth, kScaleHeight };
struct LogoScale {
    LogoScaleSide side;
    std::int32_t hundredths;
};

// Where a logo of `logo_width` x `logo_height` lies on a picture of `width` x `height`: the
// picture's pixel (x, y) lies under the logo's pixel (logo_x, logo_y), and the `columns` x `rows`
// pixels from there up and to the right are the part of the logo over the picture. columns or
// rows 0: no pixel of the logo lies over the picture (the other fields are then 0 too).
struct LogoSpot {
    std::int64_t x;
    std::int64_t y;
    std::int64_t logo_x;
    std::int64_t logo_y;
    std::int64_t columns;
    std::int64_t rows;
};

// The margin in pixels on a picture of `width` x `height`: a percentage is of the shorter side,
// rounded down.
std::int64_t margin_pixels(LogoMargin margin, std::int64_t width, std::int64_t height);

// Where the logo lands. On each axis: at a left (bottom) position its edge lies `margin` pixels
// from the picture's left (bottom) edge; at a right (top) position its right (top) edge lies
// `margin` pixels inside the picture's; in the middle its offset is (picture - logo) / 2,
// rounded toward minus infinity, with no margin on that axis. A logo larger than the picture, or
// pushed past an edge by the margin, is cut at that edge.
LogoSpot place_logo_spot(std::int64_t width, std::int64_t height, std::int64_t logo_width,
                         std::int64_t logo_height, LogoCorner corner, LogoMargin margin);

// The size the logo is laid at on a picture of `width` x `height`: with kScaleWidth the new width
// is width * hundredths / 10000 rounded half up (at least 1) and the new height the logo's height
// times new width / logo width, rounded half up (at least 1); kScaleHeight the same with the
// sides swapped; kScaleNone the logo's own size.
void scaled_logo_size(LogoScale scale, std::int64_t width, std::int64_t height,
                      std::int64_t logo_width, std::int64_t logo_height, std::int64_t* new_width,
                      std::int64_t* new_height);

// The positions' names as options take them ("bottom-left", "bottom", "bottom-right", "left",
// "center", "right", "top-left", "top", "top-right"); nullptr for no position.
const char* corner_name(LogoCorner corner);

// The position named `text` (exactly one of corner_name's); false for any other text.
bool parse_corner(const char* text, LogoCorner* corner);

// A percentage as options take it: digits with at most two decimals after a '.', then '%' (the
// sign is required, so that a bare number is never taken for one), from 0 to `most_hundredths`;
// in hundredths of a percent. False for any other text.
bool parse_percent(const char* text, std::int32_t most_hundredths, std::int32_t* hundredths);

// A margin as options take it: a percentage (parse_percent, at most 50%: the logo's edge then
// reaches the picture's middle) or whole pixels (digits alone, at most 1000000).
bool parse_margin(const char* text, LogoMargin* margin);

#endif
