// The preview of a run: its plan cut to the preview's inputs, and its sheet.
#include "batch/preview.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "batch/paths.h"
#include "batch/report.h"
#include "batch/report_output.h"
#include "batch/stop.h"
#include "batch/temporaries.h"
#include "picture/sheet.h"

namespace {

// Whether `name` ends in ".png", in any letter case.
bool ends_in_png(const std::string& name) {
    // The array holds the closing NUL too, so n is 4. A name of four characters or fewer is
    // refused, so ".png" alone does not pass: something must come before the ending.
    const char kEnd[] = ".png";
    const std::size_t n = sizeof kEnd - 1;
    if (name.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[name.size() - n + i];
        // Only A to Z are folded, by hand, so the answer does not depend on the locale. For
        // "a.PNG" the loop compares indexes 1 to 4, folded to ".png", and the name passes.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kEnd[i]) {
            return false;
        }
    }
    return true;
}

// Whether the input gets a result: neither a folder that could not be listed nor a name outside
// the root.
bool takes_result(const WalkedInput& input) { return input.folder_error == 0 && !input.outside; }

// Refuses what the sheet's name holds in OUTDIR now, where it would be replaced: anything but a
// regular file, or the logo or an input (by device and inode). True when it may be replaced.
bool may_replace(const std::string& sheet, const HeldFolder& output, const FileStamp& logo,
                 const Plan& plan) {
    FileStamp there;
    if (stamp_file_in(output, sheet.c_str(), &there) != 0) return true;
    if (!there.regular) {
        print_shown_refusal("the preview's sheet " + sheet + " would replace what is not a "
                            "regular file there: name another");
        return false;
    }
    // Comparing device and inode rather than paths also catches the logo or an input reached by
    // another name, such as a hard link.
    const auto same = [&there](const FileStamp& file) {
        return file.device == there.device && file.inode == there.inode;
    };
    if (same(logo)) {
        print_shown_refusal("the preview's sheet " + sheet + " would replace the logo");
        return false;
    }
    for (const WalkedInput& input : plan.inputs) {
        FileStamp photo;
        // An input that gets no result or cannot be stamped is passed over: without a stamp there
        // is nothing to compare.
        if (takes_result(input) && stamp_named_file(input.path.c_str(), &photo) == 0 &&
            same(photo)) {
            print_shown_refusal("the preview's sheet " + sheet + " would replace the input " +
                                input.path);
            return false;
        }
    }
    return true;
}

// Writes the sheet, `grid` of RGB rows, to a temporary in OUTDIR and gives it its name; false
// with *problem.
bool write_sheet(const BatchOptions& options, const unsigned char* rgb, const SheetGrid& grid,
                 std::string* problem) {
    // finish_preview comes here only once all threads have ended, so temporary 0 is not shared
    // with one still at work. Each failure puts its reason in *problem, which ends up in the
    // summary.
    int fd = -1;
    if (open_temporary(0, &fd) != kTemporaryOpen) {
        *problem = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    std::string message;
    const DecodeStatus status = write_png_picture(rgb, grid.width, grid.height, fd, &message);
    // The status covers both the encoding and the writing. On failure the temporary is discarded,
    // so no partial sheet is left under the sheet's name.
    if (status != kDecoded) {
        discard_temporary(0, fd);
        *problem = "cannot write it: " + decode_failure(status, message);
        return false;
    }
    // The name is given last, once the PNG is whole, so a failure before this leaves a sheet of an
    // earlier preview as it was.
    if (commit_temporary(0, fd, temporaries_folder(), options.preview.c_str(),
                         options.durable) != 0) {
        *problem = std::string("cannot be saved: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string preview_name_problem(const std::string& name) {
    // The folder check comes first, so the checks below look at a plain name and not at the last
    // part of a path.
    if (name.find('/') != std::string::npos) {
        return "--preview takes a plain name of a file in OUTDIR, without a folder: " + name;
    }
#ifdef _WIN32
    // A backslash separates folders on Windows only; elsewhere it is an ordinary character of a
    // file name and is let through.
    if (name.find('\\') != std::string::npos) {
        return "--preview takes a plain name of a file in OUTDIR, without a folder: " + name;
    }
#endif
    // For an empty name, name[0] is the string's terminating NUL, so this test is false and
    // ends_in_png refuses the name by its length.
    if (name[0] == '.') {
        return "--preview takes a name that does not begin with \".\" (the batch's own files "
               "do): " + name;
    }
    if (!ends_in_png(name)) return "--preview writes a PNG: give a name ending in .png: " + name;
    return "";
}

// The refusals look at the whole plan and so must come before the cut. With 40 inputs and a
// preview of 12, a sheet named like the result of the 30th input is still refused, since a later
// full run would write that result over it.
int plan_preview(const BatchOptions& options, const HeldFolder& output, bool folds_case,
                 const FileStamp& logo, Plan* plan, PreviewCells* cells) {
    // Both sides of the comparison go through comparable_result_name with the same folds_case, so
    // names that the folder's filesystem takes for one file compare equal.
    const std::string sheet = comparable_result_name(options.preview, folds_case);
    for (std::size_t i = 0; i < plan->inputs.size(); ++i) {
        const WalkedInput& input = plan->inputs[i];
        if (!takes_result(input)) continue;
        const std::string below = result_below(*plan, i, options.convert);
        if (comparable_result_name(below, folds_case) == sheet) {
            print_shown_refusal("the preview's sheet " +
                                join_path(options.output_folder, options.preview) +
                                " is the result of " + input.path + ": name another");
            return -1;
        }
    }
    // This goes through plan.inputs as well, so it too must run before the inputs are cut.
    if (!may_replace(options.preview, output, logo, *plan)) return -1;
    // The first inputs, up to the count of those the run would start.
    const std::size_t most =
        static_cast<std::size_t>(options.preview_count > 0 ? options.preview_count
                                                           : kPreviewCount);
    std::size_t kept = 0;
    std::size_t started = 0;
    // The count so far is of the whole plan. It is counted anew for the inputs kept, since
    // finish_preview puts it in the summary.
    plan->skipped_count = 0;
    // Skipped inputs are kept but do not use up the preview's count. With most = 2 and skipped =
    // 1, 0, 1, 0, 0 the loop stops at kept = 4, started = 2 and skipped_count = 2. Any input not
    // skipped counts, even if it later fails, so the sheet can have fewer cells than `most`.
    while (kept < plan->inputs.size() && started < most) {
        if (plan->skipped[kept] != 0) {
            ++plan->skipped_count;
        } else {
            ++started;
        }
        ++kept;
    }
    // These four vectors share one index, the input's place in the plan, and must be cut to the
    // same length.
    plan->inputs.resize(kept);
    plan->skipped.resize(kept);
    plan->regular.resize(kept);
    plan->in_place.resize(kept);
    // The cells use that index too, so they are made only after the cut, one for each input kept,
    // skipped ones among them.
    if (!make_preview_cells(kept, cells)) {
        print_refusal("no memory for the preview's thumbnails");
        return -1;
    }
    return 0;
}

int finish_preview(const BatchOptions& options, Run* run, PreviewCells* cells, bool all_ended,
                   int signal_number, double seconds, bool* written) {
    *written = false;
    std::string text;
    // The counts are taken by position, in the order of the members of PreviewCounts. The zeros
    // for the cells placed, the columns and the rows, and the empty problem, are filled in below.
    PreviewCounts counts{run->photo.plan->inputs.size(),
                         0,
                         run->counts[kNotMarked].load(),
                         run->counts[kFailed].load(),
                         run->photo.plan->skipped_count,
                         0,
                         0,
                         join_path(options.output_folder, options.preview),
                         std::string(),
                         seconds};
    if (all_ended) {
        // The lock is taken only when every thread has ended. A thread left blocked while holding
        // it would otherwise hang the end of the preview here.
        std::lock_guard<std::mutex> lock(run->report.output);
        finish_report(&run->report.order, &text);
        text += left_alone_text(run->photo.plan->left_alone, options.convert);
    }
    std::vector<std::size_t> placed;
    SheetGrid grid{0, 0, 0, 0};
    unsigned char* sheet = nullptr;
    // The order matters: a stop signal is named as the cause even if threads are left too, and
    // tile_sheet runs only after both tests, because it reads without a lock the cells that the
    // threads write.
    if (signal_number != 0) {
        counts.problem = std::string("interrupted by ") + signal_name(signal_number);
    } else if (!all_ended) {
        counts.problem = "the run did not end";
    } else if ((sheet = tile_sheet(*cells, &grid, &placed)) != nullptr) {
        *written = write_sheet(options, sheet, grid, &counts.problem);
        std::free(sheet);
    } else if (!placed.empty()) {
        // tile_sheet fills `placed` before it allocates, so a null sheet with inputs in `placed`
        // means that the allocation failed.
        counts.problem = "no memory for the sheet";
    } else {
        // No thumbnail was made at all. Failed or unmarked photos explain that; without them, only
        // inputs left out by -k remain.
        counts.problem = counts.not_marked + counts.failed > 0
                             ? "none of its photos was marked"
                             : "-k leaves out every one of its photos, their results up to date";
    }
    // Without a sheet there are no cells to count, so the summary gets the number of photos
    // marked.
    counts.placed = *written ? placed.size() : run->counts[kFileMarked].load();
    if (*written) {
        counts.columns = grid.columns;
        counts.rows = grid.rows;
        // `placed` leads from a cell back to its input. Cells, rows and columns are shown from 1:
        // k = 4 on a grid of 3 columns is cell 5, row 2, column 2.
        for (std::size_t k = 0; k < placed.size(); ++k) {
            const std::size_t columns = static_cast<std::size_t>(grid.columns);
            text += preview_key_line(run->photo.plan->inputs[placed[k]].path, k + 1,
                                     k / columns + 1, k % columns + 1);
        }
    }
    text += preview_summary_text(counts, kThumbnailBox);
    const bool reported = all_ended ? write_report(text) : write_standard_output_now(text);
    if (!reported || run->report.failed.load()) {
        const int error = errno;
        std::fprintf(stderr, "tavlok-batch: cannot write the report: %s\n", std::strerror(error));
        return 2;
    }
    // Without a sheet, as the run: 0 when it had nothing to do, 1 when something was not done
    // (the sheet among it).
    const bool all_done = counts.not_marked + counts.failed == 0 && placed.empty();
    return *written || (all_done && signal_number == 0 && all_ended) ? 0 : 1;
}
