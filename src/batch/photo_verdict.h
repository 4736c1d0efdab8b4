// What the batch knows of one input before it streams it: tavlok-check's report (verdict, reason,
// fix) and, for a file tavlok would overlay, the geometry tavlok's loader takes from its header.
//
// Both judgements start from the batch's own open (open_input_file) and never open the name again,
// so that the verdict, the bytes copied and the line printed all describe one and the same file.
// They print nothing and change nothing.
#ifndef TAVLOK_BATCH_PHOTO_VERDICT_H
#define TAVLOK_BATCH_PHOTO_VERDICT_H

#include <cstdint>

#include "batch/photo_open.h"
#include "batch/platform.h"
#include "check/check.h"
#include "picture/layout.h"

struct InputJudgement {
    CheckReport report;  // the reason is without the file's name
    MainLayout layout;   // the geometry tavlok takes (the logo's too) when report.verdict is
                         // kOverlaid; all zero otherwise
    int read_error;      // errno of a read of the header that failed (a failing disk) other
                         // than a folder's EISDIR, else 0: then the report is no verdict on what
                         // the file holds
    CheckCause cause;    // why it is not overlaid, in a few words, when it is not
};

// Judges what the input `name` holds as tavlok-check does for `role` (kRoleMain for a photo,
// kRoleSecondary for the logo), without the rules of tavlok's command line for names (the batch
// reads and writes the files itself), from what open_input_file gave for it: the descriptor
// `fd`, whose header and length are read there (its position afterwards is unspecified), with
// `status`, what the caller's own fstat of `fd` said of its kind and length; or, when `fd` is -1,
// the failure's errno `open_error` alone (ESPIPE: a FIFO, which is not opened; else a file that
// cannot be opened). When it is not overlaid, `cause` says why in a few words.
void judge_input(int fd, int open_error, const BmpOpenStatus& status, const char* name,
                 CheckRole role, InputJudgement* judgement);
// The same for a caller that streams the file next: a regular file's first bytes come into
// `ahead` in the read that gives its header, as many as its length and `ahead_bytes` (at least
// 54) allow; *ahead_got says how many (0 for any other kind of file, and after a failed read).
void judge_input_reading_ahead(int fd, int open_error, const BmpOpenStatus& status,
                               const char* name, CheckRole role, unsigned char* ahead,
                               std::int64_t ahead_bytes, std::int64_t* ahead_got,
                               InputJudgement* judgement);

// Finishes the open of an input that open_input_file (or a call like it) gave as *fd, or failed
// to give (-1, errno set): asks fstat about it once, its stamp in *stamp, its kind and length in
// *status, and puts a device back in blocking mode. Returns whether the stamp was taken; *fd is
// -1 with the errno in *open_error when the input could not be opened.
bool opened_input(int* fd, int* open_error, FileStamp* stamp, BmpOpenStatus* status);

// A photo as its pass opens and judges it.
struct OpenedPhoto {
    int fd;                   // -1 when it could not be opened
    FileStamp before;         // its stamp at the open, when `stamped`
    bool stamped;
    std::int64_t ahead;       // its first bytes read with the header
    InputJudgement judgement;
};

// Opens the input `input` (open_photo, `known_regular` where a stat found a regular file) and
// judges it (judge_input_reading_ahead into `ahead`, at most `ahead_bytes`). The fstat that gives
// the stamp, the kind and the length the judgement takes comes before the judgement, so that a
// change after it, to the header too, shows in a stamp taken later.
void open_and_judge_photo(const WalkedInput& input, bool known_regular, KeptFolder* kept,
                          unsigned char* ahead, std::int64_t ahead_bytes, OpenedPhoto* photo);

#endif
