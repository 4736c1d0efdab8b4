// logo_colour.h in a build without lcms2 (the decoding module without it, or tavlok-batch
// without the module): every logo is blended as it is.
#include "picture/logo_colour.h"

LogoColourStatus colour_logo(const unsigned char* profile, std::size_t size,
                             const unsigned char* pixels, std::int32_t width, std::int32_t height,
                             std::int32_t row_padding, unsigned char* out) {
    (void)profile;
    (void)size;
    (void)pixels;
    (void)width;
    (void)height;
    (void)row_padding;
    (void)out;
    return kLogoColourNotSupported;
}
