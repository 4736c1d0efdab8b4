// The dry run: the plan's inputs judged as their passes judge them, nothing written.
#include "batch/dry_run.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "batch/paths.h"
#include "batch/photo.h"
#include "batch/photo_open.h"
#include "batch/photo_verdict.h"
#include "batch/report.h"
#include "batch/report_output.h"
#include "batch/stop.h"
#include "batch/temporaries.h"
#include "bmp/bmp.h"
#include "check/reasons.h"
#include "check/shown_text.h"
#include "picture/encode.h"
#include "picture/heif.h"

namespace {

// How much of a picture the dry run reads to find its size: a JPEG's frame header comes after
// its EXIF block (at most 64 KiB) and what else the camera put first.
const std::int64_t kHeadBytes = std::int64_t{256} << 10;

std::uint32_t big_endian_16(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 8 | at[1];
}

// The EXIF orientation (1..8) of the APP1 block of `n` bytes at `exif` (after its length), or 1.
int exif_orientation_of(const unsigned char* exif, std::size_t n) {
    if (n < 14 || std::memcmp(exif, "Exif\0\0", 6) != 0) return 1;
    const unsigned char* tiff = exif + 6;
    const std::size_t size = n - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | static_cast<std::uint32_t>(tiff[at + 1]) << 8
                      : big_endian_16(tiff + at);
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const std::uint32_t directory = u32(4);
    if (directory > size || size - directory < 2) return 1;
    const std::uint32_t entries = u16(directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + std::size_t{12} * i;
        if (at + 12 > size) break;
        if (u16(at) == 0x0112 && u16(at + 2) == 3 && u32(at + 4) == 1) {
            const std::uint32_t value = u16(at + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// A JPEG's size from its frame header, found by walking its markers from the start.
bool jpeg_size(const unsigned char* h, std::size_t n, std::int64_t* width, std::int64_t* height) {
    int orientation = 1;
    std::size_t at = 2;
    while (at + 4 <= n) {
        if (h[at] != 0xFF) return false;
        const unsigned char marker = h[at + 1];
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // its end, or its scan, first
        const std::size_t length = big_endian_16(h + at + 2);
        if (length < 2) return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                           marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > n) return false;
            *height = big_endian_16(h + at + 5);
            *width = big_endian_16(h + at + 7);
            if (orientation >= 5) std::swap(*width, *height);
            return true;
        }
        if (marker == 0xE1 && orientation == 1 && at + 2 + length <= n) {
            orientation = exif_orientation_of(h + at + 4, length - 2);
        }
        at += 2 + length;
    }
    return false;
}

// About the size of a photo of `width` x `height` pixels encoded in `format` at `quality`: what
// the bench's photo-like pictures (bench/photo_pictures.py, with a camera's detail and grain)
// take, a JPEG at 4:4:4 from 0.08 bytes a pixel at quality 50 to 1.32 at 100 (linear between the
// qualities measured), a PNG of 8-bit RGB 1.79 (60% of its raw 3). A guess, and said to be one.
std::int64_t encoded_size(EncodeFormat format, int quality, std::int64_t width,
                          std::int64_t height) {
    const std::int64_t pixels = width * height;
    if (format == kEncodePng) return pixels * 179 / 100;
    const std::int64_t q = quality > 0 ? quality : kDefaultJpegQuality;
    // Thousandths of a byte a pixel at each quality measured.
    const struct {
        std::int64_t quality;
        std::int64_t thousandths;
    } kMeasured[] = {{1, 20}, {50, 77}, {75, 141}, {85, 220}, {90, 309}, {95, 497}, {100, 1320}};
    std::int64_t thousandths = kMeasured[0].thousandths;
    for (std::size_t i = 1; i < sizeof kMeasured / sizeof kMeasured[0]; ++i) {
        const auto& low = kMeasured[i - 1];
        const auto& high = kMeasured[i];
        if (q > high.quality) continue;
        thousandths = low.thousandths + (high.thousandths - low.thousandths) *
                                            (q - low.quality) / (high.quality - low.quality);
        break;
    }
    return pixels * thousandths / 1000 + 1024;
}

std::string size_words(std::int64_t bytes, bool about) {
    return std::string(about ? "about " : "") + std::to_string(bytes) + " bytes";
}

// What the dry run found of one input.
enum DryOutcome { kWouldWrite = 0, kWouldNotMark, kWouldFail };

struct DryInput {
    DryOutcome outcome;
    Finding finding;        // its line (and cause, where it is not written)
    std::int64_t bytes;     // of its result, where one would be written and its size is known
    bool converted;
    bool convertible;       // not marked, but --convert would decode it
};

// Judges input `index` of `plan` as mark_one does, up to where it would open its result.
DryInput judge_one(const BatchOptions& options, const Plan& plan, std::size_t index,
                   unsigned char* head, KeptFolder* kept) {
    const WalkedInput& input = plan.inputs[index];
    const std::string& name = input.path;
    DryInput out{kWouldFail, Finding{}, 0, false, false};
    if (input.folder_error != 0) {
        out.finding = folder_finding(name, std::strerror(input.folder_error));
        return out;
    }
    if (input.outside) {
        out.finding = outside_root_finding(name, options.root);
        return out;
    }
    OpenedPhoto opened;
    open_and_judge_photo(input, plan.regular[index] != 0, kept, head, kHeadBytes, &opened);
    const int fd = opened.fd;
    const FileStamp& before = opened.before;
    const bool stamped = opened.stamped;
    const std::int64_t got = opened.ahead;
    const InputJudgement& judgement = opened.judgement;
    if (fd >= 0) close_file(fd);
    const auto not_written = [&](const std::string& reason) {
        out.finding = failure_finding(name, reason, reason == kChangedWhileRead);
        return out;
    };
    if (judgement.read_error != 0) {
        return not_written(std::string("read failed: ") + std::strerror(judgement.read_error));
    }
    const signed char in_place = plan.in_place[index];
    const signed char encoded = plan.encoded[index];
    const std::string result = result_path(options.output_folder, plan, index, options.convert);
    const auto would_write = [&](std::int64_t bytes, const std::string& size) {
        out.outcome = kWouldWrite;
        out.bytes = bytes;
        out.finding = Finding{shown(name) + " -> " + shown(result) + " (" + size + ")", "", "", "",
                              ""};
        return out;
    };
    const bool heif = judgement.report.verdict != kOverlaid && fd >= 0 &&
                      heif_header(head, static_cast<std::size_t>(got));
    const bool converts = fix_converts(judgement.report.remedy) || heif;
    const bool encodes = options.convert && encoded >= 0 && judgement.report.verdict == kOverlaid;
    if ((judgement.report.verdict != kOverlaid && fd >= 0 && converts && options.convert) ||
        encodes) {
        if (stamped && !before.regular) return not_written(kDevice);
        out.converted = true;
        if (in_place >= 0) {
            if (!stamped) return not_written(kChangedWhileRead);
            return would_write(before.size, size_words(before.size, true));
        }
        std::int64_t width = 0;
        std::int64_t height = 0;
        if (!picture_size_from_header(head, static_cast<std::size_t>(got), &width, &height)) {
            return would_write(0, "size unknown before it is decoded");
        }
        if (encoded >= 0) {
            const std::int64_t bytes =
                encoded_size(static_cast<EncodeFormat>(encoded), options.quality, width, height);
            return would_write(bytes, size_words(bytes, true));
        }
        const std::int64_t bytes = converted_bmp_size(width, height);
        return would_write(bytes, size_words(bytes, false));
    }
    if (judgement.report.verdict != kOverlaid) {
        CheckCause cause = judgement.cause;
        cause.by_conversion = converts;
        out.outcome = kWouldNotMark;
        out.convertible = fd >= 0 && converts;
        out.finding = verdict_finding(name, judgement.report.verdict, cause);
        return out;
    }
    if (in_place >= 0) return not_written(kChangedWhileRead);
    if (stamped && !before.regular) return not_written(kDevice);
    if (!stamped || before.size != judgement.layout.size) return not_written(kChangedWhileRead);
    return would_write(judgement.layout.size, size_words(judgement.layout.size, false));
}

// The folder whose filesystem would hold OUTDIR: OUTDIR, or the nearest folder above it that
// exists. Empty when none is found, or a file stands where a folder would be made.
std::string existing_folder_of(const std::string& folder) {
    std::string path = folder;
    while (!path.empty()) {
        const int kind = is_folder(path.c_str());
        if (kind == 1) return path;
        if (kind == 0) return std::string();  // a file where a folder would be made
        const std::string above = folder_of(path);
        if (above.empty()) return ".";
        if (above == path) return std::string();
        path = above;
    }
    return std::string();
}

// The errno with which making `folder` as make_folders makes it (mkdir -p) would fail, or 0:
// a file where a folder would be (EEXIST), or a folder that exists above it and takes no new
// names.
int making_error(const std::string& folder) {
    const int kind = is_folder(folder.c_str());
    if (kind == 1) return 0;
    if (kind == 0) return EEXIST;
    const std::string parent = folder_of(folder);
    if (!parent.empty() && parent != folder) {
        const int above = making_error(parent);
        if (above != 0) return above;
        // A folder the run would make takes the next one.
        if (is_folder(parent.c_str()) != 1) return 0;
    }
    return folder_takes_files(parent.empty() ? "." : parent.c_str()) == 1 ? 0 : errno;
}

double megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

std::int64_t converted_bmp_size(std::int64_t width, std::int64_t height) {
    return kBmpHeaderBytes + height * ((3 * width + 3) / 4 * 4);
}

bool picture_size_from_header(const unsigned char* head, std::size_t n, std::int64_t* width,
                              std::int64_t* height) {
    if (n >= static_cast<std::size_t>(kBmpHeaderBytes) && head[0] == 'B' && head[1] == 'M') {
        BmpHeaderFields fields;
        decode_bmp_header(head, &fields);
        *width = fields.picture_width;
        *height = fields.picture_height < 0 ? -fields.picture_height : fields.picture_height;
        return *width > 0;
    }
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return jpeg_size(head, n, width, height);
    }
    const OtherFormat other = identify_format(head, static_cast<std::int64_t>(n));
    if (other.name == nullptr || !other.size_known) return false;
    *width = other.width;
    *height = other.height;
    return true;
}

int check_output_folder_unchanged(const std::string& folder, bool* folds_case) {
    *folds_case = false;
    if (is_folder(folder.c_str()) != 1) {
        const int error = making_error(folder);
        if (error == 0) return 0;
        print_refusal_about("cannot make the output folder ", folder,
                            std::string(": ") + std::strerror(error));
        return -1;
    }
    // Held as a run holds it, for the plan to find the results there already.
    if (hold_temporaries_folder() != 0) {
        print_refusal_about("cannot use the output folder ", folder,
                            std::string(": ") + std::strerror(errno));
        return -1;
    }
    if (folder_takes_files(folder.c_str()) != 1) {
        print_refusal_about("cannot write into the output folder ", folder,
                            std::string(": ") + std::strerror(errno));
        return -1;
    }
    bool folds = false;
    if (folder_folds_case(folder.c_str(), &folds) == 0) *folds_case = folds;
    return 0;
}

int dry_run(const BatchOptions& options, const Plan& plan) {
    std::vector<unsigned char> head(static_cast<std::size_t>(kHeadBytes));
    ReportOrder order;
    start_report(plan.inputs.size(), &order);
    std::string text;
    std::size_t would_write = 0;
    std::size_t not_marked = 0;
    std::size_t failed = 0;
    std::size_t converted = 0;
    std::size_t convertible = 0;
    std::int64_t bytes = 0;
    KeptFolder kept;
    std::size_t judged = 0;
    bool report_failed = false;
    for (std::size_t i = 0; i < plan.inputs.size() && caught_stop_signal() == 0; ++i) {
        ++judged;
        if (plan.skipped[i] != 0) {
            finish_input(&order, i, nullptr, &text);
            continue;
        }
        const DryInput found = judge_one(options, plan, i, head.data(), &kept);
        finish_input(&order, i, &found.finding, &text);
        // Each line as soon as it is known: a dry run of a large tree takes its time too.
        if (!text.empty()) report_failed = !write_report(text) || report_failed;
        text.clear();
        if (found.outcome == kWouldWrite) ++would_write;
        if (found.outcome == kWouldNotMark) ++not_marked;
        if (found.outcome == kWouldFail) ++failed;
        if (found.converted) ++converted;
        if (found.convertible) ++convertible;
        bytes += found.bytes;
    }
    release_folder(&kept.folder);
    finish_report(&order, &text);
    text += left_alone_text(plan.left_alone, options.convert);
    const std::string measured = existing_folder_of(options.output_folder);
    std::int64_t free_bytes = 0;
    const bool free_known =
        !measured.empty() && folder_free_bytes(measured.c_str(), &free_bytes) == 0;
    char words[320];
    int n = std::snprintf(words, sizeof words,
                          "tavlok-batch: dry run: %zu would be marked, %zu not marked, %zu "
                          "would fail, %zu skipped; %.1f MB of results",
                          would_write, not_marked, failed, plan.skipped_count, megabytes(bytes));
    std::string summary(words, static_cast<std::size_t>(n));
    if (free_known) {
        n = std::snprintf(words, sizeof words, ", %.1f MB free on OUTDIR's filesystem",
                          megabytes(free_bytes));
        summary.append(words, static_cast<std::size_t>(n));
    }
    if (converted > 0) summary += "; " + std::to_string(converted) + " of them converted";
    if (convertible > 0) {
        summary += "; --convert would take " + std::to_string(convertible) + " more";
    }
    const int signal_number = caught_stop_signal();
    if (signal_number != 0) {
        summary += "; interrupted by " + std::string(signal_name(signal_number)) + " after " +
                   std::to_string(judged) + " of " + std::to_string(plan.inputs.size()) +
                   " inputs";
    }
    summary += "; nothing written\n";
    const bool written = write_report(text + summary) && !report_failed;
    if (free_known && bytes > free_bytes) {
        std::fprintf(stderr,
                     "tavlok-batch: warning: the results (%.1f MB) would not fit in the %.1f MB "
                     "free on the filesystem of %s\n",
                     megabytes(bytes), megabytes(free_bytes), shown(measured).c_str());
    }
    if (signal_number != 0) {
        die_by_signal(signal_number);
        return 128 + signal_number;
    }
    if (!written) {
        std::fprintf(stderr, "tavlok-batch: cannot write the report: %s\n", std::strerror(errno));
        return 2;
    }
    return not_marked + failed == 0 ? 0 : 1;
}
