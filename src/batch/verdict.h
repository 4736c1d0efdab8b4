// What the batch needs to know about one input before it streams it: tavlok-check's verdict,
// reason and fix, and the geometry tavlok's loader takes from the header.
//
// judge_open_input reads the header and the length from a descriptor the caller has opened
// (and will stream from), never from the name again, so that the verdict and the bytes copied
// describe one and the same file. It prints nothing and changes nothing; the descriptor's
// position afterwards is unspecified.
#ifndef TAVLOK_BATCH_VERDICT_H
#define TAVLOK_BATCH_VERDICT_H

#include <cstdint>
#include <string>

#include "check/check.h"

struct InputJudgement {
    CheckVerdict verdict;
    std::string reason;         // tavlok-check's reason, without the file's name
    std::string fix;            // tavlok-check's fix; may be empty
    std::int64_t size;          // the declared size, equal to the length when overlaid
    std::int32_t width;         // the geometry tavlok takes; meaningful when overlaid
    std::int32_t height;
    std::int32_t row_padding;
};

// Judges the file open as `fd`, named `name` in the report, as tavlok-check does for `role`
// (kRoleMain for a photo, kRoleSecondary for the logo). `status` is what the caller's own fstat
// of `fd` said, its kind and length, taken as they are.
void judge_open_input(int fd, const char* name, CheckRole role, const BmpOpenStatus& status,
                      InputJudgement* judgement);

// Judges a file that could not be opened, by its name (the reason says why it cannot be opened).
void judge_named_input(const char* name, CheckRole role, InputJudgement* judgement);

#endif
