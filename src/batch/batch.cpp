// The run of tavlok-batch from its command line to its exit status: the options and the lists,
// the output folder, the logo, the plan, the threads, the end of the report and the record.
#include "batch/batch.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/buffers.h"
#include "batch/knobs.h"
#include "batch/dry_run.h"
#include "batch/logo.h"
#include "batch/logo_layout.h"
#include "batch/logo_load.h"
#include "batch/logo_sizes.h"
#include "batch/plan.h"
#include "batch/preview.h"
#include "batch/platform.h"
#include "batch/progress.h"
#include "batch/record.h"
#include "batch/report.h"
#include "batch/report_output.h"
#include "batch/run_folders.h"
#include "batch/stop.h"
#include "batch/temporaries.h"
#include "batch/workers.h"
#include "overlay/opacity.h"
#include "picture/decode.h"
#include "picture/resize.h"
#include "version/version.h"

namespace {

// The lines still waiting, the block of causes and the summary line, with its newline; with a
// worker left blocked on the report (`all_ended` false), which holds its lock, the summary alone.
std::string end_of_report(Run* run, std::size_t to_do, std::size_t skipped, double seconds,
                          int signal_number, bool all_ended) {
    std::string text;
    if (all_ended) {
        std::lock_guard<std::mutex> lock(run->report.output);
        finish_report(&run->report.order, &text);
        text += left_alone_text(run->photo.plan->left_alone, run->photo.options->convert);
    }
    RunCounts counts{run->photo.plan->inputs.size(),
                           run->counts[kFileMarked].load(),
                           run->counts[kNotMarked].load(),
                           run->counts[kFailed].load(),
                           skipped,
                           run->photo.converted.load(),
                           run->photo.convertible.load(),
                           run->photo.bytes_marked.load(),
                           seconds,
                           run->photo.disk_full.load(),
                           run->photo.folder_gone.load(),
                           signal_number != 0 ? signal_name(signal_number) : nullptr,
                           run->finished.load() == to_do};
    counts.scaled = run->photo.layout->scale.side != kScaleNone;
    if (run->photo.layout->sizes != nullptr) {
        counts.logo_sizes = logo_sizes_made(run->photo.layout->sizes);
    }
    return text + summary_text(counts);
}

// A stop signal came while a list was still being read (its writer kept it open): nothing was
// started; the summary says so, and the run ends by the signal.
int stopped_while_listing(double seconds) {
    const int signal_number = caught_stop_signal();
    RunCounts counts{0, 0, 0, 0, 0, 0, 0, 0, seconds, false, false, signal_name(signal_number),
                     false};
    counts.list_unread = true;
    write_report(summary_text(counts));
    die_by_signal(signal_number);
    return 128 + signal_number;
}

int usage_error(const std::string& message) {
    // The words of the command line and the lists' names, as report lines show names.
    print_shown_refusal(message);
    print_usage();
    return 2;
}

// Releases the logo's buffer, its lit spans and the decoder, once no thread uses them.
void release_run_memory(LogoPixels* logo, Decoder* decoder) {
    std::free(const_cast<unsigned char*>(logo->data));
    logo->data = nullptr;
    release_lit_spans(const_cast<LogoLitSpans*>(logo->lit));
    logo->lit = nullptr;
    stop_decoder(decoder);
}

}  // namespace

int tavlok_batch_main(int argc, char** argv) {
    // Before anything is opened (so that no file becomes standard output) and before the lists
    // are read (so that a stop signal then is caught and reported).
    keep_standard_descriptors_taken();
    catch_stop_signals();
    const auto start = std::chrono::steady_clock::now();
    BatchOptions options;
    std::string message;
    switch (parse_batch_options(argc, argv, &options, &message)) {
        case kWantsHelp: return print_help() ? 0 : 2;
        case kWantsVersion:
            std::printf("tavlok-batch %s\n", kTavlokVersion);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case kUsageError: return usage_error(message);
        case kParsed: break;
    }
    if (!options.preview.empty() && !preview_name_problem(options.preview).empty()) {
        return usage_error(preview_name_problem(options.preview));
    }
    for (const std::string& list : options.lists) {
        const int listed = read_name_list(list, stop_signal_flag(), &options.files, &message);
        if (listed < 0) return usage_error(message);
        if (listed > 0) return stopped_while_listing(seconds_since(start));
    }
    if (options.convert && !decoder_built()) {
        print_refusal("--convert needs an imaging library, and " + decoder_description());
        return 2;
    }
    const bool scaled = options.scale.side != kScaleNone;
    if (scaled && !decoder_built()) {
        print_refusal(std::string(options.scale.side == kScaleWidth ? "--logo-width"
                                                                    : "--logo-height") +
                      " needs an imaging library to resize the logo, and " +
                      decoder_description());
        return 2;
    }
    if (!options.preview.empty() && !decoder_built()) {
        print_refusal("--preview needs an imaging library, and " + decoder_description());
        return 2;
    }
    if (options.files.empty()) print_refusal("no input given: the lists hold no name");
    int jobs = options.jobs > 0 ? options.jobs : processor_count();
    const int room = threads_within_descriptor_limit();
    if (jobs > room) {
        if (options.jobs > 0) {
            print_refusal("-j " + std::to_string(options.jobs) + ": the limit of open files (ulimit"
                          " -n) leaves room for " + std::to_string(room) + " threads; using " +
                          std::to_string(room));
        }
        jobs = room;
    }
    if (prepare_temporaries(options.output_folder, jobs) != 0) {
        print_refusal_about("cannot use the output folder ", options.output_folder,
                            std::string(": ") + std::strerror(errno));
        return 2;
    }
    std::vector<std::string> made_folders;
    bool folds_case = false;
    if (options.dry_run) {
        if (check_output_folder_unchanged(options.output_folder, &folds_case) != 0) return 2;
    } else if (check_output_folder(options.output_folder, &made_folders, &folds_case) != 0) {
        remove_folders(made_folders);
        return 2;
    }
    if (!options.dry_run) remove_leftover_temporaries(temporaries_folder());
    LogoPixels logo{nullptr, 0, 0, 0, nullptr};
    FileStamp logo_stamp{0, 0, 0, 0, 0, 0, 0, false, 0};
    Decoder* decoder = nullptr;
    MadeRecord record;
    record.knobs = knobs_text(options);
    if (options.skip_existing) {
        read_record(options.output_folder, &record);
    } else {
        name_record(options.output_folder, &record);
    }
    Plan plan;
    PreviewCells cells;
    std::vector<std::string> refusals;
    const bool preview = !options.preview.empty();
    bool refused = ((options.convert || preview || (scaled && !options.dry_run)) &&
                    !ensure_decoder(&decoder)) ||
                   load_logo(options.logo, options.convert,
                             photos_a_thread(options.files.size(), jobs) >= kPhotosForHugePages,
                             &decoder, &logo, &logo_stamp) != 0;
    LaidLogo whole_logo;
    if (!refused && lay_run_logo(default_run_layout(&logo), logo.width, logo.height,
                                 &whole_logo) &&
        !logo_lights_photo(whole_logo)) {
        // Nothing a run could write would differ from its photo.
        print_refusal_about("the logo ", options.logo,
                            " is black everywhere: laid over a photo it changes nothing, so no "
                            "photo was started");
        refused = true;
    }
    if (!refused) {
        PlanRules rules{options.output_folder, &temporaries_folder(), options.logo,
                        logo_stamp,
                        options.skip_existing, folds_case,
                        !folds_case && names_compared_bytewise(options.output_folder.c_str()),
                        options.convert ? kPickEveryPicture : kPickBmp,
                        options.convert, options.format,
                        standard_error_is_terminal(), !options.root.empty(), std::string(),
                        std::string()};
        refused = !options.root.empty() && !use_root(options.root, &rules);
        refused = refused || plan_results(options.files, rules, record, &plan, &refusals) != 0;
        for (const std::string& refusal : refusals) print_shown_refusal(refusal);
        refused = refused || (preview && plan_preview(options, temporaries_folder(), folds_case,
                                                      logo_stamp, &plan, &cells) != 0);
    }
    if (refused) {
        release_preview_cells(&cells);
        release_run_memory(&logo, decoder);
        remove_folders(made_folders);
        return 2;
    }
    // A record that cannot be used costs -k its results, not the run.
    const std::string record_before = record_problem(record, false);
    if (!record_before.empty()) print_shown_refusal(record_before);
    if (options.dry_run) {
        release_run_memory(&logo, decoder);
        return dry_run(options, plan);
    }
    Run run;
    run.photo.options = &options;
    run.photo.plan = &plan;
    run.photo.logo = &logo;
    RunLayout layout = default_run_layout(&logo);
    layout.scale = options.scale;
    if (scaled) {
        layout.sizes = start_logo_sizes(&logo, decoder, resize_picture, stop_signal_flag());
        if (layout.sizes == nullptr) {
            print_refusal("no memory for the logo's sizes");
            release_run_memory(&logo, decoder);
            return 2;
        }
    }
    layout.corner = options.corner;
    layout.margin = options.margin;
    // The run's own table below 100%; at 100% the blend's own, which the fast kernels compute.
    unsigned char opacity_table[256 * 256];
    if (options.opacity < 10000) {
        make_opacity_table(options.opacity, opacity_table);
        layout.blend = opacity_table;
        layout.blend_keeps_every_byte = blend_keeps_every_byte(opacity_table);
    }
    // Photos marked in their own format keep their colour profile: the logo goes into its space.
    if (options.convert && options.format != kResultBmp && !options.raw_colours) {
        layout.colours = start_colour_cache(colour_logo);
    }
    run.photo.layout = &layout;
    run.photo.decoder = decoder;
    run.photo.logo_stamp = &logo_stamp;
    run.photo.record = &record;
    run.photo.preview = preview ? &cells : nullptr;
    run.photo.creation_mask = read_creation_mask();
    run.huge_pages = photos_a_thread(plan.inputs.size(), jobs) >= kPhotosForHugePages;
    run.photo.buffer_bytes =
        buffer_size(plan.inputs_examined, plan.largest_bytes, run.huge_pages);
    start_report(plan.inputs.size(), &run.report.order);
    std::string none;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        if (plan.skipped[i] != 0) finish_input(&run.report.order, i, nullptr, &none);
    }
    const std::size_t to_do = plan.inputs.size() - plan.skipped_count;
    // Finding where the logo is black costs about what one blend of it costs, and each photo
    // after the first then passes over those bytes without looking at them.
    if (to_do > 1) logo.lit = find_lit_spans(logo);
    const int threads = static_cast<std::size_t>(jobs) < to_do ? jobs
                        : to_do > 0                             ? static_cast<int>(to_do)
                                                                : 0;
    bool all_ended = true;
    if (caught_stop_signal() == 0 && threads > 0) all_ended = run_threads(&run, threads, to_do);
    const int signal_number = caught_stop_signal();
    if (preview) {
        // No record entry and no result: the sheet alone, or nothing but the output folder
        // that was there before.
        bool written = false;
        const int status = finish_preview(options, &run, &cells, all_ended, signal_number,
                                          seconds_since(start), &written);
        if (all_ended) {
            release_run_memory(&logo, decoder);
            release_preview_cells(&cells);
        }
        if (!written) remove_folders(made_folders);
        // A stop signal while the sheet was written ends the preview by the signal too.
        const int stopped_by = caught_stop_signal();
        if (stopped_by != 0) {
            die_by_signal(stopped_by);
            return 128 + stopped_by;
        }
        return status;
    }
    const std::string summary = end_of_report(&run, to_do, plan.skipped_count,
                                              seconds_since(start), signal_number, all_ended);
    const std::string record_after = record_problem(record, true);
    if (!record_after.empty()) print_shown_refusal(record_after);
    // With a worker left blocked on standard output, its stream is blocked too: the summary goes
    // only if the reader takes it now.
    const bool summary_written = all_ended ? write_report(summary)
                                           : write_standard_output_now(summary);
    if (all_ended && signal_number == 0) close_record(&record);
    // Workers still running (blocked on the report) may use the logo and the decoder.
    if (all_ended) {
        release_logo_sizes(layout.sizes);
        release_run_memory(&logo, decoder);
        release_colour_cache(layout.colours);
    }
    if (signal_number != 0) {
        die_by_signal(signal_number);
        return 128 + signal_number;
    }
    if (!summary_written || run.report.failed.load()) {
        const int error = errno;
        std::fprintf(stderr, "tavlok-batch: cannot write the report: %s\n", std::strerror(error));
        return 2;
    }
    const std::size_t not_done = run.counts[kNotMarked].load() + run.counts[kFailed].load();
    return not_done == 0 && run.finished.load() == to_do ? 0 : 1;
}
