// What the batch knows of one input before it streams it: tavlok-check's report (verdict, reason,
// fix) and, for a file tavlok would overlay, the geometry tavlok's loader takes from its header.
//
// Both judgements start from the batch's own open (open_input_file) and never open the name again,
// so that the verdict, the bytes copied and the line printed all describe one and the same file.
// They print nothing and change nothing.
#ifndef TAVLOK_BATCH_VERDICT_H
#define TAVLOK_BATCH_VERDICT_H

#include "batch/stream.h"
#include "check/check.h"

struct InputJudgement {
    CheckReport report;  // the reason is without the file's name
    MainLayout layout;   // the geometry tavlok takes (the logo's too) when report.verdict is
                         // kOverlaid; all zero otherwise
};

// Judges the file open as `fd`, named `name` in the report, as tavlok-check does for `role`
// (kRoleMain for a photo, kRoleSecondary for the logo), from its header and length read there.
// The descriptor's position afterwards is unspecified.
void judge_open_input(int fd, const char* name, CheckRole role, InputJudgement* judgement);

// Judges the file whose open_input_file failed with `open_error` (its errno) from that failure
// alone: ESPIPE, a FIFO that was not opened, else a file that cannot be opened.
void judge_failed_open(int open_error, const char* name, CheckRole role,
                       InputJudgement* judgement);

#endif
