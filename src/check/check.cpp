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
// The run sequence's line for arguments it does not accept, such as a name too long to hold.
const char kSaysArgumentsRefused[] = "\"Chyba: spatne argumenty\"";

const char kUsage[] = "Usage: tavlok-check [-q] [--] FILE...\n";
const char kHelp[] =
    "Says for each FILE what tavlok does with it as an input image, why, and how to fix it:\n"
    "  overlaid      taken as 24-bit, and the header agrees: the blend lands on the picture\n"
    "  misread       taken as 24-bit, but the header says otherwise: the result is wrong\n"
    "  not overlaid  taken as 8-bit or 0 pixels wide: tavlok writes the main image unchanged\n"
    "  refused       tavlok prints its error lines and writes nothing\n"
    "Only the header and the file's length are read; no file is changed.\n"
    "\n"
    "  -q         print only the files that are not overlaid\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every FILE is overlaid, 1 when any is not, 2 for a usage error.\n";

const char* const kVerdictNames[] = {"overlaid", "misread", "not overlaid", "refused"};

const std::uint32_t kCoreInfoSize = 12;
const std::uint32_t kClassicInfoSize = 40;
const std::uint32_t kTrueColourOffset = 54;
const std::uint32_t kPalettedOffset = 1078;
const std::int64_t kMaxSide = 65535;
const std::int64_t kMaxFileSize = 0x7FFFFFFF;
// tavlok holds each name in 128 bytes with its terminating zero.
const std::size_t kMaxNameBytes = 127;

// The format strings of append and part are checked as printf's are; mingw's runtime takes the
// GNU formats, %lld among them.
#if defined(__GNUC__)
#if defined(__MINGW32__)
#define CHECK_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define CHECK_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif
#else
#define CHECK_PRINTF_FORMAT(f, a)
#endif

// Appends `format` filled in by `args`, as vprintf would print it, to *out.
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

// The bytes of one stored row of `width` pixels of `bits` each, filled up to a multiple of 4.
std::int64_t stored_row_bytes(std::int64_t width, std::int64_t bits) {
    return (width * bits + 31) / 32 * 4;
}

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
    return static_cast<std::int64_t>(f.pixel_offset) +
           magnitude(f.picture_height) * stored_row_bytes(f.picture_width, b);
}

// A picture format that is not BMP, named from its first bytes, with its size where those bytes
// hold it.
struct OtherFormat {
    const char* name;  // nullptr when the bytes are of no format known here
    bool size_known;
    std::int64_t width;
    std::int64_t height;
};

std::uint32_t big_endian_32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::int64_t little_endian(const unsigned char* p, int bytes) {
    std::int64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

OtherFormat identify_format(const unsigned char* h, std::int64_t n) {
    OtherFormat f{nullptr, false, 0, 0};
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
        f.name = "JPEG";
    } else if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
        f.name = "PNG";
        if (n >= 24 && std::memcmp(h + 12, "IHDR", 4) == 0) {
            f = OtherFormat{f.name, true, big_endian_32(h + 16), big_endian_32(h + 20)};
        }
    } else if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
        f.name = "GIF";
        if (n >= 10) f = OtherFormat{f.name, true, little_endian(h + 6, 2), little_endian(h + 8, 2)};
    } else if (n >= 4 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) {
        f.name = "TIFF";
    } else if (n >= 16 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
        f.name = "WebP";
        if (std::memcmp(h + 12, "VP8 ", 4) == 0 && n >= 30) {
            f = OtherFormat{f.name, true, little_endian(h + 26, 2) & 0x3FFF,
                            little_endian(h + 28, 2) & 0x3FFF};
        } else if (std::memcmp(h + 12, "VP8L", 4) == 0 && n >= 25 && h[20] == 0x2F) {
            const std::int64_t bits = little_endian(h + 21, 4);
            f = OtherFormat{f.name, true, (bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1};
        } else if (std::memcmp(h + 12, "VP8X", 4) == 0 && n >= 30) {
            f = OtherFormat{f.name, true, little_endian(h + 24, 3) + 1,
                            little_endian(h + 27, 3) + 1};
        }
    }
    return f;
}

// "not a BMP file", with the format its first bytes say.
void describe_other_format(const BmpHeaderFields& f, const OtherFormat& other, Reason* reason) {
    if (other.name != nullptr) {
        part(reason, "not a BMP file but a %s picture (it begins with the bytes 0x%02X 0x%02X)",
             other.name, f.signature[0], f.signature[1]);
    } else {
        part(reason, "not a BMP file (it begins with the bytes 0x%02X 0x%02X, not \"BM\")",
             f.signature[0], f.signature[1]);
    }
}

// Everything in the header that differs from the file tavlok overlays: a 40-byte information
// header, 24 (or, for 8-bit, exactly 256 colours of) bits per pixel, no compression, pixels
// right after the header or the colour table, rows stored bottom-up, sides of 1 to 65535.
void describe_header(const BmpHeaderFields& f, const OtherFormat& other, Reason* reason) {
    if (!has_signature(f)) {
        describe_other_format(f, other, reason);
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
void describe_misreading(const BmpHeaderFields& f, const OtherFormat& other,
                         const BmpLayout& layout, Reason* reason) {
    if (!has_signature(f)) {
        describe_other_format(f, other, reason);
        part(reason, "its bytes are blended as pixels");
        return;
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
    const std::int64_t filler = stored_row_bytes(f.picture_width, 24) - 3 * f.picture_width;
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

// A 32-bit file one pixel wide, without bit masks, whose rows tavlok takes as 24-bit with one
// filler byte: each row is one pixel, and its fourth (unused) byte is the filler, so the blend
// lands on the picture as in a 24-bit file.
bool one_pixel_wide_32_bit(const BmpHeaderFields& f, const BmpLayout& layout) {
    return has_signature(f) && f.info_size == kClassicInfoSize && f.bit_count == 32 &&
           f.compression == 0 && f.pixel_offset == kTrueColourOffset && f.picture_width == 1 &&
           f.width == 1 && f.picture_height == f.height && layout.row_padding == 1;
}

// A word the shell passes on as it is: quoted when it holds anything but plain characters, and
// led by "./" when it begins with "-" so that no converter takes it for an option.
void append_shell_word(std::string* out, const std::string& word) {
    const char* lead = !word.empty() && word[0] == '-' ? "./" : "";
    bool plain = !word.empty();
    for (char c : word) {
        plain = plain && (std::strchr("_./+,:=@%-", c) != nullptr || (c >= 'a' && c <= 'z') ||
                          (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    if (plain) {
        append(out, "%s%s", lead, word.c_str());
        return;
    }
    append(out, "'%s", lead);
    for (char c : word) {
        if (c == '\'') {
            out->append("'\\''");
        } else {
            out->push_back(c);
        }
    }
    out->push_back('\'');
}

// `name` without a final ".bmp" (any letter case).
std::string stem_of(const std::string& name) {
    const std::size_t n = name.size();
    if (n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'b' &&
        (name[n - 2] | 0x20) == 'm' && (name[n - 1] | 0x20) == 'p') {
        return name.substr(0, n - 4);
    }
    return name;
}

// A name of at most 127 bytes, which tavlok takes, for a file made from `name`: NAME.bmp becomes
// NAME`suffix` beside it; where that is too long, the file's own name, cut short, with `suffix`
// in the current folder.
std::string short_name_from(const std::string& name, const char* suffix) {
    const std::size_t room = kMaxNameBytes - std::strlen(suffix);
    const std::string stem = stem_of(name);
    if (stem.size() <= room) return stem + suffix;
    const std::size_t slash = stem.find_last_of('/');
    std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
    if (base.size() > room) base.resize(room);
    return base + suffix;
}

// Which converters decode an encoding right; neither is offered for another.
struct Converters {
    bool imagemagick;  // convert: every BMP encoding but embedded JPEG or PNG, Huffman and
                       // depths of 2 or 64 bits; also JPEG, PNG, GIF, TIFF and WebP files
    bool netpbm;       // bmptopnm: uncompressed BMP files only; it misreads bit masks and
                       // stops at run-length encoding
};

Converters converters_for(const BmpHeaderFields& f) {
    const std::uint32_t b = f.bit_count;
    const bool os2_coding = (f.info_size == 16 || f.info_size == 64) && f.compression >= 3;
    const bool depth = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32 ||
                       (f.info_size == kCoreInfoSize && b == 0);
    const bool imagemagick = depth && f.compression <= 3 && !os2_coding;
    const bool plain_header = f.info_size == kCoreInfoSize || f.info_size == kClassicInfoSize ||
                              f.info_size == 108 || f.info_size == 124;
    const bool netpbm = plain_header && f.compression == 0 && b != 16 && (depth && b != 0);
    return Converters{imagemagick, netpbm};
}

// A picture to convert: its size where known, and who decodes it.
struct Picture {
    bool size_known;
    std::int64_t width;
    std::int64_t height;
    Converters converters;
};

// The smallest width from `width` up at which a 24-bit file of `height` rows, filled up to 4
// bytes a row as the converters write it, is one tavlok takes as 24-bit; 0 when none is.
std::int64_t overlaid_width_from(std::int64_t width, std::int64_t height) {
    for (std::int64_t w = width; w <= kMaxSide; ++w) {
        const std::int64_t size = kTrueColourOffset + height * stored_row_bytes(w, 24);
        if (size > kMaxFileSize) return 0;
        BmpLayout layout;
        if (infer_layout(static_cast<std::int32_t>(size), static_cast<std::int32_t>(w),
                         static_cast<std::int32_t>(height), &layout) == kLayoutFound &&
            layout.bytes_per_pixel == 3) {
            return w;
        }
    }
    return 0;
}

void append_convert(std::string* fix, const std::string& name, const std::string& converted,
                    const char* options) {
    fix->append("convert ");
    append_shell_word(fix, name);
    fix->append(options);
    fix->append(" -type TrueColor BMP3:");
    append_shell_word(fix, converted);
}

// The conversion commands, when their result is a file tavlok overlays: the converters write
// 24-bit rows filled up to a multiple of 4 bytes after a 40-byte header. ImageMagick's comes
// first: it decodes more encodings right.
void conversion_fix(const std::string& name, const Picture& p, CheckRole role, std::string* fix) {
    const std::string converted = short_name_from(name, "-24bit.bmp");
    if (!p.converters.imagemagick && !p.converters.netpbm) {
        fix->append("none by conversion: neither ImageMagick's convert nor netpbm's bmptopnm "
                    "decodes this encoding right; save the picture again as a 24-bit BMP file "
                    "from the program that made it");
        return;
    }
    if (!p.size_known) {
        append_convert(fix, name, converted, "");
        return;
    }
    const std::int64_t w = p.width;
    const std::int64_t h = p.height;
    if (w < 1 || h < 1) {
        append(fix, "none: the header says the picture is %lld x %lld pixels, which leaves none "
               "to overlay; make the file again from its source", as_ll(w), as_ll(h));
        return;
    }
    if (w > kMaxSide || h > kMaxSide) {
        append(fix, "none by conversion: tavlok takes at most 65535 x 65535 pixels and this "
               "picture is %lld x %lld; make it smaller, then convert it", as_ll(w), as_ll(h));
        return;
    }
    if (kTrueColourOffset + h * stored_row_bytes(w, 24) > kMaxFileSize) {
        append(fix, "none by conversion: as a 24-bit file %lld x %lld pixels take 2 GiB or more; "
               "make the picture smaller, then convert it", as_ll(w), as_ll(h));
        return;
    }
    const std::int64_t padded = overlaid_width_from(w, h);
    if (padded == w) {
        if (p.converters.imagemagick) append_convert(fix, name, converted, "");
        if (p.converters.imagemagick && p.converters.netpbm) fix->append("   or: ");
        if (p.converters.netpbm) {
            fix->append("bmptopnm ");
            append_shell_word(fix, name);
            fix->append(" | ppmtobmp -bpp 24 > ");
            append_shell_word(fix, converted);
        }
        return;
    }
    // At this size every 24-bit file falls into the range tavlok takes for 8-bit: black columns
    // on the right change that. As the secondary image they leave the main image as it is (a
    // black pixel blends to the main pixel unchanged); as the main image they stay in the result.
    if (padded == 0 || !p.converters.imagemagick) {
        append(fix, "none by conversion at %lld x %lld pixels: at that size a 24-bit file falls "
               "into the range tavlok takes for 8-bit; change the picture's size, then convert "
               "it", as_ll(w), as_ll(h));
        return;
    }
    const std::int64_t added = padded - w;
    char extent[80];
    std::snprintf(extent, sizeof extent, " -background black -gravity southwest -extent %lldx%lld",
                  as_ll(padded), as_ll(h));
    const char* columns = added == 1 ? "column" : "columns";
    if (role == kRoleSecondary) {
        append(fix, "%lld black %s on the right, which leave the main image as it is: ",
               as_ll(added), columns);
    } else if (role == kRoleMain) {
        append(fix, "no conversion keeps %lld x %lld pixels overlaid; with %lld black %s on the "
               "right the result is %lld x %lld: ", as_ll(w), as_ll(h), as_ll(added), columns,
               as_ll(padded), as_ll(h));
    } else {
        append(fix, "%lld black %s on the right: as the secondary image they leave the main "
               "image as it is; as the main image the result is then %lld x %lld, as no "
               "conversion keeps %lld x %lld pixels overlaid: ", as_ll(added), columns,
               as_ll(padded), as_ll(h), as_ll(w), as_ll(h));
    }
    append_convert(fix, name, converted, extent);
}

// The picture a BMP header describes, for its conversion.
Picture bmp_picture(const BmpHeaderFields& f) {
    return Picture{true, f.picture_width < 0 ? -f.picture_width : f.picture_width,
                   magnitude(f.picture_height), converters_for(f)};
}

// What a file that is not BMP needs: ImageMagick's convert for the formats named above, and
// nothing known for other bytes.
void other_format_fix(const std::string& name, const OtherFormat& format, CheckRole role,
                      std::string* fix) {
    if (format.name == nullptr) {
        fix->append("none known: give a BMP file; its first bytes are of no picture format "
                    "that tavlok-check knows");
        return;
    }
    conversion_fix(name, Picture{format.size_known, format.width, format.height,
                                 Converters{true, false}},
                   role, fix);
}

// How many bytes a file lacks of what its header says it holds: the larger of the declared size
// and the length its picture takes; 0 when none are missing or the length is unknown.
std::int64_t missing_bytes(const BmpHeaderFields& f, std::int64_t length) {
    if (length < 0 || !has_signature(f)) return 0;
    std::int64_t expected = f.declared_size > 0 ? f.declared_size : 0;
    const std::int64_t described = described_length(f);
    if (described > expected) expected = described;
    return expected > length ? expected - length : 0;
}

void cut_short_fix(std::int64_t missing, std::string* fix) {
    append(fix, "none by conversion: the file is cut short, %lld byte%s of its picture are "
           "missing; get the file again (copy or download it once more) from where it came",
           as_ll(missing), plural(missing));
}

// The judgement of a file whose header cannot be had whole; it is always refused. A file shorter
// than the header may still hold a picture (an OS/2 file of a few pixels) or be another format.
CheckVerdict judge_without_header(const std::string& name, const BmpFileFacts& facts,
                                  CheckRole role, CheckReport* report) {
    std::string* reason = &report->reason;
    report->verdict = kRefused;
    if (facts.open_error != 0) {
        append(reason, "cannot be opened: %s (tavlok prints %s)", std::strerror(facts.open_error),
               loader_says(kSaysOpenFailed).c_str());
        report->fix = "check the name, and that you may read the file";
        return kRefused;
    }
    if (facts.seek_error != 0) {
        append(reason, "cannot be read at a position, as a FIFO, a pipe or a terminal cannot: %s "
               "(tavlok prints %s)", std::strerror(facts.seek_error),
               loader_says(kSaysNoHeader).c_str());
        report->fix = "save the picture into a regular file and give that file";
        return kRefused;
    }
    if (facts.read_error != 0) {
        append(reason, "the header cannot be read: %s (tavlok prints %s)",
               std::strerror(facts.read_error), loader_says(kSaysNoHeader).c_str());
        report->fix = "give a BMP file";
        return kRefused;
    }
    const std::string says = loader_says(kSaysNoHeader);
    BmpHeaderFields f;
    decode_bmp_header(facts.header, &f);
    const OtherFormat other = identify_format(facts.header, facts.header_bytes);
    const bool bmp = facts.header_bytes >= 2 && has_signature(f);
    if (bmp && facts.header_bytes >= 26 && f.info_size == kCoreInfoSize) {
        append(reason, "%lld bytes, shorter than the 54-byte header tavlok reads: a %lld x %lld "
               "file with the 12-byte information header (%s) (tavlok prints %s)",
               as_ll(facts.header_bytes), as_ll(f.picture_width), as_ll(f.picture_height),
               info_header_kind(f.info_size), says.c_str());
        const std::int64_t missing = missing_bytes(f, facts.header_bytes);
        if (missing > 0) {
            cut_short_fix(missing, &report->fix);
        } else {
            conversion_fix(name, bmp_picture(f), role, &report->fix);
        }
        return kRefused;
    }
    if (!bmp && other.name != nullptr) {
        append(reason, "%lld bytes, not a BMP file but a %s picture (tavlok prints %s)",
               as_ll(facts.header_bytes), other.name, says.c_str());
        other_format_fix(name, other, role, &report->fix);
        return kRefused;
    }
    append(reason, "%lld bytes, shorter than the 54-byte header (tavlok prints %s)",
           as_ll(facts.header_bytes), says.c_str());
    if (bmp && facts.header_bytes >= 6 && f.declared_size > facts.header_bytes) {
        cut_short_fix(f.declared_size - facts.header_bytes, &report->fix);
    } else {
        report->fix = "none: no picture is left in this file; make it again from its source";
    }
    return kRefused;
}

// The judgement of a file by tavlok's rules, whatever its name.
CheckVerdict judge_contents(const std::string& name, const BmpFileFacts& facts, CheckRole role,
                            CheckReport* report) {
    if (facts.open_error != 0 || facts.seek_error != 0 || facts.read_error != 0 ||
        facts.header_bytes < kBmpHeaderBytes) {
        return judge_without_header(name, facts, role, report);
    }
    BmpHeaderFields f;
    decode_bmp_header(facts.header, &f);
    BmpLayout layout;
    const SizeRuleResult rule = infer_layout(f.declared_size, f.width, f.height, &layout);
    const OtherFormat other = identify_format(facts.header, facts.header_bytes);
    const std::int64_t missing = missing_bytes(f, facts.length);
    std::string* text = &report->reason;
    std::string* fix = &report->fix;
    Reason reason{text, true};
    // The advice, once the verdict is known: a file cut short is got again, one of another format
    // converted from it, and a BMP file converted as its header describes it.
    const auto advise = [&] {
        if (missing > 0) {
            cut_short_fix(missing, fix);
        } else if (!has_signature(f)) {
            other_format_fix(name, other, role, fix);
        } else {
            conversion_fix(name, bmp_picture(f), role, fix);
        }
    };
    if (rule != kLayoutFound || facts.length != f.declared_size) {
        describe_header(f, other, &reason);
        // The size fields of a file of another format mean nothing.
        if (has_signature(f)) describe_size(f, facts.length, &reason);
        if (rule != kLayoutFound) describe_rule(f, rule, layout, &reason);
        if (rule == kLayoutFound && facts.length < 0) part(&reason, "its length cannot be found");
        const LoaderRefusal says = rule == kLayoutInconsistent ? kSaysInconsistent
                                   : rule != kLayoutFound      ? kSaysNoWindow
                                                               : kSaysLengthMismatch;
        append(text, " (tavlok prints %s)", loader_says(says).c_str());
        advise();
        report->verdict = kRefused;
        return kRefused;
    }
    if (layout.bytes_per_pixel == 1) {
        if (!has_signature(f)) {
            describe_header(f, other, &reason);
            text->append("; ");
        }
        if (f.bit_count == 24 && has_signature(f)) {
            append(text, "a 24-bit picture of %ld x %ld pixels whose size falls into tavlok's "
                   "8-bit range, ", static_cast<long>(f.width), static_cast<long>(f.height));
        } else {
            append(text, "taken as 8-bit, %ld x %ld pixels with %ld filler byte%s a row, ",
                   static_cast<long>(f.width), static_cast<long>(f.height),
                   static_cast<long>(layout.row_padding), plural(layout.row_padding));
            if (f.bit_count != 8 && has_signature(f)) {
                append(text, "though its header says %lu bit%s per pixel, ",
                       as_ulong(f.bit_count), plural(f.bit_count));
            }
        }
        append(text, "so tavlok prints %s once a row of the overlap and writes the main image "
               "unchanged", kSaysPaletted);
        advise();
        report->verdict = kNotOverlaid;
        return kNotOverlaid;
    }
    if (f.width == 0) {
        // Taken as 24-bit without a pixel in a row: the overlap is empty, and tavlok writes the
        // main image unchanged without a word.
        if (!header_agrees(f)) {
            describe_misreading(f, other, layout, &reason);
            text->append("; ");
        }
        append(text, "taken as 24-bit, 0 x %ld pixels: nothing is blended, and tavlok writes the "
               "main image unchanged", static_cast<long>(f.height));
        advise();
        report->verdict = kNotOverlaid;
        return kNotOverlaid;
    }
    const bool single_column = one_pixel_wide_32_bit(f, layout);
    const CheckVerdict verdict = header_agrees(f) || single_column ? kOverlaid : kMisread;
    if (verdict == kMisread) {
        describe_misreading(f, other, layout, &reason);
        text->append("; ");
    }
    append(text, "taken as 24-bit, %ld x %ld pixels with %ld filler byte%s a row",
           static_cast<long>(f.width), static_cast<long>(f.height),
           static_cast<long>(layout.row_padding), plural(layout.row_padding));
    if (single_column) text->append(" (the fourth byte of each 32-bit pixel)");
    if (verdict == kMisread) advise();
    report->verdict = verdict;
    return verdict;
}

// A name that tavlok takes for a label, as it takes every word that begins with "-" and whose
// second character is not a digit.
bool taken_for_label(const std::string& name) {
    return !name.empty() && name[0] == '-' && !(name.size() > 1 && name[1] >= '0' && name[1] <= '9');
}

// What tavlok prints for a name it takes for a label, in the role asked for.
void append_label_says(std::string* out, CheckRole role) {
    const char* label = role == kRoleSecondary ? "-fi2c" : "-fi1c";
    append(out, "\"Chyba: navesti >%s< nema argument\" and %s", label, kSaysArgumentsRefused);
    if (role == kRoleEither) out->append(" as the main image, with >-fi2c< as the secondary one");
}

// The judgement, with what tavlok's command line makes of a name: a word that begins with "-"
// is a label, and a name over 127 bytes does not fit; either is refused before any file is
// read, whatever the file holds.
CheckVerdict judge(const char* name, const BmpFileFacts& facts, CheckRole role,
                   CheckReport* report) {
    const std::string whole(name);
    const bool label = taken_for_label(whole);
    if (!label && whole.size() <= kMaxNameBytes) {
        return judge_contents(whole, facts, role, report);
    }
    CheckReport contents{kRefused, std::string(), std::string()};
    judge_contents(whole, facts, role, &contents);
    std::string* reason = &report->reason;
    if (label) {
        reason->append("a name that begins with \"-\", which tavlok takes for a label (tavlok "
                       "prints ");
        append_label_says(reason, role);
        append(reason, "); as ./%s it is %s: %s", name, verdict_name(contents.verdict),
               contents.reason.c_str());
    } else {
        append(reason, "a name of %lld bytes, where tavlok takes at most %lld (tavlok prints %s); "
               "as a file it is %s: %s", as_ll(static_cast<std::int64_t>(whole.size())),
               as_ll(static_cast<std::int64_t>(kMaxNameBytes)), kSaysArgumentsRefused,
               verdict_name(contents.verdict), contents.reason.c_str());
    }
    if (contents.verdict != kOverlaid) {
        report->fix = contents.fix;
    } else if (label && whole.size() + 2 <= kMaxNameBytes) {
        report->fix = "give it to tavlok as ./" + whole;
    } else {
        report->fix = "give it a name of at most 127 bytes: cp -- ";
        append_shell_word(&report->fix, whole);
        report->fix.push_back(' ');
        append_shell_word(&report->fix, short_name_from(whole, "-copy.bmp"));
    }
    report->verdict = kRefused;
    return kRefused;
}

}  // namespace

const char* verdict_name(CheckVerdict verdict) { return kVerdictNames[verdict]; }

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
    std::printf("%s: %s: %s\n", name, verdict_name(verdict), report.reason.c_str());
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
