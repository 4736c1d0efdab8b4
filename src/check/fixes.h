// The fixes, for the files of tavlok-check: the commands that convert a picture into a file
// tavlok overlays (ImageMagick's convert or netpbm's bmptopnm, with black columns added where
// the picture's size alone makes tavlok take it for 8-bit), the advice where no conversion
// helps, and the shell quoting and names of at most 127 bytes those commands use. Each function
// appends to the fix it is given and reads nothing else; none runs a command.
#ifndef TAVLOK_CHECK_FIXES_H
#define TAVLOK_CHECK_FIXES_H

#include <cstdint>
#include <string>

#include "bmp/bmp.h"
#include "check/check.h"
#include "check/reasons.h"

// tavlok holds each name in 128 bytes with its terminating zero.
const std::size_t kMaxNameBytes = 127;

// A word the shell passes on as it is: quoted when it holds anything but plain characters, and
// led by "./" when it begins with "-" so that no converter takes it for an option.
void append_shell_word(std::string* out, const std::string& word);

// A name of at most 127 bytes, which tavlok takes, for a file made from `name`: NAME.bmp becomes
// NAME`suffix` beside it; where that is too long, the file's own name, cut short, with `suffix`
// in the current folder.
std::string short_name_from(const std::string& name, const char* suffix);

// The smallest width from `width` up at which a 24-bit file of `height` rows, filled up to 4
// bytes a row as the converters write it, is one tavlok takes as 24-bit; 0 when none is (at
// most 65535 pixels, below 2 GiB). tavlok-batch --convert adds the same black columns.
std::int64_t overlaid_width_from(std::int64_t width, std::int64_t height);

// The conversion of the BMP file `name` as its header describes the picture, for `role`.
void bmp_conversion_fix(const std::string& name, const BmpHeaderFields& f, CheckRole role,
                        std::string* fix);

// What a file that is not BMP needs: ImageMagick's convert for the formats identify_format
// names, and nothing known for other bytes.
void other_format_fix(const std::string& name, const OtherFormat& format, CheckRole role,
                      std::string* fix);

// The advice for a file that lacks `missing` bytes of its picture: get it again.
void cut_short_fix(std::int64_t missing, std::string* fix);

#endif
