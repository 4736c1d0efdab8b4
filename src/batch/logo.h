// The logo as the batch holds it: its pixels whole in memory and, once found, where its rows
// have colour that the blend changes a photo with.
#ifndef TAVLOK_BATCH_LOGO_H
#define TAVLOK_BATCH_LOGO_H

#include <cstdint>

#include "picture/decode.h"
#include "picture/mark_logo.h"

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

// Finds the logo's lit spans, in a new record that release_lit_spans frees. One pass over the
// logo: worth it when more than one photo is marked with it. Returns nullptr when there is no
// memory for it; the logo is then blended whole, as it is without.
LogoLitSpans* find_lit_spans(const LogoPixels& logo);
void release_lit_spans(LogoLitSpans* spans);

// Whether the logo as laid on a picture (its spot's window) has a lit byte over it: where it has
// none (it is black there, or all its lit rows and columns lie beyond the picture) the result
// holds the photo's bytes as they are. Looks at the logo's bytes within the window until the
// first lit one; where the lit spans are known, only at those within a row's span.
bool logo_lights_photo(const LaidLogo& laid);

// The decoded picture's pixels as a logo: its buffer stays the picture's.
LogoPixels logo_from_picture(const DecodedPicture& picture);

#endif
