// The logo in a photo's colour space: the logo's colours are sRGB, a photo that carries an ICC
// profile of another RGB space shows the same bytes as other colours, so the logo is converted
// into that space before it is blended, once per distinct profile of a run.
#ifndef TAVLOK_PICTURE_LOGO_COLOUR_H
#define TAVLOK_PICTURE_LOGO_COLOUR_H

#include <cstddef>
#include <cstdint>

enum LogoColourStatus {
    kLogoColourConverted = 0,  // `out` holds the logo in the profile's space
    kLogoColourSame,           // the profile is sRGB's (its transform moves no colour by more
                               // than kLogoColourSameSteps): the logo as it is
    kLogoColourUnreadable,     // the colour library cannot read the profile
    kLogoColourNotRgb,         // the profile is not one of an RGB picture
    kLogoColourNoMemory,
    kLogoColourNotSupported,   // a build without the colour library
};

// The most a channel of any colour of the test grid may move under an sRGB-to-profile transform
// for the profile to count as sRGB's own (profiles of sRGB differ in their curves' rounding).
const int kLogoColourSameSteps = 2;

// Converts the logo, `width` x `height` B, G, R pixels in rows of 3 * width + `row_padding`
// bytes from `pixels` on, from sRGB into the space of the ICC profile of `size` bytes at
// `profile`, into `out`, laid out alike (its filler bytes zero). The intent is relative
// colorimetric without black point compensation: colours within both gamuts keep their look and
// the photo's white is the logo's; a black pixel is never converted and stays 0, 0, 0 (black
// leaves the photo as it is), whatever the transform makes of it (with matrix profiles, such as
// those of Adobe RGB or Display P3, it makes 0, 0, 0 of it too). `out` is only written with
// kLogoColourConverted.
LogoColourStatus colour_logo(const unsigned char* profile, std::size_t size,
                             const unsigned char* pixels, std::int32_t width, std::int32_t height,
                             std::int32_t row_padding, unsigned char* out);

#endif
