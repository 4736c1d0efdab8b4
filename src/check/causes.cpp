// The causes in a few words: for a program that reports many files at once, what keeps each file
// from being overlaid, named so that files one fix mends share a key.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "check/check.h"
#include "check/reasons.h"

namespace {

// Picks the one cause that a file is reported under. describe_cause runs a chain of tests over the
// facts and the finished report, and the first that applies fills the whole CheckCause and
// returns, so the order of the tests decides what a file with several troubles is called. Failed
// reads come first, then foreign bytes, missing bytes, the encoding and the sizes. encoding_of
// answers for the header alone, by a chain of the same sort. Numbers that differ from file to
// file, such as lengths and sides, go into the reason and stay out of the key.
void set_cause(CheckCause* cause, CheckCauseKind kind, const std::string& key,
               const std::string& reason, const std::string& of_one, const std::string& of_many,
               bool by_conversion) {
    *cause = CheckCause{kind, key, reason, of_one, of_many, by_conversion};
}

// What a header has that tavlok's files do not, the first that applies, as a noun: "a version-5
// header", "32 bits per pixel"; empty when the header states a 24-bit file as tavlok reads it.
std::string encoding_of(const BmpHeaderFields& f) {
    char text[96];
    const std::uint32_t c = f.compression;
    const bool os2 = f.info_size == 16 || f.info_size == 64;
    // Compression is asked about before depth and header kind, so an 8-bit RLE8 file is named by
    // its coding and not as "8 bits per pixel".
    if (c != 0) {
        // The OS/2 tests must stay ahead of the plain ones: compression 3 is Huffman coding under
        // a 64-byte header but bit masks under a 40-byte one.
        const char* name = os2 && c == 3 ? "Huffman coding (OS/2)"
                           : os2 && c == 4 ? "run-length encoding (OS/2 RLE24)"
                           : c == 1        ? "run-length encoding (RLE8)"
                           : c == 2        ? "run-length encoding (RLE4)"
                           : c == 3        ? "bit masks"
                           : c == 4        ? "a JPEG picture inside"
                           : c == 5        ? "a PNG picture inside"
                           : c == 6        ? "bit masks with alpha"
                                           : "an unknown compression";
        return name;
    }
    if (f.info_size == kBmpCoreInfoSize) return "the oldest header (OS/2 1.x)";
    if (os2) return "an OS/2 2.x header";
    // Depth goes before the header versions: 32 bits under a 124-byte header give "32 bits per
    // pixel", and only a 24-bit file is named by its version-5 header.
    if (f.bit_count != 24) {
        std::snprintf(text, sizeof text, "%lu bits per pixel", as_ulong(f.bit_count));
        return text;
    }
    if (f.info_size == 108) return "a version-4 header";
    if (f.info_size == 124) return "a version-5 header";
    if (f.info_size != kBmpClassicInfoSize) {
        std::snprintf(text, sizeof text, "a %lu-byte information header", as_ulong(f.info_size));
        return text;
    }
    if (f.picture_height < 0) return "rows stored top-down";
    if (f.pixel_offset != kBmpTrueColourLead) return "its pixels at an unusual place";
    return "";
}

}  // namespace

void describe_cause(const BmpFileFacts& facts, const CheckReport& report, CheckCause* cause) {
    char text[160];
    // The three error tests must precede any look at the header: a failed step leaves the later
    // facts at zero, and a file that could not be opened would pass for an empty one.
    if (facts.open_error != 0) {
        // Copied at once, since a later strerror call may overwrite its text. Being part of the
        // key, it keeps missing files apart from forbidden ones.
        const std::string error = std::strerror(facts.open_error);
        set_cause(cause, kCauseOpen, "open " + error, "cannot be opened: " + error,
                  "cannot be opened (" + error + ")", "cannot be opened (" + error + ")", false);
        return;
    }
    if (facts.seek_error != 0) {
        set_cause(cause, kCauseSeek, "seek", "not a regular file (a FIFO, a pipe or a terminal)",
                  "is not a regular file", "are not regular files", false);
        return;
    }
    if (facts.read_error != 0) {
        const std::string error = std::strerror(facts.read_error);
        set_cause(cause, kCauseRead, "read " + error, "the header cannot be read: " + error,
                  "has a header that cannot be read (" + error + ")",
                  "have headers that cannot be read (" + error + ")", false);
        return;
    }
    BmpHeaderFields f;
    decode_bmp_header(facts.header, &f);
    const std::int64_t n = facts.header_bytes;
    if (n < 2 || !has_signature(f)) {
        const OtherFormat other = identify_format(facts.header, n);
        if (other.name != nullptr) {
            const std::string name = other.name;
            set_cause(cause, kCauseFormat, "format " + name,
                      "a " + name + " picture, not a BMP file", "is a " + name + " picture",
                      "are " + name + " pictures", true);
        } else if (n == 0) {
            // Tested before the last branch, which quotes header[0]: with no byte read, that would
            // be a filler zero.
            set_cause(cause, kCauseEmpty, "empty", "an empty file", "is empty", "are empty",
                      false);
        } else {
            std::snprintf(text, sizeof text, "not a picture file (it begins with the byte 0x%02X)",
                          facts.header[0]);
            set_cause(cause, kCauseUnknown, "unknown", text, "is not a picture file",
                      "are not picture files", false);
        }
        return;
    }
    // A header that came short ended where the file did, so its byte count serves as the length.
    const std::int64_t length = n < kBmpHeaderBytes ? n : facts.length;
    // The larger of the declared and the described size counts: a 24-bit 20 x 20 picture takes 54
    // + 20 * 60 = 1254 bytes, so a file of 1000 bytes that declares 1000 still lacks 254.
    const std::int64_t missing = missing_bytes(f, length);
    if (missing > 0) {
        std::snprintf(text, sizeof text, "cut short: %lld byte%s of its picture missing",
                      as_ll(missing), plural(missing));
        set_cause(cause, kCauseCut, "cut", text, "is cut short", "are cut short", false);
        return;
    }
    const bool convertible = fix_converts(report.remedy);
    const std::string encoding = encoding_of(f);
    if (!encoding.empty()) {
        // The same words serve as key, reason and the end of "has ...", so whatever encoding_of
        // returns must read as a noun after "has".
        set_cause(cause, kCauseEncoding, "encoding " + encoding, encoding, "has " + encoding,
                  "have " + encoding, convertible);
        return;
    }
    // Asked after the encoding because a file under 54 bytes can be a whole OS/2 1.x picture: 26
    // bytes of headers and one 4-byte row make 30.
    if (n < kBmpHeaderBytes) {
        set_cause(cause, kCauseShort, "short", "too short to hold a picture", "holds no picture",
                  "hold no picture", false);
        return;
    }
    // A 24-bit picture whose size alone tavlok takes for 8-bit: the fix adds black columns.
    if ((report.verdict == kNotOverlaid && f.width != 0) ||
        report.remedy.kind == kFixBlackColumns) {
        // For example, 16 x 32 pixels take 54 + 32 * 48 = 1590 bytes, which is also 1078 + 32 *
        // 16, the 8-bit size.
        std::snprintf(text, sizeof text, "a 24-bit picture of %ld x %ld pixels, a size tavlok "
                      "takes for 8-bit", static_cast<long>(f.width), static_cast<long>(f.height));
        set_cause(cause, kCauseSizeFor8Bit, "size for 8-bit", text,
                  "has a size that tavlok takes for 8-bit",
                  "have a size that tavlok takes for 8-bit", convertible);
        return;
    }
    // A declared size above the length was already reported as cut short; what arrives here is,
    // for instance, 0 declared for 1254 bytes. A length of -1 is unknown and proves nothing.
    if (facts.length >= 0 && f.declared_size != facts.length) {
        std::snprintf(text, sizeof text, "a declared size of %lld where the file has %lld bytes",
                      as_ll(f.declared_size), as_ll(facts.length));
        set_cause(cause, kCauseDeclaredSize, "declared size", text,
                  "has a declared size other than its length",
                  "have a declared size other than their length", convertible);
        return;
    }
    // Sizes the loader's rules cannot place, sides of 0 and the like: the first part of
    // tavlok-check's own reason.
    std::string first = report.reason.substr(0, report.reason.find(" (tavlok prints"));
    // Where a phrase is not found, substr keeps the whole text. "height 0; tavlok reads the height
    // as 0 ..." becomes "height 0". Both cuts rely on the separators that check.cpp writes into
    // its reasons.
    first = first.substr(0, first.find("; "));
    // The key holds the verdict alone, so files whose first reasons differ still share it.
    set_cause(cause, kCauseOther, std::string("other ") + verdict_name(report.verdict), first,
              std::string("is ") + verdict_name(report.verdict) + " by tavlok's size rules",
              std::string("are ") + verdict_name(report.verdict) + " by tavlok's size rules",
              convertible);
}
