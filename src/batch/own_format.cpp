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
