// The logo as the batch holds it and the picture writers take it: its pixels whole in memory
// and, once found, where its rows have colour that the blend changes a photo with.
#ifndef TAVLOK_PICTURE_LOGO_H
#define TAVLOK_PICTURE_LOGO_H

#include <cstdint>

// Where each row of the logo has colour bytes that are not black: row y's are all within
// [start[y], end[y]) of its 3 * width colour bytes (start == end: the row is all black), and no
// row from `rows` on has any. A black byte leaves the photo's byte as it is, so only these bytes
// need the blend.
struct LogoLitSpans {
    std::int32_t* start;
    std::int32_t* end;
    std::int32_t rows;
};

// The logo, whole in memory: a 24-bit image buffer as tavlok's loader holds it (54 + height *
// (3 * width + row_padding) bytes), only read; `lit` is nullptr until find_lit_spans has run,
// and every byte is then blended.
struct LogoPixels {
    const unsigned char* data;
    std::int32_t width;
    std::int32_t height;
    std::int32_t row_padding;
    const LogoLitSpans* lit;
};

#endif
