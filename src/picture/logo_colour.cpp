// logo_colour.h with lcms2, in the decoding module.
#include "picture/logo_colour.h"

#include <cstdlib>
#include <cstring>

#include <lcms2.h>

namespace {

// Whether `transform` moves no colour of a grid over the RGB cube (17 steps a channel) by more
// than kLogoColourSameSteps in any channel.
bool moves_nothing(cmsHTRANSFORM transform) {
    // Sixteen intervals over 255 land on both ends of a channel: step 0 gives 0, step 1 gives 15
    // (255 / 16, cut), step 16 gives 255, so black and white are tested exactly.
    const int steps = 17;
    unsigned char in[steps * 3];
    unsigned char out[steps * 3];
    for (int r = 0; r < steps; ++r) {
        for (int g = 0; g < steps; ++g) {
            for (int b = 0; b < steps; ++b) {
                in[3 * b] = static_cast<unsigned char>(b * 255 / (steps - 1));
                in[3 * b + 1] = static_cast<unsigned char>(g * 255 / (steps - 1));
                in[3 * b + 2] = static_cast<unsigned char>(r * 255 / (steps - 1));
            }
            // One call takes the 17 blues of one red and green, so 289 calls test all 4913 colours
            // unless one moves too far.
            cmsDoTransform(transform, in, out, steps);
            for (int k = 0; k < 3 * steps; ++k) {
                const int moved = in[k] > out[k] ? in[k] - out[k] : out[k] - in[k];
                if (moved > kLogoColourSameSteps) return false;
            }
        }
    }
    return true;
}

// The logo's pixels through `transform`, black pixels left black.
void convert_pixels(cmsHTRANSFORM transform, const unsigned char* pixels, std::int32_t width,
                    std::int32_t height, std::int32_t row_padding, unsigned char* out) {
    const std::size_t stride = 3 * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(row_padding);
    for (std::int32_t y = 0; y < height; ++y) {
        const unsigned char* from = pixels + static_cast<std::size_t>(y) * stride;
        unsigned char* to = out + static_cast<std::size_t>(y) * stride;
        cmsDoTransform(transform, from, to, static_cast<cmsUInt32Number>(width));
        for (std::int32_t x = 0; x < width; ++x) {
            const unsigned char* p = from + 3 * x;
            // The test looks at the source after the transform has written the row, so `out` must
            // not share memory with `pixels`: a black pixel converted to something else would no
            // longer be recognised.
            if ((p[0] | p[1] | p[2]) == 0) std::memset(to + 3 * x, 0, 3);
        }
        if (row_padding > 0) std::memset(to + 3 * width, 0, static_cast<std::size_t>(row_padding));
    }
}

}  // namespace

LogoColourStatus colour_logo(const unsigned char* profile, std::size_t size,
                             const unsigned char* pixels, std::int32_t width, std::int32_t height,
                             std::int32_t row_padding, unsigned char* out) {
    // Each call has a context of its own, which the exits below delete last, after the profiles
    // and the transform made in it.
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (context == nullptr) return kLogoColourNoMemory;
    cmsHPROFILE photo = cmsOpenProfileFromMemTHR(context, profile,
                                                 static_cast<cmsUInt32Number>(size));
    if (photo == nullptr) {
        cmsDeleteContext(context);
        return kLogoColourUnreadable;
    }
    // The check comes before the transform is made, because TYPE_BGR_8 describes three RGB
    // channels and would not fit a grey or CMYK profile.
    if (cmsGetColorSpace(photo) != cmsSigRgbData) {
        cmsCloseProfile(photo);
        cmsDeleteContext(context);
        return kLogoColourNotRgb;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
    // sRGB is the source and the photo's profile the destination, both in the logo's B, G, R byte
    // order, so the pixels need no reordering.
    cmsHTRANSFORM transform =
        srgb == nullptr ? nullptr
                        : cmsCreateTransformTHR(context, srgb, TYPE_BGR_8, photo, TYPE_BGR_8,
                                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // Stays so when the sRGB profile or the transform cannot be made, not just when the profile's
    // bytes cannot be read.
    LogoColourStatus status = kLogoColourUnreadable;
    if (transform != nullptr) {
        if (moves_nothing(transform)) {
            status = kLogoColourSame;
        } else {
            convert_pixels(transform, pixels, width, height, row_padding, out);
            status = kLogoColourConverted;
        }
        cmsDeleteTransform(transform);
    }
    if (srgb != nullptr) cmsCloseProfile(srgb);
    cmsCloseProfile(photo);
    cmsDeleteContext(context);
    return status;
}
