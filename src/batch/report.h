// The report of a run, in the order of the inputs whatever order the threads finish them in:
// one line for each input not marked, a name and a short reason; after them one block that
// counts those inputs by cause, each cause with one fix; last the summary, whose counts add up to
// the inputs and which ends with what to do next.
//
// Names come here as they are, bytes from the command line, a list or a folder: the texts made
// here show them escaped (shown_text.h); with the refusals of report_output.h, the only place of
// the batch that does so.
//
// Lines wait only for the inputs before them: an input's line is written as soon as every
// earlier input is done, so the work never waits for the report, and memory holds only the lines
// of inputs finished ahead of an earlier one. Nothing here writes: the caller gets the text to
// write, and serialises the calls.
#ifndef TAVLOK_BATCH_REPORT_H
#define TAVLOK_BATCH_REPORT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/walk.h"
#include "check/check.h"
#include "picture/decode.h"

// What one input not marked adds to the report.
struct Finding {
    std::string line;       // "NAME: VERDICT: REASON", without a line end, names shown escaped
    std::string cause;      // its group: inputs with one cause share this text and the fix
    std::string cause_one;  // the cause said of one file: "has a version-5 header"
    std::string cause_many; // ... and of several: "have a version-5 header"
    std::string fix;        // one fix for the whole group
};

// The finding for a file that tavlok would not overlay: "NAME: VERDICT: REASON", and the fix for
// its cause (the cause's reason shows names escaped already, as tavlok-check's do).
Finding verdict_finding(const std::string& name, CheckVerdict verdict, const CheckCause& cause);

// The finding for a photo that tavlok would overlay but whose result was not written ("NAME: not
// written: REASON"), `changed` when it changed while read; the fix is to run again.
Finding failure_finding(const std::string& name, const std::string& reason, bool changed);

// The finding for a photo whose result would go into a folder below OUTDIR that is a symbolic
// link ("NAME: not written: its folder FOLDER is a symbolic link").
Finding link_folder_finding(const std::string& name, const std::string& folder);

// The finding for a picture that --convert found cut short (`cut_short`) or damaged ("NAME: not
// converted: cut short" / "damaged"); one cut short shares the cause of a BMP file cut short.
Finding damage_finding(const std::string& name, bool cut_short);

// The finding for a picture over a limit of ImageMagick's resource policy ("NAME: not converted:
// REASON", the reason naming the limit): one cause for all, whose fix says how to raise them.
Finding policy_finding(const std::string& name, const std::string& reason);

// The finding for a picture that --convert could not decode for another reason, `why` as
// decode_failure says it: "NAME: not converted: WHY", a cause of its own for each reason.
Finding conversion_finding(const std::string& name, const std::string& why);

// Why a picture was not decoded (`message`: the decoder's own words), for its line.
std::string decode_failure(DecodeStatus status, const std::string& message);

// The line of a photo that was marked with `notes` ("NAME: NOTES"): in input order, of no cause.
Finding marked_finding(const std::string& name, const std::string& notes);

// The note of a photo that the logo leaves as it is: its result is the photo's bytes (it is black
// there, or `by_opacity`, the run's opacity is too low to change a byte).
std::string unchanged_note(std::int32_t width, std::int32_t height, bool by_opacity);

// tavlok-check's report on `name`: "NAME: VERDICT: REASON; fix: FIX", without a newline.
std::string verdict_line(const std::string& name, const CheckReport& report);

// The finding for a folder given or found that could not be listed ("NAME: not read: REASON").
Finding folder_finding(const std::string& name, const std::string& reason);

// The finding for a name given outside the root folder (--root): "NAME: not read: it is not
// below the root ROOT".
Finding outside_root_finding(const std::string& name, const std::string& root);

struct CauseGroup {
    std::string cause_one;
    std::string cause_many;
    std::string fix;
    std::size_t count;
};

struct ReportOrder {
    std::vector<char> done;                     // by input: finished, or never to be started
    std::map<std::size_t, Finding> waiting;     // findings of inputs done ahead of an earlier one
    std::size_t next;                           // the first input not yet done
    std::vector<CauseGroup> groups;             // in the order their first file was reported
    std::map<std::string, std::size_t> group_of;  // cause -> index in groups
};

void start_report(std::size_t inputs, ReportOrder* order);

// Input `index` is done; `finding` is null when it was marked or skipped. Appends to *ready the
// lines (each with its "\n") that can be written now, in input order.
void finish_input(ReportOrder* order, std::size_t index, const Finding* finding,
                  std::string* ready);

// After the run: appends the lines still waiting (inputs after one that was never started), in
// order, then the block of causes, each "tavlok-batch: N files have CAUSE: FIX", the most
// frequent first.
void finish_report(ReportOrder* order, std::string* ready);

// What the walk left alone, with its line end, for after the block of causes: "tavlok-batch: 6
// other files left alone: 2 .heic, 2 hidden, 1 .mov, 1 without extension; --convert would take 1
// of them; not entered: 1 hidden folder, 1 link to a folder". The most frequent kinds first, at
// most five named, the rest as "and N more"; the --convert clause only where `convert` is off.
// Empty when the walk left nothing alone.
std::string left_alone_text(const LeftAlone& left, bool convert);

// The counts of a run, by how each input ended, and how it ended.
struct RunCounts {
    std::size_t inputs;
    std::size_t marked;
    std::size_t not_marked;   // tavlok would not overlay them as they are
    std::size_t failed;       // tavlok would; reading or writing failed
    std::size_t skipped;      // by -k, their results up to date
    std::size_t converted;    // of the marked, those decoded first (--convert)
    std::size_t convertible;  // of the not marked, those --convert would decode
    std::int64_t bytes_marked;
    double seconds;
    bool disk_full;
    bool folder_gone;         // the output folder no longer takes files
    const char* signal;       // the stop signal's name, or null
    bool all_done;            // every input started was done (so a signal interrupted nothing)
    bool list_unread = false; // the signal came while a list was read: nothing was started
    bool scaled = false;      // --logo-width or --logo-height given
    std::size_t logo_sizes = 0;  // with them, the sizes the logo was resized to
};

// "tavlok-batch: 58 marked, 0 not marked, 0 failed, 0 skipped, 92 not started; 58.0 MB in
// 1.2 s; interrupted by SIGINT; run again with -k to finish", with its line end; the inputs not
// started are those the counts leave. With a scale, after the figures: "; the logo resized for 5
// sizes".
std::string summary_text(const RunCounts& counts);

// The key of a preview's sheet (preview.h): "NAME: cell K of the sheet (row R, column C)", with
// its line end, counted from 1.
std::string preview_key_line(const std::string& name, std::size_t cell, std::size_t row,
                             std::size_t column);

// The counts of a preview, and where its sheet went.
struct PreviewCounts {
    std::size_t inputs;       // of the preview
    std::size_t placed;       // on the sheet
    std::size_t not_marked;
    std::size_t failed;
    std::size_t skipped;
    std::int32_t columns;     // of the sheet's grid
    std::int32_t rows;
    std::string sheet;        // OUTDIR/NAME
    std::string problem;      // why it was not written; empty when it was
    double seconds;
};

// "tavlok-batch: preview: 11 photos on the sheet out/p.png (4 x 3 cells of 256 x 256 pixels, in
// input order); 1 not marked, 0 failed, 0 skipped of 12 inputs; no result written; 0.4 s", or
// "... preview: no sheet written: PROBLEM; ...", with its line end.
std::string preview_summary_text(const PreviewCounts& counts, std::int32_t box);

#endif
