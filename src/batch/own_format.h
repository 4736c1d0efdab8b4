// Which photos come back in their own format under --convert --format own, one entry for each
// name ending of a format that mark_in_place.h marks: adding a format is a line here and its
// marker in the module.
//
// The rule, decided once for each input when the run is planned and kept by its pass: a photo
// whose name ends in one of these (any letter case) and whose header the format's marker takes
// (mark_takes, which reads the file's header alone) is marked in place, its result under its
// own name; every other photo gives NAME.bmp, by the pixel path. A photo that the marker refuses
// from its header (a CMYK JPEG, say) is thus a NAME.bmp from the start, never tried twice under
// two names.
//
// What the pixel path writes (--format and a photo's name, pixel_result_of): under own, a HEIF
// photo (.heic .heif .avif) a JPEG, since the batch writes no HEIF; a GIF, and a photo of a
// format above that its marker refused, a PNG, the format that holds every blend losslessly; a
// BMP, or a name of no picture ending, the 24-bit BMP. Under jpeg or png, every photo not
// marked in place that format; under bmp, every photo the 24-bit BMP.
#ifndef TAVLOK_BATCH_OWN_FORMAT_H
#define TAVLOK_BATCH_OWN_FORMAT_H

#include <string>

#include "batch/batch_options.h"
#include "picture/encode.h"
#include "picture/mark_in_place.h"

// The format whose marker may take a photo named `name`; false for a name of none of them.
bool own_format_of(const std::string& name, MarkFormat* format);

// Whether a photo named `name` may be marked in place under `result` (--format): under own, a
// photo of any of those formats; under jpeg or png, a JPEG or a PNG photo; under bmp, none.
bool in_place_allowed(const std::string& name, ResultFormat result, MarkFormat* format);

// What the pixel path writes for a photo named `name` under `result` (the rule above): the
// format it is encoded in, or -1 for the 24-bit BMP.
int pixel_result_of(const std::string& name, ResultFormat result);

#endif
