// The logo that the tests of the markers in place lay on their photos, and its lit spans.
#ifndef TAVLOK_TESTS_PICTURE_LOGO_FIXTURE_H
#define TAVLOK_TESTS_PICTURE_LOGO_FIXTURE_H

#include <cstdint>
#include <string>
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

// Where stored pixel (x, y) of a picture stored `width` x `height` is shown under `orientation`
// (1..8, the EXIF and TIFF tag's), top-down.
void shown_of_stored(int orientation, std::int64_t width, std::int64_t height, std::int64_t x,
                     std::int64_t y, std::int64_t* dx, std::int64_t* dy);

// The sample the knobs' tests expect where the photo has `a` (8 or 16 bits) under the logo's
// byte `b`: `blend`'s byte; on 16 bits that of the high byte, the sample kept where it stays,
// else the blended byte in both bytes.
unsigned knob_sample(const unsigned char* blend, unsigned a, unsigned b, bool sixteen);

// The knobs' cases: each position with each margin (none, a few pixels, a share of the shorter
// side, one that pushes the logo past an edge), at full opacity and below it.
struct KnobCase {
    LogoCorner corner;
    LogoMargin margin;
    bool full;  // the transparent blend, else the blend at 37.5%
};
std::vector<KnobCase> knob_cases();

// The case as a trace says it: "position top-left, margin 3 px, 37.5%".
std::string knob_case_name(const KnobCase& c);

// The table of a case: the transparent blend's, or the one at 37.5% (`below`, 256 x 256).
const unsigned char* knob_blend(const KnobCase& c, const std::vector<unsigned char>& below);
std::vector<unsigned char> below_full_blend();

// Every sample of a picture stored `width` x `height`, shown under `orientation`, against the
// photo under `layout`: photo(x, y, k) and marked(x, y, k) give stored pixel (x, y)'s sample k
// (0 red, 1 green, 2 blue, 3 alpha). The count of samples that are not as expected; *changed
// counts those the logo changed, and `changed_rows` (when given) says which stored rows hold one.
template <typename Photo, typename Marked>
long wrong_samples(const KnobLayout& layout, int orientation, std::int64_t width,
                   std::int64_t height, bool sixteen, Photo photo, Marked marked, long* changed,
                   std::vector<bool>* changed_rows = nullptr) {
    const bool turned = orientation >= 5;
    if (changed_rows != nullptr) changed_rows->assign(static_cast<std::size_t>(height), false);
    long wrong = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::int64_t dx = 0, dy = 0;
            shown_of_stored(orientation, width, height, x, y, &dx, &dy);
            const unsigned char* over =
                expected_over(layout.logo, layout.corner, layout.margin, turned ? height : width,
                              turned ? width : height, dx, dy);
            for (int k = 0; k < 4; ++k) {
                const unsigned a = photo(x, y, k);
                const unsigned want = over == nullptr || k == 3
                                          ? a
                                          : knob_sample(layout.blend, a, over[2 - k], sixteen);
                if (want != a) ++*changed;
                if (want != a && changed_rows != nullptr) {
                    (*changed_rows)[static_cast<std::size_t>(y)] = true;
                }
                if (marked(x, y, k) != want) ++wrong;
            }
        }
    }
    return wrong;
}

#endif
