/*
 * Settles a photo's output from its name and the requested format alone: a table lookup tells
 * whether marking in place may be tried, and a separate choice gives the pixel path's encoding for
 * when it is not.
 */
#include "batch/own_format.h"

#include "batch/walk.h"

#include <cstring>

namespace {

struct OwnFormat {
    const char* extension;  // as picture_extension gives it (walk.h)
    MarkFormat format;
};

const OwnFormat kOwnFormats[] = {
    {".jpg", kMarkJpeg},
    {".jpeg", kMarkJpeg},
    {".png", kMarkPng},
    {".tif", kMarkTiff},
    {".tiff", kMarkTiff},
    {".webp", kMarkWebp},
};

}  // namespace

bool own_format_of(const std::string& name, MarkFormat* format) {
    const char* extension = picture_extension(name);
    if (extension == nullptr) return false;
    for (const OwnFormat& own : kOwnFormats) {
        if (std::strcmp(own.extension, extension) == 0) {
            *format = own.format;
            return true;
        }
    }
    return false;
}

// On false, *format may still have been written: "b.png" under kResultJpeg leaves kMarkPng there,
// so callers must go by the return value.
bool in_place_allowed(const std::string& name, ResultFormat result, MarkFormat* format) {
    if (result == kResultBmp || !own_format_of(name, format)) return false;
    if (result == kResultJpeg) return *format == kMarkJpeg;
    if (result == kResultPng) return *format == kMarkPng;
    return true;
}

int pixel_result_of(const std::string& name, ResultFormat result) {
    if (result == kResultJpeg) return kEncodeJpeg;
    if (result == kResultPng) return kEncodePng;
    if (result == kResultBmp) return -1;
    const char* extension = picture_extension(name);
    // The null test has to come first, since strcmp needs a real string.
    if (extension == nullptr || std::strcmp(extension, ".bmp") == 0) return -1;
    for (const char* heif : {".heic", ".heif", ".avif"}) {
        if (std::strcmp(extension, heif) == 0) return kEncodeJpeg;
    }
    return kEncodePng;
}
