// The logo as the picture writers take it (picture/mark_jpeg.h, mark_png.h, mark_webp.h).
#ifndef TAVLOK_PICTURE_MARK_LOGO_H
#define TAVLOK_PICTURE_MARK_LOGO_H

#include <cstdint>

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

#endif
