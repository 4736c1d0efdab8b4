// The fixes, for the files of tavlok-check: the commands that convert a picture into a file
// tavlok overlays (ImageMagick's convert or netpbm's bmptopnm, with black columns added where
// the picture's size alone makes tavlok take it for 8-bit), the advice where no conversion
// helps, and the shell quoting and names of at most 127 bytes those commands use. A fix is
// decided by kind first, from the header's numbers alone; its text is made from that for the
// report. None reads a file or runs a command.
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

// A fix of `kind` with no numbers: the kinds whose text names none, or only the file.
CheckFix fix_of_kind(CheckFixKind kind);

// The conversion of a BMP file as its header describes the picture, for `role`.
CheckFix bmp_conversion_fix(const BmpHeaderFields& f, CheckRole role);

// What a file that is not BMP needs: ImageMagick's convert for the formats identify_format
// names, and nothing known for other bytes.
CheckFix other_format_fix(const OtherFormat& format, CheckRole role);

// The advice for a file that lacks `missing` bytes of its picture: get it again.
CheckFix cut_short_fix(std::int64_t missing);

// The fix's text for the file `name` in `role`, as tavlok-check prints it after "  fix: "; its
// commands name the file and the one they make from it. Nothing for kFixNone.
void append_fix_text(const std::string& name, CheckRole role, const CheckFix& fix,
                     std::string* out);

#endif
