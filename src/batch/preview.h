// --preview FILE.png: a contact sheet of the photos a run would mark first, instead of the run.
// The run is planned as it would be (the walk, -k's record, the result names, the refusals that
// stop a run), then only its first --preview-count inputs (12 by default; those -k leaves out
// are left out as the run leaves them, and not counted) go through the run's own pass, with
// every option of the run; each result is written whole to its thread's temporary as the run
// writes it, read back from there as a thumbnail (preview_cells.h) and discarded. Nothing is
// written but the sheet: no result, no folder of results, no record entry. The sheet is FILE in
// OUTDIR, a plain name ending in .png, written whole to a temporary there and given its name
// once written (temporaries.h), as a result is. A photo that is not marked or fails gets the
// line the run gives it and no cell; the others are keyed on standard output, "NAME: cell K of
// the sheet (row R, column C)", and the summary says where the sheet went. Exit status 0 when
// the sheet was written; otherwise as the run's: 0 when -k left every photo out, 1 when none
// of the photos was marked or the sheet could not be written, 2 for the run's refusals.
#ifndef TAVLOK_BATCH_PREVIEW_H
#define TAVLOK_BATCH_PREVIEW_H

#include <cstddef>
#include <string>

#include "batch/batch_options.h"
#include "batch/plan.h"
#include "batch/platform.h"
#include "batch/preview_cells.h"
#include "batch/workers.h"

// Why `name` cannot be the sheet's name: empty when it is a plain name in OUTDIR (no folder in
// it, not beginning with ".", which the batch's own files take) that ends in .png (any case).
std::string preview_name_problem(const std::string& name);

// After the plan: refuses a sheet whose name is the result of one of the run's inputs (as the
// output folder's filesystem compares names), or names in the held `output` something other
// than a regular file, or the logo (`logo`) or one of the inputs; then keeps only the preview's
// inputs in *plan and makes room for their thumbnails. Returns 0, or -1 after printing the
// refusal.
int plan_preview(const BatchOptions& options, const HeldFolder& output, bool folds_case,
                 const FileStamp& logo, Plan* plan, PreviewCells* cells);

// After the threads (`all_ended`: none is left blocked): the rest of the report, the sheet of
// the thumbnails made, written when no stop signal came, the key of its cells and the
// preview's summary. *written says whether the sheet was written. Returns the exit status
// (above), 2 when the report could not be written.
int finish_preview(const BatchOptions& options, Run* run, PreviewCells* cells, bool all_ended,
                   int signal_number, double seconds, bool* written);

#endif
