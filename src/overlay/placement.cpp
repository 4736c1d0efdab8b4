/*
 * Computes where a logo lies on a picture and at what size, and reads the option texts that set
 * this. Placement turns the margin into pixels, then handles the two axes separately: an offset is
 * found first and then cut to the picture, so an offset may be negative or past the far edge in
 * between. Scaling is a separate step: placement uses the logo size it is given, so a scaled size
 * must be worked out first and passed in. The parsers write their result only on success. Nothing
 * here keeps state between calls.
 */
#include "overlay/placement.h"

#include <cstring>

namespace {

// Indexed by LogoCorner's value, so the order must stay that of the enum.
const char* const kCornerNames[kCornerCount] = {
    "bottom-left", "bottom", "bottom-right", "left", "center",
    "right",       "top-left", "top",        "top-right",
};

// a / 2 rounded toward minus infinity (C++ division rounds toward zero).
std::int64_t floor_half(std::int64_t a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

// Where the logo's first pixel lies on one axis: 0 near edge, 1 middle, 2 far edge.
std::int64_t axis_offset(int where, std::int64_t picture, std::int64_t logo, std::int64_t margin) {
    if (where == 0) return margin;
    // A 105-pixel logo on 100 pixels gives floor_half(-5) = -3: clip_axis then drops three pixels
    // at the near edge and two at the far one.
    if (where == 1) return floor_half(picture - logo);
    return picture - margin - logo;
}

// The part [*from, *from + *count) of the logo's `logo` pixels from `offset` that lies within
// the picture's [0, picture), as (picture start, logo start, count); count 0 when none.
void clip_axis(std::int64_t offset, std::int64_t logo, std::int64_t picture, std::int64_t* at,
               std::int64_t* logo_at, std::int64_t* count) {
    const std::int64_t start = offset > 0 ? offset : 0;
    const std::int64_t end = offset + logo < picture ? offset + logo : picture;
    // Holds when the logo lies wholly before the picture or wholly past it, as a large margin can
    // cause.
    if (end <= start) {
        *at = 0;
        *logo_at = 0;
        *count = 0;
        return;
    }
    *at = start;
    *logo_at = start - offset;
    *count = end - start;
}

// side * hundredths / 10000 rounded half up, at least 1.
std::int64_t scaled(std::int64_t side, std::int64_t hundredths) {
    // Adding 5000, half the divisor, rounds half up: 1000 * 5 gives 10000 / 10000 = 1.
    const std::int64_t value = (side * hundredths + 5000) / 10000;
    return value > 0 ? value : 1;
}

// a * b / c rounded half up, at least 1 (c > 0).
std::int64_t proportion(std::int64_t a, std::int64_t b, std::int64_t c) {
    const std::int64_t value = (2 * a * b + c) / (2 * c);
    return value > 0 ? value : 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int64_t margin_pixels(LogoMargin margin, std::int64_t width, std::int64_t height) {
    if (!margin.percent) return margin.amount;
    const std::int64_t shorter = width < height ? width : height;
    return shorter * margin.amount / 10000;
}

LogoSpot place_logo_spot(std::int64_t width, std::int64_t height, std::int64_t logo_width,
                         std::int64_t logo_height, LogoCorner corner, LogoMargin margin) {
    LogoSpot spot{0, 0, 0, 0, 0, 0};
    if (width <= 0 || height <= 0 || logo_width <= 0 || logo_height <= 0) return spot;
    // A value outside the enum falls back to bottom-left.
    const int index = corner >= 0 && corner < kCornerCount ? corner : kCornerBottomLeft;
    const std::int64_t m = margin_pixels(margin, width, height);
    // The positions run row by row in threes: kCornerRight is 5, so 5 % 3 = 2 (far edge) across
    // and 5 / 3 = 1 (middle) up.
    const std::int64_t x = axis_offset(index % 3, width, logo_width, m);
    const std::int64_t y = axis_offset(index / 3, height, logo_height, m);
    clip_axis(x, logo_width, width, &spot.x, &spot.logo_x, &spot.columns);
    clip_axis(y, logo_height, height, &spot.y, &spot.logo_y, &spot.rows);
    // One axis may overlap while the other misses, so the whole spot is cleared.
    if (spot.columns == 0 || spot.rows == 0) spot = LogoSpot{0, 0, 0, 0, 0, 0};
    return spot;
}

void scaled_logo_size(LogoScale scale, std::int64_t width, std::int64_t height,
                      std::int64_t logo_width, std::int64_t logo_height, std::int64_t* new_width,
                      std::int64_t* new_height) {
    *new_width = logo_width;
    *new_height = logo_height;
    if (logo_width <= 0 || logo_height <= 0) return;
    // The chosen side is computed first because the other follows from its rounded value: a 200 x
    // 100 logo at 25% of a width of 1000 becomes 250 wide, then 125 high.
    if (scale.side == kScaleWidth) {
        *new_width = scaled(width, scale.hundredths);
        *new_height = proportion(logo_height, *new_width, logo_width);
    } else if (scale.side == kScaleHeight) {
        *new_height = scaled(height, scale.hundredths);
        *new_width = proportion(logo_width, *new_height, logo_height);
    }
}

const char* corner_name(LogoCorner corner) {
    return corner >= 0 && corner < kCornerCount ? kCornerNames[corner] : nullptr;
}

bool parse_corner(const char* text, LogoCorner* corner) {
    for (int i = 0; i < kCornerCount; ++i) {
        if (std::strcmp(text, kCornerNames[i]) == 0) {
            *corner = static_cast<LogoCorner>(i);
            return true;
        }
    }
    return false;
}

bool parse_percent(const char* text, std::int32_t most_hundredths, std::int32_t* hundredths) {
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; is_digit(text[i]); ++i) {
        // Leading zeros count towards the six digits; the limit keeps value far from overflow
        // before the range check.
        if (i >= 6) return false;
        value = value * 10 + (text[i] - '0');
    }
    if (i == 0) return false;
    int decimals = 0;
    if (text[i] == '.') {
        ++i;
        for (; is_digit(text[i]); ++i) {
            if (++decimals > 2) return false;
            value = value * 10 + (text[i] - '0');
        }
        if (decimals == 0) return false;
    }
    // Brings the value to hundredths: "12.5%" has 125 and one decimal, so it becomes 1250.
    for (; decimals < 2; ++decimals) value *= 10;
    // text[i + 1] is read only after a '%', so never beyond the terminator.
    if (text[i] != '%' || text[i + 1] != '\0' || value > most_hundredths) return false;
    *hundredths = static_cast<std::int32_t>(value);
    return true;
}

bool parse_margin(const char* text, LogoMargin* margin) {
    std::int32_t hundredths = 0;
    // A refused percentage such as "60%" falls through and fails below, where its '%' is not the
    // end of the text.
    if (parse_percent(text, 5000, &hundredths)) {
        *margin = LogoMargin{hundredths, true};
        return true;
    }
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; is_digit(text[i]); ++i) {
        if (i >= 7) return false;
        value = value * 10 + (text[i] - '0');
    }
    if (i == 0 || text[i] != '\0' || value > 1000000) return false;
    *margin = LogoMargin{static_cast<std::int32_t>(value), false};
    return true;
}
