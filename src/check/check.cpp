#include "check/check.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bmp/bmp.h"

#ifndef TAVLOK_VERSION
#define TAVLOK_VERSION "unknown"
#endif

namespace {

// The overlay's line for an 8-bit image, quoted in the reports; the loader's lines come from
// bmp.h (loader_says below).
const char kSaysPaletted[] = "\"Chyba: neni implementovano\"";

const char kUsage[] = "Usage: tavlok-check [-q] [--] FILE...\n";
const char kHelp[] =
    "Says for each FILE what tavlok does with it as an input image, why, and how to fix it:\n"
    "  overlaid      taken as 24-bit, and the header agrees: the blend lands on the picture\n"
    "  misread       taken as 24-bit, but the header says otherwise: the result is wrong\n"
    "  not overlaid  taken as 8-bit: tavlok writes the main image unchanged\n"
    "  refused       tavlok prints its error lines and writes nothing\n"
    "Only the header and the file's length are read; no file is changed.\n"
    "\n"
    "  -q         print only the files that are not overlaid\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every FILE is overlaid, 1 when any is not, 2 for a usage error.\n";

const char* const kVerdictNames[] = {"overlaid", "misread", "not overlaid", "refused"};

const std::uint32_t kClassicInfoSize = 40;
const std::uint32_t kTrueColourOffset = 54;
const std::uint32_t kPalettedOffset = 1078;
const std::int64_t kMaxSide = 65535;
const std::int64_t kMaxFileSize = 0x7FFFFFFF;

#if defined(__GNUC__)
#if defined(__MINGW32__)
#define CHECK_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define CHECK_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif
#else
#define CHECK_PRINTF_FORMAT(f, a)
#endif

void append_args(std::string* out, const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        out->append(small, static_cast<std::size_t>(needed));
    } else {
        std::string large(static_cast<std::size_t>(needed) + 1, '\0');
        std::vsnprintf(&large[0], large.size(), format, again);
        out->append(large, 0, static_cast<std::size_t>(needed));
    }
    va_end(again);
}

// Appends a text formatted by the printf rules to *out.
CHECK_PRINTF_FORMAT(2, 3) void append(std::string* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_args(out, format, args);
    va_end(args);
}

// A reason being written: its parts, with "; " before every part but the first.
struct Reason {
    std::string* out;
    bool first;
};

CHECK_PRINTF_FORMAT(2, 3) void part(Reason* reason, const char* format, ...) {
    if (!reason->first) reason->out->append("; ");
    reason->first = false;
    va_list args;
    va_start(args, format);
    append_args(reason->out, format, args);
    va_end(args);
}

// The ways tavlok's loader refuses a file, each with the lines it prints.
enum LoaderRefusal {
    kSaysOpenFailed,
    kSaysNoHeader,
    kSaysNoWindow,
    kSaysInconsistent,
    kSaysLengthMismatch,
};

// Appends one of tavlok's lines as a report quotes it: in double quotes, without its newline.
void append_quoted(std::string* out, const char* line) {
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') --length;
    out->push_back('"');
    out->append(line, length);
    out->push_back('"');
}

// The lines tavlok prints for a refusal, as a report quotes them.
std::string loader_says(LoaderRefusal refusal) {
    std::string says;
    switch (refusal) {
        case kSaysOpenFailed:
            append_quoted(&says, kBmpOpenFailedLoad);
            says.append(" and an empty line");
            break;
        case kSaysNoHeader:
            append_quoted(&says, kBmpHeaderUnreadable);
            says.append(" and ");
            append_quoted(&says, kBmpNotRecognised);
            break;
        case kSaysNoWindow:
            append_quoted(&says, kBmpUnknownFormat);
            says.append(" and ");
            append_quoted(&says, kBmpNotRecognised);
            break;
        case kSaysInconsistent: append_quoted(&says, kBmpNotRecognised); break;
        case kSaysLengthMismatch: append_quoted(&says, kBmpLengthMismatch); break;
    }
    return says;
}

unsigned long as_ulong(std::uint32_t v) { return static_cast<unsigned long>(v); }
long long as_ll(std::int64_t v) { return static_cast<long long>(v); }

const char* plural(std::int64_t n) { return n == 1 ? "" : "s"; }

bool has_signature(const BmpHeaderFields& f) {
    return f.signature[0] == 'B' && f.signature[1] == 'M';
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

const char* info_header_kind(std::uint32_t size) {
    switch (size) {
        case 12:
            return "the oldest kind, Windows 2 and OS/2 1.x, as ImageMagick's BMP2: and "
                   "ppmtobmp -os2 write";
        case 16:
        case 64: return "an OS/2 2.x header";
        case 40: return "the classic kind";
        case 52: return "a classic one with RGB bit masks, a rare variant";
        case 56: return "a classic one with RGBA bit masks, a rare variant";
        case 108: return "version 4, with colour space fields";
        case 124: return "version 5, as ImageMagick writes by default, and many newer programs";
        default: return "of no known kind";
    }
}

// The compression field's meaning; OS/2 2.x headers number two methods differently.
const char* compression_kind(std::uint32_t compression, std::uint32_t info_size) {
    if ((info_size == 16 || info_size == 64) && (compression == 3 || compression == 4)) {
        return compression == 3 ? "Huffman-coded (OS/2)" : "run-length encoded (OS/2 RLE24)";
    }
    switch (compression) {
        case 1: return "run-length encoded (RLE8)";
        case 2: return "run-length encoded (RLE4)";
        case 3: return "pixels described by bit masks";
        case 4: return "a JPEG picture inside";
        case 5: return "a PNG picture inside";
        case 6: return "pixels described by bit masks with alpha";
        default: return "compressed by an unknown method";
    }
}

// The length the header's own description asks for, when it describes uncompressed rows of a
// known depth; -1 otherwise.
std::int64_t described_length(const BmpHeaderFields& f) {
    const std::uint32_t b = f.bit_count;
    bool known_depth = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
    // Beyond 2^24 pixels a side no real file is meant; the product would not fit 64 bits.
    const std::int64_t limit = std::int64_t{1} << 24;
    if (f.compression != 0 || !known_depth || f.picture_width <= 0 || f.picture_width > limit ||
        magnitude(f.picture_height) > limit) {
        return -1;
    }
    std::int64_t row = (f.picture_width * b + 31) / 32 * 4;
    return static_cast<std::int64_t>(f.pixel_offset) + magnitude(f.picture_height) * row;
}

// Everything in the header that differs from the file tavlok overlays: a 40-byte information
// header, 24 (or, for 8-bit, exactly 256 colours of) bits per pixel, no compression, pixels
// right after the header or the colour table, rows stored bottom-up, sides of 1 to 65535.
void describe_header(const BmpHeaderFields& f, Reason* reason) {
    if (!has_signature(f)) {
        part(reason, "not a BMP file (it begins with the bytes 0x%02X 0x%02X, not \"BM\")",
             f.signature[0], f.signature[1]);
        return;
    }
    if (f.info_size != kClassicInfoSize) {
        part(reason, "a %lu-byte information header (%s)", as_ulong(f.info_size),
             info_header_kind(f.info_size));
    }
    if (f.bit_count != 24 && f.bit_count != 0) {
        part(reason, "%lu bit%s per pixel", as_ulong(f.bit_count), plural(f.bit_count));
    }
    if (f.compression != 0) part(reason, "%s", compression_kind(f.compression, f.info_size));
    if (f.bit_count == 8 && f.colours_used != 0 && f.colours_used != 256) {
        part(reason, "a colour table of %lu entries where tavlok needs 256",
             as_ulong(f.colours_used));
    }
    if (f.picture_height < 0) {
        part(reason, "rows stored top-down (height %lld)", as_ll(f.picture_height));
    }
    if (f.picture_width <= 0 || f.picture_width > kMaxSide) {
        part(reason, "width %lld", as_ll(f.picture_width));
    }
    if (f.picture_height == 0 || magnitude(f.picture_height) > kMaxSide) {
        part(reason, "height %lld", as_ll(f.picture_height));
    }
    // The pixel offset matters to the two depths tavlok knows.
    const std::uint32_t expected_offset = f.bit_count == 8 ? kPalettedOffset : kTrueColourOffset;
    if ((f.bit_count == 8 || f.bit_count == 24) && f.pixel_offset != expected_offset) {
        part(reason, "pixels at byte %lu", as_ulong(f.pixel_offset));
    }
}

// The declared size against the real length and against what the header describes.
void describe_size(const BmpHeaderFields& f, std::int64_t length, Reason* reason) {
    const std::int64_t s = f.declared_size;
    if (s == 0) {
        part(reason, "declared size 0");
    } else if (s < 0) {
        part(reason, "declared size %lu, 2 GiB or more",
             as_ulong(static_cast<std::uint32_t>(f.declared_size)));
    } else if (length >= 0 && s != length) {
        part(reason, "declared size %lld but the file has %lld bytes%s", as_ll(s), as_ll(length),
             s > length ? " (cut short)" : "");
    } else if (has_signature(f)) {
        const std::int64_t described = described_length(f);
        if (described >= 0 && described != s) {
            part(reason, "declared size %lld where its picture takes %lld", as_ll(s),
                 as_ll(described));
        }
    }
}

// Why the size rules refused the three numbers tavlok reads.
void describe_rule(const BmpHeaderFields& f, SizeRuleResult rule, const BmpLayout& layout,
                   Reason* reason) {
    if (rule == kHeightZero) {
        part(reason, "tavlok reads the height as 0 (the low 16 bits of the height field)");
    } else if (rule == kNoLayoutWindow) {
        part(reason, "the size fits neither tavlok's 8-bit nor its 24-bit range for %ld x %ld",
             static_cast<long>(f.width), static_cast<long>(f.height));
    } else {
        part(reason, "the size falls into tavlok's %s range for %ld x %ld but does not fit it",
             layout.bytes_per_pixel == 1 ? "8-bit" : "24-bit", static_cast<long>(f.width),
             static_cast<long>(f.height));
    }
}

// How a file taken as 24-bit is misread.
void describe_misreading(const BmpHeaderFields& f, const BmpLayout& layout, Reason* reason) {
    if (!has_signature(f)) {
        part(reason, "not a BMP file (it begins with the bytes 0x%02X 0x%02X): its bytes are "
             "blended as pixels", f.signature[0], f.signature[1]);
    }
    if (f.pixel_offset != kTrueColourOffset) {
        const std::int64_t shift = static_cast<std::int64_t>(f.pixel_offset) - kTrueColourOffset;
        part(reason, "pixels start at byte %lu but tavlok blends from byte 54: the overlay lands "
             "%lld bytes off%s", as_ulong(f.pixel_offset), as_ll(magnitude(shift)),
             shift > 0 ? " and blends the end of the header" : "");
    }
    if (f.info_size != kClassicInfoSize) {
        part(reason, "a %lu-byte information header (%s)", as_ulong(f.info_size),
             info_header_kind(f.info_size));
    }
    const std::int64_t filler = (4 - 3 * f.picture_width % 4) % 4;
    if (f.bit_count == 24 && f.picture_width == f.width && filler != layout.row_padding) {
        part(reason, "rows taken with %ld filler byte%s where they have %lld",
             static_cast<long>(layout.row_padding), plural(layout.row_padding), as_ll(filler));
    }
    if (f.bit_count != 24) {
        part(reason, "%lu bit%s per pixel blended as 24-bit", as_ulong(f.bit_count),
             plural(f.bit_count));
    }
    if (f.compression != 0) {
        part(reason, "%s, blended as plain pixels", compression_kind(f.compression, f.info_size));
    }
    if (f.picture_height < 0) {
        part(reason, "rows stored top-down: the overlay lands at the top, upside down");
    }
    if (f.picture_height != f.height) {
        part(reason, "height %lld read as %ld", as_ll(f.picture_height),
             static_cast<long>(f.height));
    }
    if (f.picture_width != f.width) {
        part(reason, "width %lld read as %ld", as_ll(f.picture_width), static_cast<long>(f.width));
    }
}

bool header_agrees(const BmpHeaderFields& f) {
    return has_signature(f) && f.info_size == kClassicInfoSize && f.bit_count == 24 &&
           f.compression == 0 && f.pixel_offset == kTrueColourOffset &&
           f.picture_width == f.width && f.picture_height == f.height;
}

// A word the shell passes on as it is: quoted when it holds anything but plain characters, and
// led by "./" when it begins with "-" so that no converter takes it for an option.
void append_shell_word(std::string* out, const char* word) {
    const char* lead = word[0] == '-' ? "./" : "";
    bool plain = word[0] != '\0';
    for (const char* c = word; *c != '\0'; ++c) {
        plain = plain && (std::strchr("_./+,:=@%-", *c) != nullptr ||
                          (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                          (*c >= '0' && *c <= '9'));
    }
    if (plain) {
        append(out, "%s%s", lead, word);
        return;
    }
    append(out, "'%s", lead);
    for (const char* c = word; *c != '\0'; ++c) {
        if (*c == '\'') {
            out->append("'\\''");
        } else {
            out->push_back(*c);
        }
    }
    out->push_back('\'');
}

// The name of the converted file: NAME.bmp becomes NAME-24bit.bmp.
void append_converted_name(std::string* out, const char* name) {
    std::size_t length = std::strlen(name);
    std::size_t stem = length;
    if (length >= 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'b' &&
        (name[length - 2] | 0x20) == 'm' && (name[length - 1] | 0x20) == 'p') {
        stem = length - 4;
    }
    char converted[4096];
    if (stem > sizeof converted - 16) stem = sizeof converted - 16;
    std::memcpy(converted, name, stem);
    std::memcpy(converted + stem, "-24bit.bmp", sizeof "-24bit.bmp");
    append_shell_word(out, converted);
}

// The conversion commands, when their result is a file tavlok overlays: both converters write
// 24-bit rows filled up to a multiple of 4 bytes after a 40-byte header.
void conversion_fix(const char* name, const BmpHeaderFields& f, std::string* fix) {
    const std::int64_t w = f.picture_width < 0 ? -f.picture_width : f.picture_width;
    const std::int64_t h = magnitude(f.picture_height);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
        append(fix, "none by conversion: tavlok takes at most 65535 x 65535 pixels and this "
               "picture is %lld x %lld; make it smaller, then convert it", as_ll(w), as_ll(h));
        return;
    }
    const std::int64_t converted_size = kTrueColourOffset + h * ((3 * w + 3) / 4 * 4);
    if (converted_size > kMaxFileSize) {
        append(fix, "none by conversion: as a 24-bit file %lld x %lld pixels take 2 GiB or more; "
               "make the picture smaller, then convert it", as_ll(w), as_ll(h));
        return;
    }
    BmpLayout layout;
    if (infer_layout(static_cast<std::int32_t>(converted_size), static_cast<std::int32_t>(w),
                     static_cast<std::int32_t>(h), &layout) != kLayoutFound ||
        layout.bytes_per_pixel != 3) {
        append(fix, "none by conversion at %lld x %lld pixels: at that size a 24-bit file falls "
               "into the range tavlok takes for 8-bit; change the picture's size, then convert "
               "it", as_ll(w), as_ll(h));
        return;
    }
    fix->append("bmptopnm ");
    append_shell_word(fix, name);
    fix->append(" | ppmtobmp -bpp 24 > ");
    append_converted_name(fix, name);
    fix->append("   or: convert ");
    append_shell_word(fix, name);
    fix->append(" -type TrueColor BMP3:");
    append_converted_name(fix, name);
}

// The judgement of a file whose header cannot be had; it is always refused.
CheckVerdict judge_without_header(const BmpFileFacts& facts, CheckReport* report) {
    std::string* reason = &report->reason;
    if (facts.open_error != 0) {
        append(reason, "cannot be opened: %s (tavlok prints %s)", std::strerror(facts.open_error),
               loader_says(kSaysOpenFailed).c_str());
        report->fix = "check the name, and that you may read the file";
    } else if (facts.seek_error != 0) {
        append(reason, "cannot be read at a position, as a FIFO, a pipe or a terminal cannot: %s "
               "(tavlok prints %s)", std::strerror(facts.seek_error),
               loader_says(kSaysNoHeader).c_str());
        report->fix = "save the picture into a regular file and give that file";
    } else if (facts.read_error != 0) {
        append(reason, "the header cannot be read: %s (tavlok prints %s)",
               std::strerror(facts.read_error), loader_says(kSaysNoHeader).c_str());
        report->fix = "give a BMP file";
    } else {
        append(reason, "%lld bytes, shorter than the 54-byte header (tavlok prints %s)",
               as_ll(facts.header_bytes), loader_says(kSaysNoHeader).c_str());
        report->fix = "none: no picture is left in this file; make it again from its source";
    }
    report->verdict = kRefused;
    return kRefused;
}

CheckVerdict judge(const char* name, const BmpFileFacts& facts, CheckRole role,
                   CheckReport* report) {
    (void)role;
    if (facts.open_error != 0 || facts.seek_error != 0 || facts.read_error != 0 ||
        facts.header_bytes < kBmpHeaderBytes) {
        return judge_without_header(facts, report);
    }
    BmpHeaderFields f;
    decode_bmp_header(facts.header, &f);
    BmpLayout layout;
    const SizeRuleResult rule = infer_layout(f.declared_size, f.width, f.height, &layout);
    std::string* text = &report->reason;
    Reason reason{text, true};
    if (rule != kLayoutFound || facts.length != f.declared_size) {
        describe_header(f, &reason);
        describe_size(f, facts.length, &reason);
        if (rule != kLayoutFound) describe_rule(f, rule, layout, &reason);
        if (rule == kLayoutFound && facts.length < 0) part(&reason, "its length cannot be found");
        const LoaderRefusal says = rule == kLayoutInconsistent ? kSaysInconsistent
                                   : rule != kLayoutFound      ? kSaysNoWindow
                                                               : kSaysLengthMismatch;
        append(text, " (tavlok prints %s)", loader_says(says).c_str());
        conversion_fix(name, f, &report->fix);
        report->verdict = kRefused;
        return kRefused;
    }
    if (layout.bytes_per_pixel == 1) {
        if (f.bit_count == 24 && has_signature(f)) {
            append(text, "a 24-bit picture of %ld x %ld pixels whose size falls into tavlok's "
                   "8-bit range, ", static_cast<long>(f.width), static_cast<long>(f.height));
        } else {
            append(text, "taken as 8-bit, %ld x %ld pixels with %ld filler byte%s a row, ",
                   static_cast<long>(f.width), static_cast<long>(f.height),
                   static_cast<long>(layout.row_padding), plural(layout.row_padding));
            if (f.bit_count != 8) {
                append(text, "though its header says %lu bit%s per pixel, ",
                       as_ulong(f.bit_count), plural(f.bit_count));
            }
        }
        append(text, "so tavlok prints %s once a row of the overlap and writes the main image "
               "unchanged", kSaysPaletted);
        conversion_fix(name, f, &report->fix);
        report->verdict = kNotOverlaid;
        return kNotOverlaid;
    }
    const CheckVerdict verdict = header_agrees(f) ? kOverlaid : kMisread;
    if (verdict == kMisread) {
        describe_misreading(f, layout, &reason);
        text->append("; ");
    }
    append(text, "taken as 24-bit, %ld x %ld pixels with %ld filler byte%s a row",
           static_cast<long>(f.width), static_cast<long>(f.height),
           static_cast<long>(layout.row_padding), plural(layout.row_padding));
    if (verdict == kMisread) conversion_fix(name, f, &report->fix);
    report->verdict = verdict;
    return verdict;
}

}  // namespace

CheckVerdict judge_facts(const char* name, const BmpFileFacts& facts, CheckRole role,
                         CheckReport* report) {
    CheckReport own;
    CheckReport* out = report != nullptr ? report : &own;
    *out = CheckReport{kRefused, std::string(), std::string()};
    return judge(name, facts, role, out);
}

CheckVerdict judge_file(const char* name, CheckRole role, CheckReport* report) {
    BmpFileFacts facts;
    read_file_facts(name, &facts);
    return judge_facts(name, facts, role, report);
}

CheckVerdict check_file(const char* name, bool quiet) {
    CheckReport report;
    const CheckVerdict verdict = judge_file(name, kRoleEither, &report);
    if (quiet && verdict == kOverlaid) return verdict;
    std::printf("%s: %s: %s\n", name, kVerdictNames[verdict], report.reason.c_str());
    if (!report.fix.empty()) std::printf("  fix: %s\n", report.fix.c_str());
    return verdict;
}

namespace {

// A word before "--" that begins with "-" and is more than "-" alone is an option.
bool is_option(const char* word, bool options_ended) {
    return !options_ended && word[0] == '-' && word[1] != '\0';
}

}  // namespace

int tavlok_check_main(int argc, char** argv) {
    bool quiet = false;
    bool options_ended = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!is_option(word, options_ended)) {
            ++files;
        } else if (std::strcmp(word, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(word, "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(word, "--help") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else if (std::strcmp(word, "--version") == 0) {
            std::puts("tavlok-check " TAVLOK_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else {
            std::fprintf(stderr, "tavlok-check: unknown option %s\n%sTry tavlok-check --help.\n",
                         word, kUsage);
            return 2;
        }
    }
    if (files == 0) {
        std::fprintf(stderr, "tavlok-check: no file given\n%sTry tavlok-check --help.\n", kUsage);
        return 2;
    }
    bool all_overlaid = true;
    options_ended = false;
    for (int i = 1; i < argc; ++i) {
        if (is_option(argv[i], options_ended)) {
            options_ended = options_ended || std::strcmp(argv[i], "--") == 0;
            continue;
        }
        all_overlaid = check_file(argv[i], quiet) == kOverlaid && all_overlaid;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tavlok-check: cannot write the report\n", stderr);
        return 2;
    }
    return all_overlaid ? 0 : 1;
}
