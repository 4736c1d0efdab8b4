// The logo that the tests of the markers in place lay on their photos, and its lit spans.
#ifndef TAVLOK_TESTS_PICTURE_LOGO_FIXTURE_H
#define TAVLOK_TESTS_PICTURE_LOGO_FIXTURE_H

#include <cstdint>
#include <vector>

#include "bmp_fixture.h"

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

#endif
