// The run of tavlok-batch: its help, the plan, the workers, the progress line, the reports, the
// summary and the exit status.
#include "batch/run.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "batch/options.h"
#include "batch/plan.h"
#include "batch/platform.h"
#include "batch/record.h"
#include "batch/report.h"
#include "batch/signals.h"
#include "batch/stream.h"
#include "batch/temporaries.h"
#include "batch/verdict.h"
#include "bmp/bmp.h"

namespace {

const char kUsage[] = "Usage: tavlok-batch [OPTIONS] -s LOGO.bmp -o OUTDIR [--] FILE|FOLDER...\n";
const char kHelp[] =
    "Lays LOGO.bmp over every FILE, and every .bmp file in each FOLDER and its subfolders, as\n"
    "tavlok does, one process, several threads: each result is byte for byte what 'tavlok -fi1c\n"
    "FILE -fi2c LOGO.bmp -foc RESULT -typl 0' writes. A FILE's result is OUTDIR/BASENAME; a\n"
    "file found in a FOLDER keeps its path below FOLDER (names beginning with \".\" are left\n"
    "out, links to folders not followed). Only files tavlok-check calls \"overlaid\" are\n"
    "written; every other file gets one line with a short reason, in input order, and one\n"
    "block counts them by cause with a fix for each. Results are given their names only when\n"
    "whole: an interrupted batch leaves no partial file.\n"
    "\n"
    "  -s, --secondary FILE   the logo laid over every photo; read and judged once\n"
    "  -o, --output-dir DIR   the folder of the results, made when missing\n"
    "  -j, --jobs N           number of threads (default: one per processor)\n"
    "  -0, --null-list FILE   also take the NUL-separated names in FILE (\"-\": standard input)\n"
    "  -k, --skip-existing    leave out every input whose result was made from the photo and\n"
    "                         the logo as they are now (finishes an interrupted batch, and\n"
    "                         makes again what a new logo or photo changed)\n"
    "      --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "Long options also as --opt=VALUE. \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 every input marked (or skipped), 1 some not marked or failed, 2 usage error,\n"
    "bad logo or OUTDIR, or two inputs with one result or a result that is an input; 128+signal\n"
    "when interrupted.\n";
const char kTry[] = "Try tavlok-batch --help.\n";

const char kChangedWhileRead[] = "changed while read";
const char kCutShort[] = "changed while read (it ended early)";

// Every photo's pass reuses one buffer of this size per thread: one huge page where the system
// offers them (allocate_image_buffer), since reads into small pages cost more per byte
// (docs/benchmarks.md).
const std::size_t kBufferBytes = std::size_t{2} << 20;

// How often the main thread wakes to redraw the progress line, and how often it redraws it.
const std::chrono::milliseconds kWakeInterval{50};
const std::chrono::milliseconds kProgressInterval{250};

// A text for a line of its own: control characters (a newline in a file name, say) shown as
// escapes, so that every report stays one line.
void append_escaped(std::string* line, const std::string& text) {
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            *line += "\\n";
        } else if (c == '\t') {
            *line += "\\t";
        } else if (c == '\r') {
            *line += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            *line += escape;
        } else {
            line->push_back(static_cast<char>(c));
        }
    }
}

// "NAME: VERDICT: REASON; fix: FIX", without a newline.
std::string verdict_line(const std::string& name, const InputJudgement& judgement) {
    std::string line;
    append_escaped(&line, name);
    line += ": ";
    line += verdict_name(judgement.report.verdict);
    line += ": ";
    append_escaped(&line, judgement.report.reason);
    if (!judgement.report.fix.empty()) {
        line += "; fix: ";
        append_escaped(&line, judgement.report.fix);
    }
    return line;
}

// A name for a line of its own.
std::string shown(const std::string& text) {
    std::string line;
    append_escaped(&line, text);
    return line;
}

void print_refusal(const std::string& text) {
    std::string line = "tavlok-batch: ";
    append_escaped(&line, text);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Reads and judges the logo as tavlok-check judges a secondary image, into a buffer from
// allocate_image_buffer that the caller frees (std::free), and its state as read in *state.
// Returns 0, or -1 after printing why on standard error.
int load_logo(const std::string& name, LogoPixels* logo, FileState* state) {
    const int fd = open_input_file(name.c_str());
    InputJudgement judgement;
    judge_input(fd, fd < 0 ? errno : 0, name.c_str(), kRoleSecondary, &judgement);
    if (judgement.report.verdict != kOverlaid) {
        if (fd >= 0) close_file(fd);
        print_refusal("the logo " + verdict_line(name, judgement));
        return -1;
    }
    const MainLayout& layout = judgement.layout;
    const std::int64_t size = layout.size;
    unsigned char* data = allocate_image_buffer(static_cast<std::size_t>(size));
    FileState before;
    FileState after;
    bool whole = data != nullptr && state_of_open_file(fd, &before) == 0 && before.size == size &&
                 seek_to_start(fd) == 0 && read_fully(fd, data, size) == size &&
                 state_of_open_file(fd, &after) == 0 && after == before;
    close_file(fd);
    if (!whole) {
        std::free(data);
        print_refusal("the logo " + name + " cannot be read whole, or changed while read");
        return -1;
    }
    *logo = LogoPixels{data, layout.width, layout.height, layout.row_padding};
    *state = before;
    return 0;
}

enum FileOutcome { kMarked = 0, kNotMarked, kFailed, kAbandoned };

// What the threads share: the work list, the counts, the end of new work, the record of the
// results made, the folders of results made so far and standard output.
struct Run {
    const BatchOptions* options;
    const Plan* plan;
    const LogoPixels* logo;
    const FileState* logo_state;
    MadeRecord* record;
    std::mutex folders;
    std::unordered_set<std::string> folders_there;  // of results, made or found; guarded
    ReportOrder order;                              // guarded by `output`
    std::atomic<std::size_t> next_input{0};
    std::atomic<bool> no_new_work{false};  // start no further file (the disk is full)
    std::atomic<bool> disk_full{false};
    std::atomic<std::int64_t> bytes_done{0};
    std::atomic<std::int64_t> bytes_marked{0};
    std::atomic<std::size_t> counts[4] = {};  // by FileOutcome
    std::atomic<std::size_t> finished{0};
    // Guards standard output, standard error's progress line and the two fields below it.
    std::mutex output;
    std::size_t progress_width = 0;  // characters of the progress line on screen now
    int threads_running = 0;
    std::condition_variable all_done;
};

// Clears the progress line; the caller holds run->output.
void clear_progress(Run* run) {
    if (run->progress_width == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(run->progress_width), "");
    std::fflush(stderr);
    run->progress_width = 0;
}

// Writes the report text `ready`; the caller holds run->output.
void write_report(Run* run, const std::string& ready) {
    if (ready.empty()) return;
    clear_progress(run);
    std::fwrite(ready.data(), 1, ready.size(), stdout);
    std::fflush(stdout);
}

// Input `index` is done, with its finding (null: marked or skipped): its line and the lines of
// later inputs waiting for it are written now.
void report_done(Run* run, std::size_t index, const Finding* finding) {
    std::lock_guard<std::mutex> lock(run->output);
    std::string ready;
    finish_input(&run->order, index, finding, &ready);
    write_report(run, ready);
}

void report_line(Run* run, const std::string& line) {
    std::lock_guard<std::mutex> lock(run->output);
    write_report(run, line + "\n");
}

// Makes the folder a result goes into, once for the run: returns 0, or -1 with errno.
int make_result_folder(Run* run, const std::string& result) {
    const std::size_t slash = result.find_last_of('/');
    if (slash == std::string::npos) return 0;
    const std::string folder = result.substr(0, slash);
    std::lock_guard<std::mutex> lock(run->folders);
    if (run->folders_there.count(folder) != 0) return 0;
    if (make_folders(folder, nullptr) != 0) return -1;
    run->folders_there.insert(folder);
    return 0;
}

std::string with_error(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Why a stream failed, for the line.
std::string stream_failure(StreamStatus status, int error) {
    switch (status) {
        case kStreamReadFailed: return with_error("read failed", error);
        case kStreamCutShort: return kCutShort;
        case kStreamWriteFailed: return with_error("write failed", error);
        default: return with_error("copy failed", error);
    }
}

// Judges one input and, when tavlok would overlay it, writes its result through the slot's
// temporary, and records it as made. `buffer` is the thread's, reused for every photo. Fills
// *finding for every outcome but kMarked and kAbandoned.
FileOutcome mark_one(Run* run, int slot, std::size_t index, unsigned char* buffer,
                     Finding* finding) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (input.folder_error != 0) {
        *finding = folder_finding(shown(name), std::strerror(input.folder_error));
        return kFailed;
    }
    const std::string result = result_path(run->options->output_folder, input);
    const int in_fd = open_input_file(name.c_str());
    const int open_error = in_fd < 0 ? errno : 0;
    // The stamp comes before the judgement, so that a change after it, to the header too,
    // shows in the stamp taken after the stream.
    FileState before;
    const bool stamped = in_fd >= 0 && state_of_open_file(in_fd, &before) == 0;
    InputJudgement judgement;
    judge_input(in_fd, open_error, name.c_str(), kRoleMain, &judgement);
    if (judgement.report.verdict != kOverlaid) {
        if (in_fd >= 0) close_file(in_fd);
        *finding = verdict_finding(shown(name), judgement.report.verdict, judgement.cause);
        return kNotMarked;
    }
    const MainLayout& layout = judgement.layout;
    if (!stamped || before.size != layout.size) {
        close_file(in_fd);
        *finding = failure_finding(shown(name), kChangedWhileRead, true);
        return kFailed;
    }
    int out_fd = -1;
    TemporaryStatus opened = open_temporary(slot, &out_fd);
    if (opened != kTemporaryOpen) {
        const int error = errno;
        close_file(in_fd);
        if (opened == kTemporaryStopped) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        *finding = failure_finding(shown(name),
                                   with_error("cannot create a temporary file", error), false);
        return kFailed;
    }
    const StreamShared shared{stop_signal_flag(), &run->bytes_done};
    int error = 0;
    StreamStatus status = stream_marked_file(in_fd, out_fd, layout, *run->logo, buffer,
                                             kBufferBytes, shared, &error);
    FileState after;
    const bool unchanged = state_of_open_file(in_fd, &after) == 0 && after == before;
    close_file(in_fd);
    if (status == kStreamStopped) {
        discard_temporary(slot, out_fd);
        return kAbandoned;
    }
    if (status != kStreamWritten || !unchanged) {
        discard_temporary(slot, out_fd);
        if (status == kStreamWriteFailed && is_disk_full(error)) run->disk_full.store(true);
        const bool changed = status == kStreamWritten;
        *finding = failure_finding(
            shown(name), changed ? kChangedWhileRead : stream_failure(status, error), changed);
        return kFailed;
    }
    FileState made;
    const bool made_known = state_of_open_file(out_fd, &made) == 0;
    if (make_result_folder(run, result) != 0) {
        error = errno;
        discard_temporary(slot, out_fd);
        if (is_disk_full(error)) run->disk_full.store(true);
        *finding = failure_finding(shown(name), with_error("cannot make its folder", error), false);
        return kFailed;
    }
    // Recorded before it is named, so that a kill between the two leaves no result unrecorded;
    // an entry whose file never got the name matches no file there.
    if (made_known) {
        add_to_record(run->record, input.path.substr(input.below),
                      MadeEntry{made, before, *run->logo_state});
    }
    if (commit_temporary(slot, out_fd, result.c_str()) != 0) {
        error = errno;
        // The stop-signal handler removed the temporary under the rename.
        if (caught_stop_signal() != 0) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        *finding = failure_finding(shown(name), with_error("cannot be saved", error), false);
        return kFailed;
    }
    run->bytes_marked.fetch_add(layout.size);
    return kMarked;
}

// One thread: takes the next input until none is left or the run stops. It owns its buffer.
void work(Run* run, int slot) {
    unsigned char* buffer = allocate_image_buffer(kBufferBytes);
    const std::size_t count = run->plan->inputs.size();
    Finding finding;
    while (buffer != nullptr && caught_stop_signal() == 0 && !run->no_new_work.load()) {
        const std::size_t index = run->next_input.fetch_add(1);
        if (index >= count) break;
        if (run->plan->skipped[index] != 0) continue;
        const FileOutcome outcome = mark_one(run, slot, index, buffer, &finding);
        if (outcome == kAbandoned) break;
        report_done(run, index, outcome == kMarked ? nullptr : &finding);
        run->counts[outcome].fetch_add(1);
        run->finished.fetch_add(1);
        // Every later file would fail on a full disk too: no new work; the files in progress
        // go on, and fail or not on their own.
        if (run->disk_full.load()) run->no_new_work.store(true);
    }
    if (buffer == nullptr) {
        report_line(run, "tavlok-batch: no memory for a thread's buffer");
        run->no_new_work.store(true);
    }
    std::free(buffer);
    std::lock_guard<std::mutex> lock(run->output);
    --run->threads_running;
    run->all_done.notify_all();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "12/40 files, 310.2 MB/s, 4 s left" on standard error; the caller holds run->output.
void draw_progress(Run* run, std::size_t to_do, double elapsed) {
    const std::size_t done = run->finished.load();
    const double bytes = static_cast<double>(run->bytes_done.load());
    const double rate = elapsed > 0 ? bytes / elapsed : 0;
    const double left_bytes = static_cast<double>(run->plan->total_bytes) - bytes;
    char line[160];
    int width = 0;
    if (rate > 0 && left_bytes > 0) {
        width = std::snprintf(line, sizeof line, "%zu/%zu files, %.1f MB/s, %.0f s left", done,
                              to_do, rate / 1e6, left_bytes / rate);
    } else {
        width = std::snprintf(line, sizeof line, "%zu/%zu files, %.1f MB/s", done, to_do,
                              rate / 1e6);
    }
    std::fprintf(stderr, "\r%s", line);
    // A shorter line than the last one leaves the end of the old one: blank it.
    if (static_cast<std::size_t>(width) < run->progress_width) {
        const int extra = static_cast<int>(run->progress_width) - width;
        std::fprintf(stderr, "%*s\r%s", extra, "", line);
    }
    std::fflush(stderr);
    run->progress_width = static_cast<std::size_t>(width);
}

// Starts the threads with the stop signals blocked in them (on POSIX systems the handler then runs
// on this thread; see signals.h) and
// waits for them, drawing the progress line on a terminal. After a stop signal the threads leave
// their files between two chunks and end.
void run_threads(Run* run, int jobs, std::size_t to_do) {
    const auto start = std::chrono::steady_clock::now();
    const bool show_progress = standard_error_is_terminal();
    std::vector<std::thread> threads;
    run->threads_running = jobs;
    block_stop_signals();
    for (int slot = 0; slot < jobs; ++slot) threads.emplace_back(work, run, slot);
    unblock_stop_signals();
    auto last_draw = start;
    std::unique_lock<std::mutex> lock(run->output);
    if (show_progress) draw_progress(run, to_do, 0);
    while (run->threads_running > 0) {
        run->all_done.wait_for(lock, kWakeInterval);
        const auto now = std::chrono::steady_clock::now();
        if (show_progress && run->threads_running > 0 && now - last_draw >= kProgressInterval) {
            draw_progress(run, to_do, seconds_since(start));
            last_draw = now;
        }
    }
    clear_progress(run);
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
}

// The lines still waiting, the block of causes and the summary.
void print_end_of_report(Run* run, std::size_t skipped, double seconds, int signal_number) {
    std::string ready;
    finish_report(&run->order, &ready);
    const RunCounts counts{run->plan->inputs.size(),
                           run->counts[kMarked].load(),
                           run->counts[kNotMarked].load(),
                           run->counts[kFailed].load(),
                           skipped,
                           run->bytes_marked.load(),
                           seconds,
                           run->disk_full.load(),
                           signal_number != 0 ? signal_name(signal_number) : nullptr};
    ready += summary_text(counts);
    std::lock_guard<std::mutex> lock(run->output);
    write_report(run, ready);
}

int usage_error(const std::string& message) {
    print_refusal(message);
    std::fputs(kUsage, stderr);
    std::fputs(kTry, stderr);
    return 2;
}

// Makes OUTDIR where it is missing (each folder made goes to *made), and checks that it is a
// folder this process can create files in, with a temporary that also tells whether its
// filesystem folds letter case. Returns 0, or -1 after printing why.
int check_output_folder(const std::string& folder, std::vector<std::string>* made,
                        bool* folds_case) {
    if (make_folders(folder, made) != 0) {
        print_refusal("cannot make the output folder " + folder + ": " + std::strerror(errno));
        return -1;
    }
    const int kind = is_folder(folder.c_str());
    if (kind < 0) {
        print_refusal("cannot use the output folder " + folder + ": " + std::strerror(errno));
        return -1;
    }
    if (kind == 0) {
        print_refusal("the output folder " + folder + " is not a folder");
        return -1;
    }
    if (probe_case_folding(folds_case) != 0) {
        print_refusal("cannot write into the output folder " + folder + ": " +
                      std::strerror(errno));
        return -1;
    }
    return 0;
}

// Removes the folders a refused run made, the innermost first, so that it leaves nothing.
void remove_folders(const std::vector<std::string>& made) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        remove_folder(folder->c_str());
    }
}

}  // namespace

int tavlok_batch_main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    BatchOptions options;
    std::string message;
    switch (parse_batch_options(argc, argv, &options, &message)) {
        case kWantsHelp:
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case kWantsVersion:
            std::printf("tavlok-batch %s\n", kTavlokVersion);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case kUsageError: return usage_error(message);
        case kParsed: break;
    }
    for (const std::string& list : options.lists) {
        if (read_name_list(list, &options.files, &message) != 0) return usage_error(message);
    }
    const int jobs = options.jobs > 0 ? options.jobs : processor_count();
    if (prepare_temporaries(options.output_folder, jobs) != 0) {
        print_refusal("cannot use the output folder " + options.output_folder + ": " +
                      std::strerror(errno));
        return 2;
    }
    std::vector<std::string> made_folders;
    bool folds_case = false;
    if (check_output_folder(options.output_folder, &made_folders, &folds_case) != 0) {
        remove_folders(made_folders);
        return 2;
    }
    remove_leftover_temporaries(options.output_folder);
    LogoPixels logo;
    FileState logo_state;
    if (load_logo(options.logo, &logo, &logo_state) != 0) {
        remove_folders(made_folders);
        return 2;
    }
    MadeRecord record;
    if (options.skip_existing) {
        read_record(options.output_folder, &record);
    } else {
        name_record(options.output_folder, &record);
    }
    const PlanRules rules{options.output_folder, options.logo, logo_state, options.skip_existing,
                          folds_case, kPickBmp, standard_error_is_terminal()};
    Plan plan;
    std::vector<std::string> refusals;
    if (plan_results(options.files, rules, record, &plan, &refusals) != 0) {
        for (const std::string& refusal : refusals) print_refusal(refusal);
        remove_folders(made_folders);
        std::free(const_cast<unsigned char*>(logo.data));
        return 2;
    }
    Run run;
    run.options = &options;
    run.plan = &plan;
    run.logo = &logo;
    run.logo_state = &logo_state;
    run.record = &record;
    run.folders_there.insert(options.output_folder);
    start_report(plan.inputs.size(), &run.order);
    std::string none;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        if (plan.skipped[i] != 0) finish_input(&run.order, i, nullptr, &none);
    }
    const std::size_t to_do = plan.inputs.size() - plan.skipped_count;
    const int threads = static_cast<std::size_t>(jobs) < to_do ? jobs
                        : to_do > 0                             ? static_cast<int>(to_do)
                                                                : 0;
    if (caught_stop_signal() == 0 && threads > 0) run_threads(&run, threads, to_do);
    const int signal_number = caught_stop_signal();
    print_end_of_report(&run, plan.skipped_count, seconds_since(start), signal_number);
    if (signal_number == 0) close_record(&record);
    std::free(const_cast<unsigned char*>(logo.data));
    if (signal_number != 0) {
        die_by_signal(signal_number);
        return 128 + signal_number;
    }
    const std::size_t not_done = run.counts[kNotMarked].load() + run.counts[kFailed].load();
    return not_done == 0 && run.finished.load() == to_do ? 0 : 1;
}
