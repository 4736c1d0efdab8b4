// The logo of a run, loaded once before any photo: read and judged as tavlok-check judges a
// secondary image, or decoded where tavlok-check's fix converts it.
#ifndef TAVLOK_BATCH_LOGO_LOAD_H
#define TAVLOK_BATCH_LOGO_LOAD_H

#include <string>

#include "batch/logo.h"
#include "batch/platform.h"
#include "picture/decode.h"

// The decoder, set up once before the first picture is decoded (nullptr until then); false
// after printing why when no memory is left for it.
bool ensure_decoder(Decoder** decoder);

// Reads and judges the logo `name` as tavlok-check judges a secondary image, into a buffer from
// allocate_buffer (huge pages when `huge_pages` asks for them) that lives until the run ends;
// one that tavlok would not overlay as it is is decoded where this build can decode and
// tavlok-check's fix converts it: with --convert (`convert`) whatever its format, without it only
// when it has transparency (a PNG, a 32-bit BMP), into the decoded picture's buffer. Returns 0,
// or -1 after printing why on standard error. *stamp gets the logo's stamp, taken before it is
// read, for the record of the results made.
int load_logo(const std::string& name, bool convert, bool huge_pages, Decoder** decoder,
              LogoPixels* logo, FileStamp* stamp);

#endif
