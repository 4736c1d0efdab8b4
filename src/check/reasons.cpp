// The reasons in English: tavlok-check's account of what a header holds, set against what
// tavlok reads of it and the lines tavlok prints.
#include "check/reasons.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The overlay's line for an 8-bit image, quoted in the reports; the loader's lines come from
// bmp.h (loader_says below).
const char kSaysPaletted[] = "\"Chyba: neni implementovano\"";
// The run sequence's line for arguments it does not accept, such as a name too long to hold.
const char kSaysArgumentsRefused[] = "\"Chyba: spatne argumenty\"";

namespace {

// Appends `format` filled in by `args`, as vprintf would print it, to *out.
void append_args(std::string* out, const char* format, va_list args) {
    // Most fragments fit here and cost no allocation. vsnprintf returns the length of the whole
    // text without its zero, so 511 characters are taken from this buffer and 512 go to the second
    // pass.
    char small[512];
    va_list again;
    // The first vsnprintf uses `args` up, so the copy for a second pass has to be made before it.
    // Each way out of the function must end the copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    // A negative result means the text could not be formatted; *out then stays as it was.
    if (needed < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        out->append(small, static_cast<std::size_t>(needed));
    } else {
        // One byte more than the text, for the zero vsnprintf writes; the append below leaves that
        // byte out.
        std::string large(static_cast<std::size_t>(needed) + 1, '\0');
        std::vsnprintf(&large[0], large.size(), format, again);
        out->append(large, 0, static_cast<std::size_t>(needed));
    }
    va_end(again);
}

}  // namespace

// Adds to what *out already holds and never clears it, so a sentence can be built up over several
// calls.
void append(std::string* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_args(out, format, args);
    va_end(args);
}

void part(Reason* reason, const char* format, ...) {
    // `first` is kept in the Reason rather than here, so the separator stays right across the
    // describe_ functions when they share one: "8 bits per pixel" from describe_header, then ";
    // declared size 0" from describe_size.
    if (!reason->first) reason->out->append("; ");
    reason->first = false;
    va_list args;
    va_start(args, format);
    append_args(reason->out, format, args);
    va_end(args);
}

namespace {

// Appends one of tavlok's lines as a report quotes it: in double quotes, without its newline.
void append_quoted(std::string* out, const char* line) {
    std::size_t length = std::strlen(line);
    // Drops one newline at most. The length is tested first because it is unsigned, and for an
    // empty line length - 1 would wrap round.
    if (length > 0 && line[length - 1] == '\n') --length;
    out->push_back('"');
    out->append(line, length);
    out->push_back('"');
}

}  // namespace

// Refusals for which tavlok prints two lines get both, joined by " and " in the order given here.
// A value without a case would yield an empty string, so a new LoaderRefusal needs its own case.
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

// The fixed-width types are different built-in types from platform to platform, while a printf
// format needs an exact match: as_ulong goes with %lu and as_ll with %lld.
unsigned long as_ulong(std::uint32_t v) { return static_cast<unsigned long>(v); }
long long as_ll(std::int64_t v) { return static_cast<long long>(v); }

const char* plural(std::int64_t n) { return n == 1 ? "" : "s"; }

// The gate for the functions below: without "BM" the other header fields are just bytes of some
// other format, so they are neither described nor used for a length.
bool has_signature(const BmpHeaderFields& f) {
    return f.signature[0] == 'B' && f.signature[1] == 'M';
}

// BMP rows are filled up to whole groups of 32 bits. Width 5 at 24 bits is 120 bits; (120 + 31) /
// 32 is 4 groups, so 16 bytes: 15 of pixels and 1 of filler.
std::int64_t stored_row_bytes(std::int64_t width, std::int64_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// The result is set in parentheses after the header's size by describe_header and
// describe_misreading, so each phrase has to read well there.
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

namespace {

// The compression field's meaning; OS/2 2.x headers number two methods differently.
const char* compression_kind(std::uint32_t compression, std::uint32_t info_size) {
    // Methods 3 and 4 mean something else in OS/2 2.x headers, so the header size has to be looked
    // at before the common numbering. Methods 1 and 2 are the same in both and fall through to the
    // switch.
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

}  // namespace

// The length the file should have by its pixel offset, depth and sides, or -1 when these do not
// settle it, as with compressed pixels. The sign of the height only gives the row order, so 5 x -2
// at 24 bits from byte 54 takes 54 + 2 * 16 = 86 bytes.
std::int64_t described_length(const BmpHeaderFields& f) {
    const std::uint32_t b = f.bit_count;
    bool known_depth = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
    // Beyond 2^24 pixels a side no real file is meant; the product would not fit 64 bits.
    const std::int64_t limit = std::int64_t{1} << 24;
    if (f.compression != 0 || !known_depth || f.picture_width <= 0 || f.picture_width > limit ||
        std::abs(f.picture_height) > limit) {
        return -1;
    }
    return static_cast<std::int64_t>(f.pixel_offset) +
           std::abs(f.picture_height) * stored_row_bytes(f.picture_width, b);
}

// How far the file falls short of the larger of its declared and its described length; 0 when
// `length` is negative (not known) or there is no "BM". A declared size of 0 or below counts as 0,
// and a described length of -1 can't raise it. With declared 0, described 86 and 70 bytes present,
// 16 are missing.
std::int64_t missing_bytes(const BmpHeaderFields& f, std::int64_t length) {
    if (length < 0 || !has_signature(f)) return 0;
    std::int64_t expected = f.declared_size > 0 ? f.declared_size : 0;
    const std::int64_t described = described_length(f);
    if (described > expected) expected = described;
    return expected > length ? expected - length : 0;
}

namespace {

std::uint32_t big_endian_32(const unsigned char* p) {
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Starts at the last byte, the most significant one: 0x2C 0x01 gives 0x012C, which is 300.
std::int64_t little_endian(const unsigned char* p, int bytes) {
    std::int64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The major brands of HEIF files: HEVC pictures and sequences, AV1 ones, and the general ones.
bool is_heif_brand(const unsigned char* brand) {
    static const char* const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                          "mif1", "msf1", "avif", "avis"};
    // The four bytes in the file have no terminating zero, so they are compared by length and not
    // as strings.
    for (const char* known : kBrands) {
        if (std::memcmp(brand, known, 4) == 0) return true;
    }
    return false;
}

}  // namespace

// `h` holds `n` bytes, and every test checks `n` before it touches them; keep that order in new
// ones. The name is set once the signature matches, the size only when enough bytes are there to
// read it, so a short read can give a name alone. JPEG, TIFF and HEIF get only a name. A null name
// means no format matched.
OtherFormat identify_format(const unsigned char* h, std::int64_t n) {
    OtherFormat f{nullptr, false, 0, 0, false};
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
        f.name = "JPEG";
    } else if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
        f.name = "PNG";
        // IHDR comes first in a PNG, with the width at byte 16 and the height at 20. The colour
        // type at byte 25 needs two bytes more than the size does, so with 24 or 25 bytes the size
        // is given and alpha is left false.
        if (n >= 24 && std::memcmp(h + 12, "IHDR", 4) == 0) {
            // Colour types 4 and 6: grey and colour, each with alpha.
            f = OtherFormat{f.name, true, big_endian_32(h + 16), big_endian_32(h + 20),
                            n >= 26 && (h[25] == 4 || h[25] == 6)};
        }
    } else if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
        f.name = "GIF";
        if (n >= 10) {
            f = OtherFormat{f.name, true, little_endian(h + 6, 2), little_endian(h + 8, 2), false};
        }
    } else if (n >= 4 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) {
        f.name = "TIFF";
    } else if (n >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0 && is_heif_brand(h + 8)) {
        // A phone's HEIC or an AVIF: both are HEIF files, named so.
        f.name = "HEIF";
    } else if (n >= 16 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
        f.name = "WebP";
        if (std::memcmp(h + 12, "VP8 ", 4) == 0 && n >= 30) {
            // The sides are 14 bits each; the two bits above them are a scaling hint and are
            // masked off.
            f = OtherFormat{f.name, true, little_endian(h + 26, 2) & 0x3FFF,
                            little_endian(h + 28, 2) & 0x3FFF, false};
        } else if (std::memcmp(h + 12, "VP8L", 4) == 0 && n >= 25 && h[20] == 0x2F) {
            // After the 0x2F byte come width - 1 in bits 0 to 13 and height - 1 in bits 14 to 27.
            // For 640 x 480 these hold 639 and 479, hence the + 1 on each.
            const std::int64_t bits = little_endian(h + 21, 4);
            // Bit 28: the picture uses alpha.
            f = OtherFormat{f.name, true, (bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1,
                            (bits >> 28 & 1) != 0};
        } else if (std::memcmp(h + 12, "VP8X", 4) == 0 && n >= 30) {
            // The flags' bit 4: the picture has alpha.
            f = OtherFormat{f.name, true, little_endian(h + 24, 3) + 1,
                            little_endian(h + 27, 3) + 1, (h[20] & 0x10) != 0};
        }
    }
    return f;
}

namespace {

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

}  // namespace

// Adds one part for each way the header departs from a plain 24-bit, uncompressed, bottom-up file,
// and nothing for a header that does not. Without "BM" only the format is told.
void describe_header(const BmpHeaderFields& f, const OtherFormat& other, Reason* reason) {
    if (!has_signature(f)) {
        describe_other_format(f, other, reason);
        return;
    }
    if (f.info_size != kBmpClassicInfoSize) {
        part(reason, "a %lu-byte information header (%s)", as_ulong(f.info_size),
             info_header_kind(f.info_size));
    }
    // A depth of 0 gets no part here, just as 24 does; describe_misreading does name it.
    if (f.bit_count != 24 && f.bit_count != 0) {
        part(reason, "%lu bit%s per pixel", as_ulong(f.bit_count), plural(f.bit_count));
    }
    if (f.compression != 0) part(reason, "%s", compression_kind(f.compression, f.info_size));
    // In a BMP header 0 colours used stands for the full table, which at 8 bits is 256 entries, so
    // both values pass.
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
    // A negative height whose size is beyond kMaxSide gets this part as well as the top-down one
    // above.
    if (f.picture_height == 0 || std::abs(f.picture_height) > kMaxSide) {
        part(reason, "height %lld", as_ll(f.picture_height));
    }
    // The pixel offset matters to the two depths tavlok knows.
    const std::int64_t expected_offset = f.bit_count == 8 ? kBmpPalettedLead : kBmpTrueColourLead;
    if ((f.bit_count == 8 || f.bit_count == 24) && f.pixel_offset != expected_offset) {
        part(reason, "pixels at byte %lu", as_ulong(f.pixel_offset));
    }
}

// Adds at most one part, the first that applies. A negative `length` means it is not known, and
// the comparison with the file is then skipped.
void describe_size(const BmpHeaderFields& f, std::int64_t length, Reason* reason) {
    const std::int64_t s = f.declared_size;
    if (s == 0) {
        part(reason, "declared size 0");
    } else if (s < 0) {
        // The size is held signed, so 2 GiB and up shows as negative; the cast brings back the
        // number in the file, -1 becoming 4294967295.
        part(reason, "declared size %lu, 2 GiB or more",
             as_ulong(static_cast<std::uint32_t>(f.declared_size)));
    } else if (length >= 0 && s != length) {
        part(reason, "declared size %lld but the file has %lld bytes%s", as_ll(s), as_ll(length),
             s > length ? " (cut short)" : "");
    } else if (has_signature(f)) {
        // Reached only when the declared size agrees with the file or the length is unknown. It
        // catches a size that is off from the picture's own, such as 88 declared where the rows
        // end at 86.
        const std::int64_t described = described_length(f);
        if (described >= 0 && described != s) {
            part(reason, "declared size %lld where its picture takes %lld", as_ll(s),
                 as_ll(described));
        }
    }
}

void describe_rule(const BmpHeaderFields& f, SizeRuleResult rule, const BmpLayout& layout,
                   Reason* reason) {
    // A height field of 65536 has its low 16 bits all 0, so a real picture can end up here.
    if (rule == kHeightZero) {
        part(reason, "tavlok reads the height as 0 (the low 16 bits of the height field)");
    } else if (rule == kNoLayoutWindow) {
        part(reason, "the size fits neither tavlok's 8-bit nor its 24-bit range for %ld x %ld",
             static_cast<long>(f.width), static_cast<long>(f.height));
    } else {
        // Any other result lands here, the one branch that reads `layout`. The sides printed are
        // those tavlok reads, which can differ from picture_width and picture_height.
        part(reason, "the size falls into tavlok's %s range for %ld x %ld but does not fit it",
             layout.bytes_per_pixel == 1 ? "8-bit" : "24-bit", static_cast<long>(f.width),
             static_cast<long>(f.height));
    }
}

// For a file whose bytes are blended as 24-bit pixels whatever its header says. The tests are
// independent, so several parts can be added, or none when the header agrees with that reading.
void describe_misreading(const BmpHeaderFields& f, const OtherFormat& other,
                         const BmpLayout& layout, Reason* reason) {
    if (!has_signature(f)) {
        describe_other_format(f, other, reason);
        part(reason, "its bytes are blended as pixels");
        return;
    }
    if (f.pixel_offset != kBmpTrueColourLead) {
        // Signed, so that an offset below 54 gives a negative shift and does not wrap. Pixels at
        // byte 138 give 84: the blend starts 84 bytes early, in the header, which is 28 pixels of
        // 3 bytes.
        const std::int64_t shift = static_cast<std::int64_t>(f.pixel_offset) - kBmpTrueColourLead;
        part(reason, "pixels start at byte %lu but tavlok blends from byte 54: the overlay lands "
             "%lld bytes off%s", as_ulong(f.pixel_offset), as_ll(std::abs(shift)),
             shift > 0 ? " and blends the end of the header" : "");
    }
    if (f.info_size != kBmpClassicInfoSize) {
        part(reason, "a %lu-byte information header (%s)", as_ulong(f.info_size),
             info_header_kind(f.info_size));
    }
    const std::int64_t filler = stored_row_bytes(f.picture_width, 24) - 3 * f.picture_width;
    // The two fillers can be compared only for 24-bit rows of the width tavlok read; otherwise
    // `layout` belongs to another row length, and the parts on depth or width below tell the
    // cause.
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
    // The blend takes the first stored row for the bottom one, while in a top-down file it is the
    // top one.
    if (f.picture_height < 0) {
        part(reason, "rows stored top-down: the overlay lands at the top, upside down");
    }
    // tavlok takes the low 16 bits of the field, so 65636 is read as 100.
    if (f.picture_height != f.height) {
        part(reason, "height %lld read as %ld", as_ll(f.picture_height),
             static_cast<long>(f.height));
    }
    if (f.picture_width != f.width) {
        part(reason, "width %lld read as %ld", as_ll(f.picture_width), static_cast<long>(f.width));
    }
}

void append_label_says(std::string* out, CheckRole role) {
    // kRoleEither takes the main image's label here, and the last line then adds the secondary
    // one.
    const char* label = role == kRoleSecondary ? "-fi2c" : "-fi1c";
    append(out, "\"Chyba: navesti >%s< nema argument\" and %s", label, kSaysArgumentsRefused);
    if (role == kRoleEither) out->append(" as the main image, with >-fi2c< as the secondary one");
}
