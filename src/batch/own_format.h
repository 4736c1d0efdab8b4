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
#ifndef TAVLOK_BATCH_OWN_FORMAT_H
#define TAVLOK_BATCH_OWN_FORMAT_H

#include <string>

#include "picture/mark_in_place.h"

// The format whose marker may take a photo named `name`; false for a name of none of them.
bool own_format_of(const std::string& name, MarkFormat* format);

#endif
