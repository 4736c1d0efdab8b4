// The reasons in English, for the files of tavlok-check: a text builder by the printf rules, the
// reason's parts joined by "; ", the loader's lines quoted as the reports quote them, what a
// header's fields mean and what a file of another picture format is, and the parts of a reason
// that set a header against what tavlok reads of it. Each function only reads the fields it is
// given and appends to the text it is given; none decides a verdict, prints or reads a file.
#ifndef TAVLOK_CHECK_REASONS_H
#define TAVLOK_CHECK_REASONS_H

#include <cstdint>
#include <string>

#include "bmp/bmp.h"
#include "check/check.h"

// The overlay's line for an 8-bit image and the run sequence's line for refused arguments, as
// the reports quote them.
extern const char kSaysPaletted[];
extern const char kSaysArgumentsRefused[];

// The largest width and height tavlok's header fields can state.
const std::int64_t kMaxSide = 65535;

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

// Appends a text formatted by the printf rules to *out.
CHECK_PRINTF_FORMAT(2, 3) void append(std::string* out, const char* format, ...);

// A reason being written: its parts, with "; " before every part but the first.
struct Reason {
    std::string* out;
    bool first;
};

// Appends one part of a reason, formatted by the printf rules.
CHECK_PRINTF_FORMAT(2, 3) void part(Reason* reason, const char* format, ...);

// The ways tavlok's loader refuses a file, each with the lines it prints.
enum LoaderRefusal {
    kSaysOpenFailed,
    kSaysNoHeader,
    kSaysNoWindow,
    kSaysInconsistent,
    kSaysLengthMismatch,
};

// The lines tavlok prints for a refusal, as a report quotes them.
std::string loader_says(LoaderRefusal refusal);

// Header numbers as the printf formats %lu and %lld take them, and the plural ending for `n`.
unsigned long as_ulong(std::uint32_t v);
long long as_ll(std::int64_t v);
const char* plural(std::int64_t n);

// Whether the file begins with "BM".
bool has_signature(const BmpHeaderFields& f);

// The bytes of one stored row of `width` pixels of `bits` each, filled up to a multiple of 4.
std::int64_t stored_row_bytes(std::int64_t width, std::int64_t bits);

// What kind of information header a length of `size` bytes means, in words.
const char* info_header_kind(std::uint32_t size);

// The length the header's own description asks for, when it describes uncompressed rows of a
// known depth; -1 otherwise.
std::int64_t described_length(const BmpHeaderFields& f);

// A picture format that is not BMP, named from its first bytes, with its size where those bytes
// hold it.
struct OtherFormat {
    const char* name;  // nullptr when the bytes are of no format known here
    bool size_known;
    std::int64_t width;
    std::int64_t height;
    bool alpha;        // its first bytes say it has an alpha channel (a PNG or WebP)
};

// The format of the `n` bytes at `h`, the start of a file.
OtherFormat identify_format(const unsigned char* h, std::int64_t n);

// Everything in the header that differs from the file tavlok overlays: a 40-byte information
// header, 24 (or, for 8-bit, exactly 256 colours of) bits per pixel, no compression, pixels
// right after the header or the colour table, rows stored bottom-up, sides of 1 to 65535.
void describe_header(const BmpHeaderFields& f, const OtherFormat& other, Reason* reason);

// The declared size against the real length and against what the header describes.
void describe_size(const BmpHeaderFields& f, std::int64_t length, Reason* reason);

// Why the size rules refused the three numbers tavlok reads.
void describe_rule(const BmpHeaderFields& f, SizeRuleResult rule, const BmpLayout& layout,
                   Reason* reason);

// How a file taken as 24-bit is misread.
void describe_misreading(const BmpHeaderFields& f, const OtherFormat& other,
                         const BmpLayout& layout, Reason* reason);

// What tavlok prints for a name it takes for a label, in the role asked for.
void append_label_says(std::string* out, CheckRole role);

#endif
