// The logo that the tests of the markers in place lay on their photos, and its lit spans.
#ifndef TAVLOK_TESTS_PICTURE_LOGO_FIXTURE_H
#define TAVLOK_TESTS_PICTURE_LOGO_FIXTURE_H

#include <cstdint>
#include <vector>

#include "bmp_fixture.h"
#include "overlay/placement.h"
#include "picture/mark_logo.h"

// The logo of the tests: 27 x 13 pixels (3 filler bytes a row), black but for a bar of colour,
// a blue-only square, a few single pixels and a bright corner, so that blocks of every kind are
// lit, partly lit and left alone. `black`: all of it black.
Bytes logo_file(bool black);

// Where the logo's rows are lit, as the batch finds them.
struct Spans {
    std::vector<std::int32_t> start;
    std::vector<std::int32_t> end;
};

Spans lit_spans(const Bytes& logo, int width, int height, int padding);

// The logo laid as a run without knobs lays it: pixel for pixel at the bottom-left corner, with
// the transparent blend. `logo` must outlive the calls.
LogoLayout bottom_left(const MarkLogo& logo);

// A layout of the knobs' tests: `logo` at `corner`, `margin` from the edges, with `blend`'s bytes
// (256 x 256); with `fail` every lay fails. Counts its lays and keeps the size it was asked for.
struct KnobLayout {
    MarkLogo logo;
    LogoCorner corner;
    LogoMargin margin;
    const unsigned char* blend;
    bool fail;
    mutable int lays;
    mutable std::int64_t width;
    mutable std::int64_t height;
};
LogoLayout layout_of(const KnobLayout& layout);

// The tests' own account of where a logo lands: the logo's pixel (blue, green, red) over pixel
// (x, y) (top-down) of a picture shown `width` x `height`, or nullptr where none or a black one
// lies. Worked out pixel by pixel from the position's offsets, apart from the placement's code.
const unsigned char* expected_over(const MarkLogo& logo, LogoCorner corner, LogoMargin margin,
                                   std::int64_t width, std::int64_t height, std::int64_t x,
                                   std::int64_t y);

#endif
