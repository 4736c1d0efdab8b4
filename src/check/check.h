// tavlok-check: says, in English, what tavlok does with a file as an input image, why, and the
// command that fixes it.
//
// The verdict comes from the loader's own size rules (infer_layout in bmp/) applied to the
// file's header and its length; nothing else of the file is read, and nothing is changed. The
// open does not wait for a FIFO's writer, and a file that cannot be read at a position is
// refused before any read, as tavlok refuses it. The rest of the header, which tavlok does not
// look at, explains why a file is refused or how it would be misread.
// judge_file and judge_facts give the verdict and its texts without printing anything, for a
// program that decides by them; check_file prints them as tavlok-check does.
// Reports go to standard output, usage errors to standard error.
#ifndef TAVLOK_CHECK_CHECK_H
#define TAVLOK_CHECK_CHECK_H

#include <cstdint>
#include <string>

#include "bmp/bmp.h"

enum CheckVerdict {
    kOverlaid = 0,  // taken as 24-bit, and the header agrees: the blend lands on the picture
    kMisread,       // taken as 24-bit, but the header says the pixels are elsewhere or otherwise
    kNotOverlaid,   // taken as 8-bit paletted: tavlok writes the main image unchanged
    kRefused,       // tavlok prints its "Chyba: ..." lines and stops
};

// Whose advice is wanted: the fix for some files depends on whether the file is to be the main
// or the secondary image; kRoleEither gives the advice for both.
enum CheckRole { kRoleEither = 0, kRoleMain, kRoleSecondary };

// What a fix does, whatever its words: a program decides by the kind, never by the text.
enum CheckFixKind {
    kFixNone = 0,        // overlaid: nothing to fix
    kFixConvert,         // ImageMagick's convert makes a 24-bit file (netpbm's bmptopnm beside it)
    kFixBlackColumns,    // convert makes one with black columns added on the right
    kFixNoConverter,     // no conversion: neither converter decodes the encoding right
    kFixNoPixels,        // no conversion: the header's sides leave no pixel
    kFixTooLarge,        // no conversion: a side over 65535 pixels
    kFixTooManyBytes,    // no conversion: 2 GiB or more as a 24-bit file
    kFixSizeFor8Bit,     // no conversion: no width from the picture's up is taken as 24-bit
    kFixCutShort,        // no conversion: the file is cut short; get it again
    kFixNoPictureLeft,   // no conversion: shorter than the header, with no picture in it
    kFixUnknownFormat,   // no conversion: of no picture format known; give a BMP file
    kFixCheckName,       // the file cannot be opened: check its name and permissions
    kFixRegularFile,     // not a regular file: save the picture into one
    kFixGiveBmp,         // its header cannot be read: give a BMP file
    kFixDotSlash,        // a name tavlok takes for a label: give it as ./NAME
    kFixShortName,       // a name over 127 bytes: copy the file to a shorter one
};

// A fix by kind, with the numbers its text is made from; the fields a kind does not name are 0.
struct CheckFix {
    CheckFixKind kind;
    std::int64_t width;         // the picture's sides: the conversions and the kinds of no
    std::int64_t height;        // conversion that name them
    std::int64_t padded_width;  // kFixBlackColumns: the width with the columns added
    std::int64_t missing;       // kFixCutShort: the bytes of the picture missing
    bool alpha;                 // a conversion: the picture has transparency, said before it
    bool netpbm_too;            // kFixConvert: bmptopnm's command is offered as well
};

// A verdict and its texts, as tavlok-check prints them.
struct CheckReport {
    CheckVerdict verdict;
    std::string reason;  // the text after "NAME: VERDICT: " on the report's first line
    std::string fix;     // the text after "  fix: " on its second line; empty for kOverlaid;
                         // made from `remedy`, for output only
    CheckFix remedy;     // the fix by kind, which a program decides by
};

// Whether the fix is a conversion into a 24-bit BMP file: a command of ImageMagick's convert,
// alone or after a sentence (on black columns, on transparency). These are the files that
// tavlok-batch --convert decodes itself.
bool fix_converts(const CheckFix& fix);

// The verdict's word as tavlok-check prints it: "overlaid", "misread", "not overlaid", "refused".
const char* verdict_name(CheckVerdict verdict);

// Judges the file `name` without printing anything; never waits, and reads no more than the
// loader would (read_file_facts). `report` may be null.
CheckVerdict judge_file(const char* name, CheckRole role, CheckReport* report);

// The same judgement from facts already read, so that a program that has the file open judges
// exactly what it will read. `name` appears only in the fix commands.
CheckVerdict judge_facts(const char* name, const BmpFileFacts& facts, CheckRole role,
                         CheckReport* report);

// The judgement of what the file holds alone, without the rules of tavlok's command line for
// names (at most 127 bytes, none beginning with "-"): for a program that opens and writes the
// files itself rather than giving their names to tavlok.
CheckVerdict judge_contents_facts(const char* name, const BmpFileFacts& facts, CheckRole role,
                                  CheckReport* report);

// Why a file is not overlaid, in a few words, for a program that reports many files at once:
// files with one key share the cause and one fix.
enum CheckCauseKind {
    kCauseOpen = 0,      // cannot be opened
    kCauseSeek,          // not a regular file
    kCauseRead,          // the header cannot be read
    kCauseFormat,        // a picture of another format
    kCauseEmpty,         // an empty file
    kCauseUnknown,       // not a picture file
    kCauseCut,           // cut short
    kCauseEncoding,      // a BMP encoding other than tavlok's
    kCauseShort,         // too short to hold a picture
    kCauseSizeFor8Bit,   // a 24-bit picture whose size tavlok takes for 8-bit
    kCauseDeclaredSize,  // a declared size other than the file's length
    kCauseOther,         // sizes tavlok's rules cannot place
};

struct CheckCause {
    CheckCauseKind kind;   // what a program decides by; the texts are for output only
    std::string key;       // files with one key share the cause: the kind and what it names
    std::string reason;    // for the file's own line: "a version-5 header"
    std::string of_one;    // the cause said of one file: "has a version-5 header"
    std::string of_many;   // ... and of several: "have a version-5 header"
    bool by_conversion;    // converting the picture into a 24-bit BMP file mends it
};

// The cause of a verdict other than kOverlaid, from the same facts and its report. A file of
// another format is named for what it is, with nothing of its bytes read as a BMP header.
void describe_cause(const BmpFileFacts& facts, const CheckReport& report, CheckCause* cause);

// Prints the report of the file `name` as check_file does: nothing for an overlaid file when
// `quiet`.
void print_report(const char* name, const CheckReport& report, bool quiet);

// Judges the file `name` and prints its report: "NAME: VERDICT: reason" and, for every verdict
// but kOverlaid, a second line with the fix. With `quiet` an overlaid file prints nothing.
CheckVerdict check_file(const char* name, bool quiet);

// The program: tavlok-check [-q] [--] FILE...; tavlok-check [-q] --logo LOGO [KNOB...] [--]
// PHOTO... (check/logo_report.h); --help, --version. Returns the exit status: 0 when every file
// is overlaid, 1 when any is not, 2 for a usage error or a report that could not be written.
int tavlok_check_main(int argc, char** argv);

#endif
