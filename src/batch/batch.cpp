// The run of tavlok-batch: its help, the plan, the workers, the progress line, the reports, the
// summary and the exit status.
#include "batch/batch.h"

#include <algorithm>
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
#include <system_error>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "batch/convert.h"
#include "batch/logo.h"
#include "batch/photo_verdict.h"
#include "batch/plan.h"
#include "batch/platform.h"
#include "batch/record.h"
#include "batch/report.h"
#include "batch/stop.h"
#include "batch/stream.h"
#include "batch/temporaries.h"
#include "bmp/bmp.h"
#include "check/shown_text.h"
#include "picture/decode.h"
#include "version/version.h"

namespace {

const char kUsage[] = "Usage: tavlok-batch [OPTIONS] -s LOGO.bmp -o OUTDIR [--] FILE|FOLDER...\n";
const char kHelp[] =
    "Lays LOGO.bmp over every FILE, and every .bmp file in each FOLDER and its subfolders, as\n"
    "tavlok does, one process, several threads: each result is byte for byte what 'tavlok -fi1c\n"
    "FILE -fi2c LOGO.bmp -foc RESULT -typl 0' writes. A FILE's result is OUTDIR/BASENAME; a\n"
    "file found in a FOLDER keeps its path below FOLDER (names beginning with \".\" are left\n"
    "out, links to folders not followed); with --root DIR both keep their paths below DIR.\n"
    "Only files tavlok-check calls \"overlaid\" are written; every other file gets one line with\n"
    "a short reason, in input order, and one block counts them by cause with a fix for each.\n"
    "Results are given their names only when whole: an interrupted batch leaves no partial\n"
    "file.\n"
    "\n"
    "  -s, --secondary FILE   the logo laid over every photo; read and judged once\n"
    "  -o, --output-dir DIR   the folder of the results, made when missing\n"
    "  -j, --jobs N           number of threads (default: one per processor it may use)\n"
    "  -0, --null-list FILE   also take the NUL-separated names in FILE (\"-\": standard input)\n"
    "  -k, --skip-existing    leave out every input whose result was made from the photo and\n"
    "                         the logo as they are now (finishes an interrupted batch, and\n"
    "                         makes again what a new logo or photo changed)\n"
    "      --fsync            put each result on the disk before it gets its name\n"
    "      --root DIR         give each FILE and FOLDER below DIR the results a walk of DIR\n"
    "                         gives them, at their paths below DIR (for chunks of one tree:\n"
    "                         find DIR -type f -print0 | tavlok-batch --root DIR ... -0 -); a\n"
    "                         name outside DIR is not read (one line); below DIR by the\n"
    "                         spelling, from the current folder, links not resolved\n"
    "      --convert          also mark the pictures tavlok-check would convert (other BMP\n"
    "                         encodings, JPEG, PNG, TIFF, WebP, a GIF's first frame; in a\n"
    "                         FOLDER also .jpg .jpeg .png .tif .tiff .webp .gif files): each\n"
    "                         is decoded and marked as its 24-bit BMP would be, into\n"
    "                         NAME.bmp; ";
// After the decoder's description: the rest of the help.
const char kHelpEnd[] =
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
const char kDevice[] =
    "a device, not a file, so a change while it is read cannot be seen: copy it to a file first";

// Every photo's pass reuses one buffer per thread, of this size or of the largest photo's if that
// is smaller. On small pages (a batch of a few photos) it is smaller: each 4 KiB page of fresh
// memory costs a fault the first time it is written, about what a read and a write of 64 KiB cost
// beyond their copies, so that for one photo of 1 MB a 64 KiB buffer takes a quarter of a
// millisecond less than one of 2 MiB; a large logo's rows then take more, shorter reads.
const std::size_t kMaxBufferBytes = std::size_t{2} << 20;
const std::size_t kMaxSmallPageBufferBytes = std::size_t{64} << 10;
const std::size_t kMinBufferBytes = 4096;
// How much of a photo comes with its header, in the same read (mark_one).
const std::size_t kReadAheadBytes = std::size_t{64} << 10;
// From this many photos a thread on, its buffer and the logo take huge pages where the system
// offers them (allocate_image_buffer): reads into them cost less than into small pages, which
// pays for the higher cost of taking a fresh huge page into use, on a virtual machine after a
// pause several milliseconds (docs/benchmarks.md). A batch of a few photos takes small pages.
const std::size_t kPhotosForHugePages = 8;

// How often the main thread wakes to redraw the progress line, and how often it redraws it.
const std::chrono::milliseconds kWakeInterval{50};
const std::chrono::milliseconds kProgressInterval{250};

// "NAME: VERDICT: REASON; fix: FIX", without a newline.
std::string verdict_line(const std::string& name, const InputJudgement& judgement) {
    // The name as shown_text.h shows it; tavlok-check's reason and fix show names so already.
    std::string line = shown(name);
    line += ": ";
    line += verdict_name(judgement.report.verdict);
    line += ": ";
    line += judgement.report.reason;
    if (!judgement.report.fix.empty()) {
        line += "; fix: ";
        line += judgement.report.fix;
    }
    return line;
}

// `text` shows every name in it as report lines do (shown_text.h).
void print_refusal(const std::string& text) {
    std::fprintf(stderr, "tavlok-batch: %s\n", text.c_str());
}

// The decoder, set up once before the first picture is decoded (nullptr until then); false
// after printing why when no memory is left for it.
bool ensure_decoder(Decoder** decoder) {
    if (*decoder == nullptr) *decoder = start_decoder();
    if (*decoder == nullptr) print_refusal("no memory for the decoder");
    return *decoder != nullptr;
}

// Why a picture was not decoded, for its line.
std::string decode_failure(DecodeStatus status, const std::string& message) {
    switch (status) {
        case kDecodeNotSupported: return "not a picture format --convert decodes";
        case kDecodeTooLarge:
            return "too large: no 24-bit file tavlok takes (at most 65535 x 65535 pixels, below "
                   "2 GiB) holds it";
        case kDecodeNoMemory: return "no memory to decode it";
        case kDecodeStopped: return "stopped";
        case kDecodeCutShort: return "cut short";
        case kDecodeDamaged: return "damaged";
        case kDecodeOverPolicy: return message;
        default: return message.empty() ? "cannot be decoded" : "cannot be decoded: " + message;
    }
}

// Finishes the open of an input that open_input_file (or a call like it) gave as *fd, or failed
// to give (-1, errno set): asks fstat about it once, its stamp in *stamp, its kind and length in
// *status, and puts a device back in blocking mode. Returns whether the stamp was taken; *fd is
// -1 with the errno in *open_error when the input could not be opened.
bool opened_input(int* fd, int* open_error, FileStamp* stamp, BmpOpenStatus* status) {
    *open_error = *fd < 0 ? errno : 0;
    if (*fd < 0) return false;
    const bool stamped = examine_open_file(*fd, stamp, status) == 0;
    if (finish_opening_input(*fd, status->kind) != 0) {
        *open_error = errno;
        close_file(*fd);
        *fd = -1;
        return false;
    }
    return stamped;
}

// A logo that tavlok would not overlay as it is, decoded when tavlok-check's fix converts it:
// with --convert whatever its format, without it only when it has transparency (a PNG, a 32-bit
// BMP). Closes `fd`. Returns 0 with the logo (the decoded picture's buffer, released at the
// end of the run), or -1 after printing why.
int decode_logo(int fd, const std::string& name, const InputJudgement& judgement, bool convert,
                Decoder** decoder, LogoPixels* logo) {
    if (!ensure_decoder(decoder)) {
        close_file(fd);
        return -1;
    }
    DecodedPicture picture;
    std::string message;
    const DecodeStatus status =
        decode_picture(*decoder, fd, kDecodeLogo, stop_signal_flag(), &picture, &message);
    close_file(fd);
    if (status != kDecoded) {
        print_refusal("the logo " + name + ": " + decode_failure(status, message));
        return -1;
    }
    if (!convert && !picture.had_alpha) {
        std::free(picture.data);
        // The hint before the fix, so that the fix still ends with its command.
        InputJudgement hinted = judgement;
        hinted.report.fix = "add --convert, or " + hinted.report.fix;
        print_refusal("the logo " + verdict_line(name, hinted));
        return -1;
    }
    *logo = logo_from_picture(picture);
    return 0;
}

// A buffer of `bytes`, of huge pages where the system offers them and `huge` asks for them, or
// nullptr; released with std::free.
unsigned char* allocate_buffer(std::size_t bytes, bool huge) {
    return huge ? allocate_image_buffer(bytes) : static_cast<unsigned char*>(std::malloc(bytes));
}

// Reads and judges the logo as tavlok-check judges a secondary image, into a buffer from
// allocate_buffer (huge pages when `huge_pages` asks for them) that lives until the run ends;
// one that tavlok would not overlay as it is goes to decode_logo where this build can decode.
// Returns 0, or -1 after printing why on standard error. *stamp gets the logo's stamp, taken
// before it is read, for the record of the results made.
int load_logo(const std::string& name, bool convert, bool huge_pages, Decoder** decoder,
              LogoPixels* logo, FileStamp* stamp) {
    // Stamped before the judgement, as each photo is (mark_one), by the fstat whose kind and
    // length the judgement takes.
    int fd = open_input_file(name.c_str());
    int open_error = 0;
    FileStamp before{0, 0, 0, 0, 0, 0, 0, false};
    BmpOpenStatus status{kBmpOtherKind, -1};
    const bool stamped = opened_input(&fd, &open_error, &before, &status);
    *stamp = before;
    InputJudgement judgement;
    judge_input(fd, open_error, status, name.c_str(), kRoleSecondary, &judgement);
    if (judgement.report.verdict != kOverlaid && fd >= 0 && decoder_built() &&
        fix_converts(judgement.report.remedy)) {
        return decode_logo(fd, name, judgement, convert, decoder, logo);
    }
    if (judgement.report.verdict != kOverlaid) {
        if (fd >= 0) close_file(fd);
        print_refusal("the logo " + verdict_line(name, judgement));
        return -1;
    }
    const MainLayout& layout = judgement.layout;
    const std::int64_t size = layout.size;
    unsigned char* data = allocate_buffer(static_cast<std::size_t>(size), huge_pages);
    FileStamp after;
    const bool whole = data != nullptr && stamped && before.regular && before.size == size &&
                       read_fully_at(fd, data, size, 0) == size &&
                       stamp_open_file(fd, &after) == 0 && after == before;
    close_file(fd);
    if (!whole) {
        std::free(data);
        print_refusal("the logo " + shown(name) +
                      (stamped && !before.regular ? " is a device, not a file: copy it to a file"
                                                  : " cannot be read whole, or changed while read"));
        return -1;
    }
    *logo = LogoPixels{data, layout.width, layout.height, layout.row_padding, nullptr};
    return 0;
}

enum FileOutcome { kMarked = 0, kNotMarked, kFailed, kAbandoned };

// What the threads share: the work list, the counts, the end of new work and standard output.
struct Run {
    const BatchOptions* options;
    const Plan* plan;
    const LogoPixels* logo;
    Decoder* decoder;  // with --convert
    const FileStamp* logo_stamp;
    MadeRecord* record;
    // What each slot's input adds to the report, filled by mark_one, taken by work.
    std::vector<Finding> findings;
    ReportOrder order;  // guarded by `output`
    std::atomic<std::size_t> next_input{0};
    std::atomic<bool> no_new_work{false};  // start no further file (disk full, folder gone)
    std::atomic<bool> disk_full{false};
    std::atomic<bool> folder_gone{false};  // the output folder no longer takes files
    std::atomic<bool> report_failed{false};  // a report line could not be written
    std::atomic<std::int64_t> bytes_done{0};
    std::atomic<std::int64_t> bytes_never_streamed{0};  // of the inputs judged not marked
    std::atomic<std::int64_t> bytes_marked{0};
    std::atomic<std::size_t> counts[4] = {};  // by FileOutcome
    std::atomic<std::size_t> converted{0};    // of the marked, those decoded first
    std::atomic<std::size_t> convertible{0};  // not marked, but --convert would decode them
    std::atomic<std::size_t> finished{0};
    std::size_t buffer_bytes = kMaxBufferBytes;  // of each thread's buffer
    bool huge_pages = true;                      // for each thread's buffer
    // With a single worker: the processors the run may use, which the worker takes back once it
    // has started on the main thread's processor (run_threads).
    ProcessorSet processors{false, {}};
    // Guards standard output, standard error's progress line and the field below it.
    std::mutex output;
    std::size_t progress_width = 0;  // characters of the progress line on screen now
    // The workers not yet ended; `state` and `all_done` let the main thread wait for them
    // without the output lock, which a worker blocked on a report nobody reads holds.
    std::atomic<int> threads_running{0};
    std::mutex state;
    std::condition_variable all_done;
};

// Clears the progress line; the caller holds run->output.
void clear_progress(Run* run) {
    if (run->progress_width == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(run->progress_width), "");
    std::fflush(stderr);
    run->progress_width = 0;
}

// Whether standard output took `text` whole; a reader that went away (EPIPE, `| head`) is not a
// failure of the report: the batch goes on as documented.
bool write_report(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0;
    return written || errno == EPIPE;
}

void report_line(Run* run, const std::string& line) {
    std::lock_guard<std::mutex> lock(run->output);
    clear_progress(run);
    if (!write_report(line + "\n")) run->report_failed.store(true);
}

// Input `index` is done, with its finding (null: marked or skipped, without a line): its line
// and the lines of later inputs waiting for it are written now.
void report_done(Run* run, std::size_t index, const Finding* finding) {
    std::lock_guard<std::mutex> lock(run->output);
    std::string ready;
    finish_input(&run->order, index, finding, &ready);
    if (ready.empty()) return;
    clear_progress(run);
    if (!write_report(ready)) run->report_failed.store(true);
}

// The slot's input was not written, for `reason`.
void report_not_written(Run* run, int slot, const std::string& name, const std::string& reason) {
    run->findings[static_cast<std::size_t>(slot)] =
        failure_finding(shown(name), reason, reason == kChangedWhileRead);
}

// The slot's input was marked, with `notes` for its line: in input order, but of no cause.
void note_marked(Run* run, int slot, const std::string& name, const std::string& notes) {
    run->findings[static_cast<std::size_t>(slot)] = Finding{shown(name) + ": " + notes, "", "",
                                                            "", ""};
}

// The note of a photo that the logo leaves as it is: its result is the photo's bytes.
std::string unchanged_note(std::int32_t width, std::int32_t height) {
    return "marked, but unchanged: the logo is black over its " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels (its lit parts lie beyond them)";
}

// A folder a thread keeps held while its next files are in it too (the inputs of a walked
// folder come one after another): which one, by its path (`key`), and the errno of holding it
// when that failed, which the next file tries again (for a result's folder that is a link,
// `stopped` says where: hold_folder_below).
struct KeptFolder {
    bool tried = false;
    std::string key;
    HeldFolder folder{false, -1, std::string()};
    int error = 0;
    std::size_t stopped = 0;
};

// What each thread keeps held: the folder of its last photo and that of its last result.
struct ThreadFolders {
    KeptFolder photo;
    KeptFolder result;
};

// Where the name of a walked file begins: after the last '/' past the folder given (walked names
// are joined by '/').
std::size_t walked_name_start(const WalkedInput& input) {
    const std::size_t slash = input.path.find_last_of('/');
    return slash != std::string::npos && slash >= input.below ? slash + 1 : input.below;
}

// Opens the photo `input` as open_input_file does: one given directly by its name, one found in
// a walked folder from the folder given, through folders held without following a link
// (kept->folder, the folder of the thread's last photo), itself followed only where the walk
// found a link to a file. -1 with errno when it cannot be opened.
int open_photo(const WalkedInput& input, bool known_not_fifo, KeptFolder* kept) {
    if (!input.walked) {
        return known_not_fifo ? open_input_known_not_fifo(input.path.c_str())
                              : open_input_file(input.path.c_str());
    }
    const std::size_t name_start = walked_name_start(input);
    if (!kept->tried || kept->error != 0 || kept->key.size() != name_start ||
        input.path.compare(0, name_start, kept->key) != 0) {
        release_folder(&kept->folder);
        kept->tried = true;
        kept->key = input.path.substr(0, name_start);
        kept->error = 0;
        HeldFolder given{false, -1, std::string()};
        const std::string below = name_start > input.below
                                      ? input.path.substr(input.below, name_start - 1 - input.below)
                                      : std::string();
        if (hold_folder(input.path.substr(0, input.below).c_str(), &given) != 0 ||
            hold_folder_below(given, below, false, &kept->folder, nullptr) != 0) {
            kept->error = errno;
        }
        release_folder(&given);
    }
    if (kept->error != 0) {
        errno = kept->error;
        return -1;
    }
    return open_input_in(kept->folder, input.path.c_str() + name_start, input.link,
                         known_not_fifo);
}

// The folder a result goes into, `below` OUTDIR (empty: OUTDIR itself), held from OUTDIR's
// descriptor and made where missing (kept->folder, the folder of the thread's last result): null
// with errno when it cannot be had, ELOOP where a folder on the way is a symbolic link.
const HeldFolder* result_folder(const std::string& below, KeptFolder* kept) {
    if (below.empty()) return &temporaries_folder();
    if (!kept->tried || kept->key != below || kept->error != 0) {
        release_folder(&kept->folder);
        kept->tried = true;
        kept->key = below;
        kept->error = hold_folder_below(temporaries_folder(), below, true, &kept->folder,
                                        &kept->stopped) == 0
                          ? 0
                          : errno;
    }
    if (kept->error != 0) {
        errno = kept->error;
        return nullptr;
    }
    return &kept->folder;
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

// Whether an error of creating or naming a file in the output folder means that the folder no
// longer takes files at all (it was removed, or its name is no folder now).
bool folder_gone(int error) { return error == ENOENT || error == ENOTDIR; }

// Gives the slot's temporary, written whole, the result's name, in a folder made for it where
// needed (never through a link), and records it as made from the photo stamped `photo`. Returns
// kMarked, or the outcome after reporting why not.
FileOutcome commit_result(Run* run, int slot, int out_fd, const WalkedInput& input,
                          const FileStamp& photo, KeptFolder* kept) {
    const std::string& name = input.path;
    FileStamp made;
    const bool made_known = stamp_open_file(out_fd, &made) == 0;
    const std::string below = result_below(input, run->options->convert);
    const std::size_t slash = below.find_last_of('/');
    const std::string folder_below = slash == std::string::npos ? "" : below.substr(0, slash);
    const HeldFolder* folder = result_folder(folder_below, kept);
    if (folder == nullptr) {
        const int error = errno;
        discard_temporary(slot, out_fd);
        if (error == ELOOP) {
            const std::string result =
                result_path(run->options->output_folder, input, run->options->convert);
            const std::string link = result.substr(0, result.size() - below.size() + kept->stopped);
            run->findings[static_cast<std::size_t>(slot)] =
                link_folder_finding(shown(name), shown(link));
            return kFailed;
        }
        if (is_disk_full(error)) run->disk_full.store(true);
        report_not_written(run, slot, name, with_error("cannot make its folder", error));
        return kFailed;
    }
    const char* file_name = below.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (commit_temporary(slot, out_fd, *folder, file_name, run->options->durable) != 0) {
        const int error = errno;
        // The stop-signal handler removed the temporary under the rename.
        if (caught_stop_signal() != 0) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        if (folder_gone(error)) run->folder_gone.store(true);
        report_not_written(run, slot, name, with_error("cannot be saved", error));
        return kFailed;
    }
    // Recorded once it has its name, which changed its change time: with the stamp of the file
    // of that name now, when it is still the one written (a kill before leaves it unrecorded,
    // to be made again by -k).
    FileStamp named;
    if (made_known && stamp_file_in(*folder, file_name, &named) == 0 &&
        named.inode == made.inode && named.device == made.device && named.size == made.size &&
        named.seconds == made.seconds && named.nanoseconds == made.nanoseconds) {
        add_to_record(run->record, input_below(input),
                      MadeEntry{named, photo, *run->logo_stamp});
    }
    return kMarked;
}

// Opens the slot's temporary; on failure reports why (but not for a stop) and closes `in_fd`.
FileOutcome open_result(Run* run, int slot, int in_fd, const std::string& name, int* out_fd) {
    const TemporaryStatus opened = open_temporary(slot, out_fd);
    if (opened == kTemporaryOpen) return kMarked;
    const int error = errno;
    close_file(in_fd);
    if (opened == kTemporaryStopped) return kAbandoned;
    if (is_disk_full(error)) run->disk_full.store(true);
    if (folder_gone(error)) run->folder_gone.store(true);
    report_not_written(run, slot, name, with_error("cannot create a temporary file", error));
    return kFailed;
}

// --convert: decodes the input open as `in_fd` (stamped as `before` when `stamped`), blends the
// logo into its 24-bit picture and writes that through the slot's temporary; closes `in_fd`.
// The decoded picture is this call's, released before it returns.
FileOutcome mark_converted(Run* run, int slot, std::size_t index, int in_fd, bool stamped,
                           const FileStamp& before, KeptFolder* result_kept) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (stamped && !before.regular) {
        // As for a file streamed: a device's times and length say nothing of a change.
        close_file(in_fd);
        report_not_written(run, slot, name, kDevice);
        return kFailed;
    }
    DecodedPicture picture;
    std::string message;
    const DecodeStatus decoded = decode_picture(run->decoder, in_fd, kDecodePhoto,
                                                stop_signal_flag(), &picture, &message);
    FileStamp after;
    const bool unchanged = stamped && stamp_open_file(in_fd, &after) == 0 && after == before;
    if (decoded == kDecodeStopped) {
        close_file(in_fd);
        return kAbandoned;
    }
    Finding& finding = run->findings[static_cast<std::size_t>(slot)];
    if (decoded == kDecodeCutShort || decoded == kDecodeDamaged) {
        close_file(in_fd);
        finding = damage_finding(shown(name), decoded == kDecodeCutShort);
        return kNotMarked;
    }
    if (decoded == kDecodeOverPolicy) {
        close_file(in_fd);
        finding = policy_finding(shown(name), shown(message));
        return kNotMarked;
    }
    if (decoded != kDecoded) {
        close_file(in_fd);
        const std::string why = decode_failure(decoded, message);
        finding =
            Finding{shown(name) + ": not converted: " + shown(why), "not converted " + why,
                    "could not be converted (" + why + ")",
                    "could not be converted (" + why + ")",
                    "tavlok-check NAME says what the file holds"};
        return decoded == kDecodeNoMemory ? kFailed : kNotMarked;
    }
    int out_fd = -1;
    FileOutcome outcome = unchanged ? open_result(run, slot, in_fd, name, &out_fd) : kFailed;
    if (!unchanged) {
        close_file(in_fd);
        report_not_written(run, slot, name, kChangedWhileRead);
    }
    if (outcome != kMarked) {
        std::free(picture.data);
        return outcome;
    }
    close_file(in_fd);
    const StreamShared shared{stop_signal_flag(), &run->bytes_done};
    int error = 0;
    const StreamStatus status = write_converted(&picture, *run->logo, out_fd, shared, &error);
    const std::int64_t size = picture.size;
    const std::int32_t added = picture.added_columns;
    const std::int32_t frames = picture.frames;
    const char* format = picture.format;
    // Of the picture as the file holds it, without the black columns added.
    const std::int32_t width = picture.width - added;
    const std::int32_t height = picture.height;
    const bool lit = logo_lights_photo(*run->logo, picture.width, picture.height);
    std::free(picture.data);
    if (status != kStreamWritten) {
        discard_temporary(slot, out_fd);
        if (status == kStreamStopped) return kAbandoned;
        if (is_disk_full(error)) run->disk_full.store(true);
        report_not_written(run, slot, name, stream_failure(status, error));
        return kFailed;
    }
    outcome = commit_result(run, slot, out_fd, input, before, result_kept);
    if (outcome != kMarked) return outcome;
    std::string notes;
    if (added > 0) {
        notes = "marked with " + std::to_string(added) + " black column" +
                (added == 1 ? "" : "s") + " on the right: at its size a 24-bit file falls into "
                "the range tavlok takes for 8-bit";
    }
    if (frames > 1) {
        const char* frame = std::strcmp(format, "TIFF") == 0 ? "page" : "frame";
        notes += std::string(notes.empty() ? "" : "; ") + "marked its first " + frame +
                 " only, of " + std::to_string(frames) + " " + frame + "s";
    }
    if (!lit) notes += (notes.empty() ? "" : "; ") + unchanged_note(width, height);
    if (!notes.empty()) note_marked(run, slot, name, notes);
    run->bytes_marked.fetch_add(size);
    run->converted.fetch_add(1);
    return kMarked;
}

// Judges one input and, when tavlok would overlay it, writes its result through the slot's
// temporary (with --convert, decodes it first where tavlok-check's fix would convert it).
// `buffer` is the thread's, reused for every photo. What the input adds to the report goes to
// the slot's finding.
FileOutcome mark_one(Run* run, int slot, std::size_t index, unsigned char* buffer,
                     ThreadFolders* folders) {
    const WalkedInput& input = run->plan->inputs[index];
    const std::string& name = input.path;
    if (input.folder_error != 0) {
        run->findings[static_cast<std::size_t>(slot)] =
            folder_finding(shown(name), std::strerror(input.folder_error));
        return kFailed;
    }
    if (input.outside) {
        run->findings[static_cast<std::size_t>(slot)] =
            outside_root_finding(shown(name), shown(run->options->root));
        return kFailed;
    }
    // Where the walk's or the plan's stat found a regular file, no stat before the open asks
    // again whether it is a FIFO; the fstat says what it is now all the same. That fstat gives
    // the stamp, the kind and the length the judgement takes. It comes before the judgement, so
    // that a change after it, to the header too, shows in the stamp taken after the stream.
    int in_fd = open_photo(input, run->plan->regular[index] != 0, &folders->photo);
    int open_error = 0;
    FileStamp before;
    BmpOpenStatus facts{kBmpOtherKind, -1};
    const bool stamped = opened_input(&in_fd, &open_error, &before, &facts);
    // The header comes in one read with the photo's first bytes, which the stream then takes
    // from the buffer: one call less a photo. At most 64 KiB of a photo that is refused.
    InputJudgement judgement;
    std::int64_t ahead = 0;
    judge_input_reading_ahead(in_fd, open_error, facts, name.c_str(), kRoleMain, buffer,
                              static_cast<std::int64_t>(std::min(run->buffer_bytes,
                                                                 kReadAheadBytes)),
                              &ahead, &judgement);
    if (judgement.read_error != 0) {
        close_file(in_fd);
        report_not_written(run, slot, name, with_error("read failed", judgement.read_error));
        return kFailed;
    }
    if (judgement.report.verdict != kOverlaid && in_fd >= 0 &&
        fix_converts(judgement.report.remedy)) {
        if (run->options->convert) {
            return mark_converted(run, slot, index, in_fd, stamped, before, &folders->result);
        }
        run->convertible.fetch_add(1);
    }
    if (judgement.report.verdict != kOverlaid) {
        if (in_fd >= 0) close_file(in_fd);
        CheckCause cause = judgement.cause;
        cause.by_conversion = fix_converts(judgement.report.remedy);
        run->findings[static_cast<std::size_t>(slot)] =
            verdict_finding(shown(name), judgement.report.verdict, cause);
        // None of its bytes will be streamed: the progress line's time left leaves them out.
        if (stamped) run->bytes_never_streamed.fetch_add(before.size);
        return kNotMarked;
    }
    const MainLayout& layout = judgement.layout;
    if (stamped && !before.regular) {
        // A device's times and length say nothing of a change to what it holds.
        close_file(in_fd);
        report_not_written(run, slot, name, kDevice);
        return kFailed;
    }
    if (!stamped || before.size != layout.size) {
        close_file(in_fd);
        report_not_written(run, slot, name, kChangedWhileRead);
        return kFailed;
    }
    int out_fd = -1;
    const FileOutcome opened = open_result(run, slot, in_fd, name, &out_fd);
    if (opened != kMarked) return opened;
    const StreamShared shared{stop_signal_flag(), &run->bytes_done};
    int error = 0;
    StreamStatus status = stream_marked_file(in_fd, out_fd, layout, *run->logo, buffer,
                                             run->buffer_bytes, ahead, shared, &error);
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
        report_not_written(run, slot, name,
                           status == kStreamWritten ? kChangedWhileRead
                                                    : stream_failure(status, error));
        return kFailed;
    }
    const FileOutcome committed = commit_result(run, slot, out_fd, input, before,
                                                &folders->result);
    if (committed == kMarked) run->bytes_marked.fetch_add(layout.size);
    if (committed == kMarked && !logo_lights_photo(*run->logo, layout.width, layout.height)) {
        note_marked(run, slot, name, unchanged_note(layout.width, layout.height));
    }
    return committed;
}

// One thread: takes the next input until none is left or the run stops. It owns its buffer.
void work(Run* run, int slot) {
    run_this_thread_on(run->processors);
    unsigned char* buffer = allocate_buffer(run->buffer_bytes, run->huge_pages);
    const std::size_t count = run->plan->inputs.size();
    Finding& finding = run->findings[static_cast<std::size_t>(slot)];
    ThreadFolders folders;
    while (buffer != nullptr && caught_stop_signal() == 0 && !run->no_new_work.load()) {
        const std::size_t index = run->next_input.fetch_add(1);
        if (index >= count) break;
        if (run->plan->skipped[index] != 0) continue;
        finding.line.clear();
        const FileOutcome outcome = mark_one(run, slot, index, buffer, &folders);
        if (outcome == kAbandoned) break;
        report_done(run, index, finding.line.empty() ? nullptr : &finding);
        run->counts[outcome].fetch_add(1);
        run->finished.fetch_add(1);
        // Every later file would fail on a full disk or without its folder too: no new work;
        // the files in progress go on, and fail or not on their own.
        if (run->disk_full.load() || run->folder_gone.load()) run->no_new_work.store(true);
    }
    if (buffer == nullptr) {
        report_line(run, "tavlok-batch: no memory for a thread's buffer");
        run->no_new_work.store(true);
    }
    std::free(buffer);
    release_folder(&folders.photo.folder);
    release_folder(&folders.result.folder);
    std::lock_guard<std::mutex> lock(run->state);
    run->threads_running.fetch_sub(1);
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
    const double left_bytes = static_cast<double>(run->plan->total_bytes -
                                                  run->bytes_never_streamed.load()) - bytes;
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

// Starts the threads with the stop signals blocked in them (on POSIX systems the handler then
// runs on this thread; see stop.h) and waits for them, drawing the progress line on a
// terminal. After a stop signal the threads leave their files between two chunks and end.
// Returns whether every thread ended (false: some are left, detached, after a stop signal).
bool run_threads(Run* run, int jobs, std::size_t to_do) {
    const auto start = std::chrono::steady_clock::now();
    const bool show_progress = standard_error_is_terminal();
    std::vector<std::thread> threads;
    run->threads_running.store(jobs);
    block_stop_signals();
    // A single worker starts on this thread's processor, which this thread leaves to it when it
    // waits: on a virtual machine waking an idle processor for it, and this one again for its
    // end, takes longer than a small photo's whole pass. It may move once it runs.
    if (jobs == 1) {
        run->processors = processors_of_this_thread();
        if (run->processors.known) run_this_thread_on(this_processor());
    }
    for (int slot = 0; slot < jobs; ++slot) {
        // std::thread reports a thread the system cannot start only by its exception: the run
        // goes on with the threads that started, and with none it ends with the photos undone.
        try {
            threads.emplace_back(work, run, slot);
        } catch (const std::system_error& failure) {
            run->threads_running.fetch_sub(jobs - slot);
            std::lock_guard<std::mutex> output(run->output);
            std::fprintf(stderr, "tavlok-batch: %d of %d threads started: %s\n", slot, jobs,
                         failure.what());
            break;
        }
    }
    run_this_thread_on(run->processors);
    unblock_stop_signals();
    auto last_draw = start;
    auto stop_seen = std::chrono::steady_clock::time_point::max();
    if (show_progress) {
        std::lock_guard<std::mutex> output(run->output);
        draw_progress(run, to_do, 0);
    }
    std::unique_lock<std::mutex> lock(run->state);
    while (run->threads_running.load() > 0) {
        run->all_done.wait_for(lock, kWakeInterval);
        const auto now = std::chrono::steady_clock::now();
        if (caught_stop_signal() != 0) {
            if (stop_grace_over(now, &stop_seen)) break;
            continue;
        }
        if (show_progress && now - last_draw >= kProgressInterval) {
            // Not while a worker writes (or waits to write) a report line.
            std::unique_lock<std::mutex> output(run->output, std::try_to_lock);
            if (output.owns_lock() && run->threads_running.load() > 0) {
                draw_progress(run, to_do, seconds_since(start));
                last_draw = now;
            }
        }
    }
    lock.unlock();
    if (run->threads_running.load() > 0) {
        for (std::thread& thread : threads) thread.detach();
        return false;
    }
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> output(run->output);
    clear_progress(run);
    return true;
}

// The lines still waiting, the block of causes and the summary line, with its newline; with a
// worker left blocked on the report (`all_ended` false), which holds its lock, the summary alone.
std::string end_of_report(Run* run, std::size_t to_do, std::size_t skipped, double seconds,
                          int signal_number, bool all_ended) {
    std::string text;
    if (all_ended) {
        std::lock_guard<std::mutex> lock(run->output);
        finish_report(&run->order, &text);
        text += left_alone_text(run->plan->left_alone, run->options->convert);
    }
    const RunCounts counts{run->plan->inputs.size(),
                           run->counts[kMarked].load(),
                           run->counts[kNotMarked].load(),
                           run->counts[kFailed].load(),
                           skipped,
                           run->converted.load(),
                           run->convertible.load(),
                           run->bytes_marked.load(),
                           seconds,
                           run->disk_full.load(),
                           run->folder_gone.load(),
                           signal_number != 0 ? signal_name(signal_number) : nullptr,
                           run->finished.load() == to_do};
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
    print_refusal(shown(message));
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
        print_refusal("cannot make the output folder " + shown(folder) + ": " +
                      std::strerror(errno));
        return -1;
    }
    const int kind = is_folder(folder.c_str());
    if (kind < 0) {
        print_refusal("cannot use the output folder " + shown(folder) + ": " +
                      std::strerror(errno));
        return -1;
    }
    if (kind == 0) {
        print_refusal("the output folder " + shown(folder) + " is not a folder");
        return -1;
    }
    // From here on every file made there is made from this descriptor of it.
    if (hold_temporaries_folder() != 0) {
        print_refusal("cannot use the output folder " + shown(folder) + ": " +
                      std::strerror(errno));
        return -1;
    }
    // A stop signal during the probe is no refusal: the run ends with its summary.
    if (probe_case_folding(folds_case) != 0 && caught_stop_signal() == 0) {
        // An existing folder where no file can be created (/proc, say): not "no such file".
        print_refusal("cannot write into the output folder " + shown(folder) + ": " +
                      (errno == ENOENT ? std::string("it takes no new files")
                                       : std::string(std::strerror(errno))));
        return -1;
    }
    return 0;
}

// Fills in the root's whole path and the current folder in *rules; false after printing why not.
bool use_root(const std::string& root, PlanRules* rules) {
    const int kind = is_folder(root.c_str());
    if (kind != 1) {
        print_refusal("the root " + shown(root) + " is not a folder" +
                      (kind < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
        return false;
    }
    if (current_folder(&rules->current) != 0) {
        print_refusal(std::string("--root: cannot tell the current folder: ") +
                      std::strerror(errno));
        return false;
    }
    rules->root = lexical_path(root, rules->current);
    return true;
}

// Removes the folders a refused run made, the innermost first, so that it leaves nothing.
void remove_folders(const std::vector<std::string>& made) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        remove_folder(folder->c_str());
    }
}

// The size of each thread's buffer: the largest photo's, within its bounds (those of small pages
// without `huge_pages`), where the plan stat-ed the photos; else the largest.
std::size_t buffer_size(const Plan& plan, bool huge_pages) {
    const std::size_t most = huge_pages ? kMaxBufferBytes : kMaxSmallPageBufferBytes;
    if (!plan.inputs_examined) return most;
    const std::int64_t largest = plan.largest_bytes;
    if (largest >= static_cast<std::int64_t>(most)) return most;
    if (largest <= static_cast<std::int64_t>(kMinBufferBytes)) return kMinBufferBytes;
    return static_cast<std::size_t>(largest);
}

// How many photos each of at most `jobs` threads takes of `photos`, rounded down.
std::size_t photos_a_thread(std::size_t photos, int jobs) {
    const std::size_t threads =
        std::min(static_cast<std::size_t>(jobs), std::max<std::size_t>(photos, 1));
    return photos / std::max<std::size_t>(threads, 1);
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
        case kWantsHelp:
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            std::puts(decoder_built() ? ("decoded with " + decoder_description()).c_str()
                                      : "not in this build: it has no imaging library");
            std::fputs(kHelpEnd, stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case kWantsVersion:
            std::printf("tavlok-batch %s\n", kTavlokVersion);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case kUsageError: return usage_error(message);
        case kParsed: break;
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
        print_refusal("cannot use the output folder " + shown(options.output_folder) + ": " +
                      std::strerror(errno));
        return 2;
    }
    std::vector<std::string> made_folders;
    bool folds_case = false;
    if (check_output_folder(options.output_folder, &made_folders, &folds_case) != 0) {
        remove_folders(made_folders);
        return 2;
    }
    remove_leftover_temporaries(temporaries_folder());
    LogoPixels logo{nullptr, 0, 0, 0, nullptr};
    FileStamp logo_stamp{0, 0, 0, 0, 0, 0, 0, false};
    Decoder* decoder = nullptr;
    MadeRecord record;
    if (options.skip_existing) {
        read_record(options.output_folder, &record);
    } else {
        name_record(options.output_folder, &record);
    }
    Plan plan;
    std::vector<std::string> refusals;
    bool refused = (options.convert && !ensure_decoder(&decoder)) ||
                   load_logo(options.logo, options.convert,
                             photos_a_thread(options.files.size(), jobs) >= kPhotosForHugePages,
                             &decoder, &logo, &logo_stamp) != 0;
    if (!refused && !logo_lights_photo(logo, logo.width, logo.height)) {
        // Nothing a run could write would differ from its photo.
        print_refusal("the logo " + shown(options.logo) + " is black everywhere: laid over a "
                      "photo it changes nothing, so no photo was started");
        refused = true;
    }
    if (!refused) {
        PlanRules rules{options.output_folder, &temporaries_folder(), options.logo,
                        logo_stamp,
                        options.skip_existing, folds_case,
                        !folds_case && names_compared_bytewise(options.output_folder.c_str()),
                        options.convert ? kPickEveryPicture : kPickBmp,
                        options.convert, standard_error_is_terminal(),
                        !options.root.empty(), std::string(), std::string()};
        refused = !options.root.empty() && !use_root(options.root, &rules);
        refused = refused || plan_results(options.files, rules, record, &plan, &refusals) != 0;
        for (const std::string& refusal : refusals) print_refusal(shown(refusal));
    }
    if (refused) {
        release_run_memory(&logo, decoder);
        remove_folders(made_folders);
        return 2;
    }
    // A record that cannot be used costs -k its results, not the run.
    const std::string record_before = record_problem(record, false);
    if (!record_before.empty()) print_refusal(shown(record_before));
    Run run;
    run.options = &options;
    run.plan = &plan;
    run.logo = &logo;
    run.decoder = decoder;
    run.logo_stamp = &logo_stamp;
    run.record = &record;
    run.findings.assign(static_cast<std::size_t>(jobs), Finding{});
    run.huge_pages = photos_a_thread(plan.inputs.size(), jobs) >= kPhotosForHugePages;
    run.buffer_bytes = buffer_size(plan, run.huge_pages);
    start_report(plan.inputs.size(), &run.order);
    std::string none;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        if (plan.skipped[i] != 0) finish_input(&run.order, i, nullptr, &none);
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
    const std::string summary = end_of_report(&run, to_do, plan.skipped_count,
                                              seconds_since(start), signal_number, all_ended);
    const std::string record_after = record_problem(record, true);
    if (!record_after.empty()) print_refusal(shown(record_after));
    // With a worker left blocked on standard output, its stream is blocked too: the summary goes
    // only if the reader takes it now.
    const bool summary_written = all_ended ? write_report(summary)
                                           : write_standard_output_now(summary);
    if (all_ended && signal_number == 0) close_record(&record);
    // Workers still running (blocked on the report) may use the logo and the decoder.
    if (all_ended) release_run_memory(&logo, decoder);
    if (signal_number != 0) {
        die_by_signal(signal_number);
        return 128 + signal_number;
    }
    if (!summary_written || run.report_failed.load()) {
        const int error = errno;
        std::fprintf(stderr, "tavlok-batch: cannot write the report: %s\n", std::strerror(error));
        return 2;
    }
    const std::size_t not_done = run.counts[kNotMarked].load() + run.counts[kFailed].load();
    return not_done == 0 && run.finished.load() == to_do ? 0 : 1;
}
