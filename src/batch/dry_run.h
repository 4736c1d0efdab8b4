// --dry-run: the run as planned, every input judged as its pass judges it up to the point where
// it would write, and nothing written: no result, no temporary, no folder, no record. Each input
// gets one line in input order, "NAME -> RESULT (SIZE)" where a result would be written, or the
// line the run prints for it; then the run's block of causes, and a summary with the total size
// of the results and the free space of OUTDIR's filesystem (a warning on standard error where
// they would not fit). A picture --convert would decode is judged by its header alone: its
// pixels are never decoded.
//
// The size said of a result: a BMP's as its header declares it; a photo marked in its own
// format, about its own size; a converted picture, the 24-bit file of its width and height as
// its header gives them (turned by a JPEG's orientation), 54 bytes and its rows filled up to 4
// bytes.
#ifndef TAVLOK_BATCH_DRY_RUN_H
#define TAVLOK_BATCH_DRY_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "batch/batch_options.h"
#include "batch/plan.h"

// The output folder as a run checks it, without making it or anything in it: a folder this
// process may create files in, or, where it is missing, the nearest folder above it that exists
// and takes new folders. *folds_case is what the filesystem says of itself (false where only a
// file made there could tell). Returns 0, or -1 after printing the refusal the run prints.
int check_output_folder_unchanged(const std::string& folder, bool* folds_case);

// The 24-bit BMP's size for a picture of `width` x `height` pixels: 54 + height * row stride.
std::int64_t converted_bmp_size(std::int64_t width, std::int64_t height);

// The width and height a picture's first `n` bytes give, where they do: a BMP of any encoding,
// PNG, GIF and WebP as identify_format reads them, a JPEG from its frame header, its EXIF
// orientation (5..8) swapping the two. False when unknown (TIFF, a JPEG whose frame header comes
// later).
bool picture_size_from_header(const unsigned char* head, std::size_t n, std::int64_t* width,
                              std::int64_t* height);

// Judges every input of `plan` as the run would and writes the report. Returns the exit status
// the run would give: 0, 1, or 2 when the report could not be written.
int dry_run(const BatchOptions& options, const Plan& plan);

#endif
