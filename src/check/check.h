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

// A verdict and its texts, as tavlok-check prints them.
struct CheckReport {
    CheckVerdict verdict;
    std::string reason;  // the text after "NAME: VERDICT: " on the report's first line
    std::string fix;     // the text after "  fix: " on its second line; empty for kOverlaid
};

// The verdict's word as tavlok-check prints it: "overlaid", "misread", "not overlaid", "refused".
const char* verdict_name(CheckVerdict verdict);

// Judges the file `name` without printing anything; never waits, and reads no more than the
// loader would (read_file_facts). `report` may be null.
CheckVerdict judge_file(const char* name, CheckRole role, CheckReport* report);

// The same judgement from facts already read, so that a program that has the file open judges
// exactly what it will read. `name` appears only in the fix commands.
CheckVerdict judge_facts(const char* name, const BmpFileFacts& facts, CheckRole role,
                         CheckReport* report);

// Judges the file `name` and prints its report: "NAME: VERDICT: reason" and, for every verdict
// but kOverlaid, a second line with the fix. With `quiet` an overlaid file prints nothing.
CheckVerdict check_file(const char* name, bool quiet);

// The program: tavlok-check [-q] [--] FILE...; --help, --version. Returns the exit status: 0
// when every file is overlaid, 1 when any is not, 2 for a usage error or a report that could
// not be written.
int tavlok_check_main(int argc, char** argv);

// The programs' version, as --version prints it; "unknown" where the build gave none.
extern const char kTavlokVersion[];

#endif
