// The run of tavlok-batch: its help, the plan, the workers, the progress line, the reports, the
// summary and the exit status.
#include "batch/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/options.h"
#include "batch/stream.h"
#include "batch/platform.h"
#include "batch/signals.h"
#include "batch/temporaries.h"
#include "batch/verdict.h"
#include "bmp/bmp.h"

namespace {

const char kUsage[] = "Usage: tavlok-batch [OPTIONS] -s LOGO.bmp -o OUTDIR [--] FILE...\n";
const char kHelp[] =
    "Lays LOGO.bmp over every FILE as tavlok does, one process, several threads: each result\n"
    "OUTDIR/BASENAME is byte for byte what 'tavlok -fi1c FILE -fi2c LOGO.bmp -foc\n"
    "OUTDIR/BASENAME -typl 0' writes. Only files tavlok-check calls \"overlaid\" are written;\n"
    "every other file gets one line with tavlok-check's verdict, reason and fix. Results are\n"
    "given their names only when whole: an interrupted batch leaves no partial file.\n"
    "\n"
    "  -s, --secondary FILE   the logo laid over every photo; read and judged once\n"
    "  -o, --output-dir DIR   results go to DIR/BASENAME (DIR must exist and be a folder)\n"
    "  -j, --jobs N           number of threads (default: one per processor)\n"
    "  -0, --null-list FILE   also take the NUL-separated names in FILE (\"-\": standard input)\n"
    "  -k, --skip-existing    leave out every input whose result DIR/BASENAME already exists\n"
    "                         (finishes an interrupted batch)\n"
    "      --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "Long options also as --opt=VALUE. \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 every input marked (or skipped), 1 some not marked or failed, 2 usage error,\n"
    "bad logo or OUTDIR, or an input named twice or also an output; 128+signal when interrupted.\n";
const char kTry[] = "Try tavlok-batch --help.\n";

const char kChangedWhileRead[] = "changed while read";
const char kCutShort[] = "changed while read (it ended early)";

// Every photo's pass reuses one buffer per thread, of this size or of the largest photo's if that
// is smaller.
const std::size_t kMaxBufferBytes = std::size_t{2} << 20;
const std::size_t kMinBufferBytes = 4096;
// From this many photos a thread on, its buffer and the logo take huge pages where the system
// offers them (allocate_image_buffer): reads into them cost less than into small pages, which
// pays for the higher cost of taking a fresh huge page into use, on a virtual machine after a
// pause several milliseconds (docs/benchmarks.md). A batch of a few photos takes small pages.
const std::size_t kPhotosForHugePages = 8;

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

// The part of a name after its last folder separator.
std::string base_name(const std::string& name) {
#ifdef _WIN32
    const std::size_t slash = name.find_last_of("/\\:");
#else
    const std::size_t slash = name.rfind('/');
#endif
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
    const char last = folder.back();
#ifdef _WIN32
    if (last == '\\' || last == ':') return folder + name;
#endif
    return last == '/' ? folder + name : folder + "/" + name;
}

// Base names compare as the folder's filesystem will most likely compare them: by their bytes,
// on Windows without regard to the case of A to Z.
std::string comparable_name(const std::string& name) {
    std::string key = name;
#ifdef _WIN32
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
#endif
    return key;
}

void print_refusal(const std::string& text) {
    std::string line = "tavlok-batch: ";
    append_escaped(&line, text);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A buffer of `bytes`, of huge pages where the system offers them and `huge` asks for them, or
// nullptr; released with std::free.
unsigned char* allocate_buffer(std::size_t bytes, bool huge) {
    return huge ? allocate_image_buffer(bytes) : static_cast<unsigned char*>(std::malloc(bytes));
}

// Reads and judges the logo as tavlok-check judges a secondary image, into a buffer from
// allocate_buffer that lives until the process ends. Returns 0, or -1 after printing why on
// standard error.
int load_logo(const std::string& name, bool huge_pages, LogoPixels* logo) {
    const int fd = open_input_file(name.c_str());
    const int open_error = fd < 0 ? errno : 0;
    InputJudgement judgement;
    FileStamp before;
    BmpOpenStatus status{kBmpOtherKind, -1};
    const bool stamped = fd >= 0 && examine_open_file(fd, &before, &status) == 0;
    judge_input(fd, open_error, status, name.c_str(), kRoleSecondary, &judgement);
    if (judgement.report.verdict != kOverlaid) {
        if (fd >= 0) close_file(fd);
        print_refusal("the logo " + verdict_line(name, judgement));
        return -1;
    }
    const MainLayout& layout = judgement.layout;
    const std::int64_t size = layout.size;
    unsigned char* data = allocate_buffer(static_cast<std::size_t>(size), huge_pages);
    FileStamp after;
    bool whole = data != nullptr && stamped && before.size == size &&
                 seek_to_start(fd) == 0 && read_fully(fd, data, size) == size &&
                 stamp_open_file(fd, &after) == 0 && after == before;
    close_file(fd);
    if (!whole) {
        std::free(data);
        print_refusal("the logo " + name + " cannot be read whole, or changed while read");
        return -1;
    }
    *logo = LogoPixels{data, layout.width, layout.height, layout.row_padding};
    return 0;
}

// Which inputs are to be written where, found before anything is written.
struct Plan {
    std::vector<std::string> results;  // OUTDIR/BASENAME of each input
    std::vector<char> skipped;         // 1: left out by -k
    std::vector<char> kind;            // what stat said of each input: kUnknown, kFifo, kOpenable
    std::size_t skipped_count;
    std::int64_t total_bytes;          // of the inputs that are not skipped, as far as known
    std::int64_t largest_bytes;        // the largest of them, as far as known
};

// What the plan's stat said of an input's name, so that opening it need not ask again.
enum NameKind : char { kUnknown = 0, kFifo, kOpenable };

// Fills *plan; prints every refusal (two inputs with one base name, a result that is an input)
// on standard error and returns -1 when there is any.
int plan_results(const BatchOptions& options, Plan* plan) {
    const std::vector<std::string>& inputs = options.files;
    plan->results.clear();
    plan->skipped.assign(inputs.size(), 0);
    plan->kind.assign(inputs.size(), kUnknown);
    plan->skipped_count = 0;
    plan->total_bytes = 0;
    plan->largest_bytes = 0;
    bool refused = false;
    std::map<std::string, std::size_t> by_base;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> by_file;
    FileId id;
    std::int64_t size = 0;
    bool fifo = false;
    std::vector<std::int64_t> sizes(inputs.size(), 0);
    if (identify_file(options.logo.c_str(), &id, &size, &fifo) == 0) {
        by_file[{id.device, id.inode}] = options.logo;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string base = base_name(inputs[i]);
        if (base.empty() || base == "." || base == "..") {
            print_refusal(inputs[i] + ": no file name to give its result");
            refused = true;
        }
        auto seen = by_base.emplace(comparable_name(base), i);
        if (!seen.second) {
            print_refusal("two inputs with the same base name: " + inputs[seen.first->second] +
                          " and " + inputs[i]);
            refused = true;
        }
        plan->results.push_back(join_path(options.output_folder, base));
        if (identify_file(inputs[i].c_str(), &id, &size, &fifo) == 0) {
            by_file.emplace(std::make_pair(id.device, id.inode), inputs[i]);
            sizes[i] = size;
            plan->kind[i] = fifo ? kFifo : kOpenable;
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& result = plan->results[i];
        if (identify_file(result.c_str(), &id, &size, &fifo) == 0) {
            auto input = by_file.find({id.device, id.inode});
            if (input != by_file.end()) {
                print_refusal("the result " + result + " would replace the input " +
                              input->second);
                refused = true;
            }
        }
        if (options.skip_existing && name_exists(result.c_str())) {
            plan->skipped[i] = 1;
            ++plan->skipped_count;
        } else {
            plan->total_bytes += sizes[i];
            if (sizes[i] > plan->largest_bytes) plan->largest_bytes = sizes[i];
        }
    }
    return refused ? -1 : 0;
}

enum FileOutcome { kMarked = 0, kNotMarked, kFailed, kAbandoned };

// What the threads share: the work list, the counts, the end of new work and standard output.
struct Run {
    const BatchOptions* options;
    const Plan* plan;
    const LogoPixels* logo;
    std::atomic<std::size_t> next_input{0};
    std::atomic<bool> no_new_work{false};  // start no further file (the disk is full)
    std::atomic<bool> disk_full{false};
    std::atomic<std::int64_t> bytes_done{0};
    std::atomic<std::int64_t> bytes_marked{0};
    std::atomic<std::size_t> counts[4] = {};  // by FileOutcome
    std::atomic<std::size_t> finished{0};
    std::size_t buffer_bytes = kMaxBufferBytes;  // of each thread's buffer
    bool huge_pages = true;                      // for each thread's buffer
    // Slot 0's temporary, opened by the check of the output folder, for the first photo of slot
    // 0's thread to take; -1 once taken or when there is none.
    int spare_temporary = -1;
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

void report_line(Run* run, const std::string& line) {
    std::lock_guard<std::mutex> lock(run->output);
    clear_progress(run);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void report_not_written(Run* run, const std::string& name, const std::string& reason) {
    std::string line;
    append_escaped(&line, name);
    line += ": not written: ";
    line += reason;
    report_line(run, line);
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
// temporary. `buffer` is the thread's, reused for every photo.
// Opens an input as open_input_file does, without asking stat again what the plan's stat said.
int open_planned_input(const Run* run, std::size_t index) {
    const char* name = run->options->files[index].c_str();
    switch (run->plan->kind[index]) {
        case kOpenable: return open_input_known_not_fifo(name);
        case kFifo: errno = ESPIPE; return -1;
        default: return open_input_file(name);
    }
}

// The slot's temporary: the spare one that the output folder's check left, or a new one.
TemporaryStatus take_temporary(Run* run, int slot, int* fd) {
    if (slot == 0 && run->spare_temporary >= 0) {
        *fd = run->spare_temporary;
        run->spare_temporary = -1;
        return kTemporaryOpen;
    }
    return open_temporary(slot, fd);
}

FileOutcome mark_one(Run* run, int slot, std::size_t index, unsigned char* buffer) {
    const std::string& name = run->options->files[index];
    const std::string& result = run->plan->results[index];
    const int in_fd = open_planned_input(run, index);
    const int open_error = in_fd < 0 ? errno : 0;
    // One fstat gives the stamp, the kind and the length the judgement takes. It comes before
    // the judgement, so that a change after it, to the header too, shows in the stamp taken
    // after the stream.
    FileStamp before;
    BmpOpenStatus facts{kBmpOtherKind, -1};
    const bool stamped = in_fd >= 0 && examine_open_file(in_fd, &before, &facts) == 0;
    InputJudgement judgement;
    judge_input(in_fd, open_error, facts, name.c_str(), kRoleMain, &judgement);
    if (judgement.report.verdict != kOverlaid) {
        if (in_fd >= 0) close_file(in_fd);
        report_line(run, verdict_line(name, judgement));
        return kNotMarked;
    }
    const MainLayout& layout = judgement.layout;
    if (!stamped || before.size != layout.size) {
        close_file(in_fd);
        report_not_written(run, name, kChangedWhileRead);
        return kFailed;
    }
    int out_fd = -1;
    TemporaryStatus opened = take_temporary(run, slot, &out_fd);
    if (opened != kTemporaryOpen) {
        const int error = errno;
        close_file(in_fd);
        if (opened == kTemporaryStopped) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        report_not_written(run, name, with_error("cannot create a temporary file", error));
        return kFailed;
    }
    const StreamShared shared{stop_signal_flag(), &run->bytes_done};
    int error = 0;
    StreamStatus status = stream_marked_file(in_fd, out_fd, layout, *run->logo, buffer,
                                             run->buffer_bytes, shared, &error);
    FileStamp after;
    const bool unchanged = stamp_open_file(in_fd, &after) == 0 && after == before;
    close_file(in_fd);
    if (status == kStreamStopped) {
        discard_temporary(slot, out_fd);
        return kAbandoned;
    }
    if (status != kStreamWritten || !unchanged) {
        discard_temporary(slot, out_fd);
        if (status == kStreamWriteFailed && is_disk_full(error)) run->disk_full.store(true);
        report_not_written(run, name,
                           status == kStreamWritten ? kChangedWhileRead
                                                    : stream_failure(status, error));
        return kFailed;
    }
    if (commit_temporary(slot, out_fd, result.c_str()) != 0) {
        error = errno;
        // The stop-signal handler removed the temporary under the rename.
        if (caught_stop_signal() != 0) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        report_not_written(run, name, with_error("cannot be saved", error));
        return kFailed;
    }
    run->bytes_marked.fetch_add(layout.size);
    return kMarked;
}

// One thread: takes the next input until none is left or the run stops. It owns its buffer.
void work(Run* run, int slot) {
    unsigned char* buffer = allocate_buffer(run->buffer_bytes, run->huge_pages);
    const std::size_t count = run->options->files.size();
    while (buffer != nullptr && caught_stop_signal() == 0 && !run->no_new_work.load()) {
        const std::size_t index = run->next_input.fetch_add(1);
        if (index >= count) break;
        if (run->plan->skipped[index] != 0) continue;
        const FileOutcome outcome = mark_one(run, slot, index, buffer);
        if (outcome == kAbandoned) break;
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

void print_summary(Run* run, std::size_t skipped, double seconds, int signal_number) {
    std::printf("tavlok-batch: %zu marked, %zu not marked, %zu failed, %zu skipped; %.1f MB in "
                "%.1f s",
                run->counts[kMarked].load(), run->counts[kNotMarked].load(),
                run->counts[kFailed].load(), skipped,
                static_cast<double>(run->bytes_marked.load()) / 1e6, seconds);
    if (run->disk_full.load()) std::fputs("; stopped: disk full", stdout);
    if (signal_number != 0) std::printf("; interrupted by %s", signal_name(signal_number));
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage_error(const std::string& message) {
    print_refusal(message);
    std::fputs(kUsage, stderr);
    std::fputs(kTry, stderr);
    return 2;
}

// Checks that OUTDIR is a folder this process can create files in, with slot 0's temporary,
// which it leaves open in *spare for the first photo to take (-1 when a stop signal came).
// Returns 0, or -1 after printing why.
int check_output_folder(const std::string& folder, int* spare) {
    *spare = -1;
    const int kind = is_folder(folder.c_str());
    if (kind < 0) {
        print_refusal("cannot use the output folder " + folder + ": " + std::strerror(errno));
        return -1;
    }
    if (kind == 0) {
        print_refusal("the output folder " + folder + " is not a folder");
        return -1;
    }
    int fd = -1;
    TemporaryStatus opened = open_temporary(0, &fd);
    if (opened == kTemporaryFailed) {
        print_refusal("cannot write into the output folder " + folder + ": " +
                      std::strerror(errno));
        return -1;
    }
    if (opened == kTemporaryOpen) *spare = fd;
    return 0;
}

// The size of each thread's buffer: the largest photo's, within its bounds.
std::size_t buffer_size(const Plan& plan) {
    const std::int64_t largest = plan.largest_bytes;
    if (largest >= static_cast<std::int64_t>(kMaxBufferBytes)) return kMaxBufferBytes;
    if (largest <= static_cast<std::int64_t>(kMinBufferBytes)) return kMinBufferBytes;
    return static_cast<std::size_t>(largest);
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
    remove_leftover_temporaries(options.output_folder);
    LogoPixels logo;
    Plan plan;
    int spare = -1;
    const std::size_t threads_at_most =
        std::min(static_cast<std::size_t>(jobs), std::max<std::size_t>(options.files.size(), 1));
    const bool huge_pages = options.files.size() / threads_at_most >= kPhotosForHugePages;
    if (check_output_folder(options.output_folder, &spare) != 0) return 2;
    if (load_logo(options.logo, huge_pages, &logo) != 0 || plan_results(options, &plan) != 0) {
        if (spare >= 0) discard_temporary(0, spare);
        return 2;
    }
    Run run;
    run.options = &options;
    run.plan = &plan;
    run.logo = &logo;
    run.buffer_bytes = buffer_size(plan);
    run.huge_pages = huge_pages;
    run.spare_temporary = spare;
    const std::size_t to_do = options.files.size() - plan.skipped_count;
    const int threads = static_cast<std::size_t>(jobs) < to_do ? jobs
                        : to_do > 0                             ? static_cast<int>(to_do)
                                                                : 0;
    if (caught_stop_signal() == 0 && threads == 1 && !standard_error_is_terminal()) {
        // One thread and no progress line to draw: the work needs no thread of its own, and the
        // stop-signal handler, which only sets the flag and removes named temporaries, may run
        // between any two of its steps as it may beside a thread.
        run.threads_running = 1;
        work(&run, 0);
    } else if (caught_stop_signal() == 0 && threads > 0) {
        run_threads(&run, threads, to_do);
    }
    if (run.spare_temporary >= 0) discard_temporary(0, run.spare_temporary);
    const int signal_number = caught_stop_signal();
    print_summary(&run, plan.skipped_count, seconds_since(start), signal_number);
    if (signal_number != 0) {
        die_by_signal(signal_number);
        return 128 + signal_number;
    }
    const std::size_t not_done = run.counts[kNotMarked].load() + run.counts[kFailed].load();
    return not_done == 0 && run.finished.load() == to_do ? 0 : 1;
}
