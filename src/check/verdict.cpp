// The verdict from the facts: what tavlok does with a file, decided by its loader's size rules,
// its command line's rules for names and what the header says.
#include "check/check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "check/fixes.h"
#include "check/reasons.h"
#include "check/shown_text.h"

namespace {

const char* const kVerdictNames[] = {"overlaid", "misread", "not overlaid", "refused"};

// A BMP header that states what tavlok reads: a classic information header, 24 bits a pixel, no
// compression, the pixels right after the header, and the sides tavlok reads.
bool header_agrees(const BmpHeaderFields& f) {
    return has_signature(f) && f.info_size == kBmpClassicInfoSize && f.bit_count == 24 &&
           f.compression == 0 && f.pixel_offset == kBmpTrueColourLead &&
           f.picture_width == f.width && f.picture_height == f.height;
}

// A 32-bit file one pixel wide, without bit masks, whose rows tavlok takes as 24-bit with one
// filler byte: each row is one pixel, and its fourth (unused) byte is the filler, so the blend
// lands on the picture as in a 24-bit file.
bool one_pixel_wide_32_bit(const BmpHeaderFields& f, const BmpLayout& layout) {
    return has_signature(f) && f.info_size == kBmpClassicInfoSize && f.bit_count == 32 &&
           f.compression == 0 && f.pixel_offset == kBmpTrueColourLead && f.picture_width == 1 &&
           f.width == 1 && f.picture_height == f.height && layout.row_padding == 1;
}

// The judgement of a file whose header cannot be had whole; it is always refused. A file shorter
// than the header may still hold a picture (an OS/2 file of a few pixels) or be another format.
CheckVerdict judge_without_header(const BmpFileFacts& facts, CheckRole role,
                                  CheckReport* report) {
    std::string* reason = &report->reason;
    report->verdict = kRefused;
    if (facts.open_error != 0) {
        append(reason, "cannot be opened: %s (tavlok prints %s)", std::strerror(facts.open_error),
               loader_says(kSaysOpenFailed).c_str());
        report->remedy = fix_of_kind(kFixCheckName);
        return kRefused;
    }
    if (facts.seek_error != 0) {
        append(reason, "cannot be read at a position, as a FIFO, a pipe or a terminal cannot: %s "
               "(tavlok prints %s)", std::strerror(facts.seek_error),
               loader_says(kSaysNoHeader).c_str());
        report->remedy = fix_of_kind(kFixRegularFile);
        return kRefused;
    }
    if (facts.read_error != 0) {
        append(reason, "the header cannot be read: %s (tavlok prints %s)",
               std::strerror(facts.read_error), loader_says(kSaysNoHeader).c_str());
        report->remedy = fix_of_kind(kFixGiveBmp);
        return kRefused;
    }
    const std::string says = loader_says(kSaysNoHeader);
    BmpHeaderFields f;
    decode_bmp_header(facts.header, &f);
    const OtherFormat other = identify_format(facts.header, facts.header_bytes);
    const bool bmp = facts.header_bytes >= 2 && has_signature(f);
    if (bmp && facts.header_bytes >= 26 && f.info_size == kBmpCoreInfoSize) {
        append(reason, "%lld bytes, shorter than the 54-byte header tavlok reads: a %lld x %lld "
               "file with the 12-byte information header (%s) (tavlok prints %s)",
               as_ll(facts.header_bytes), as_ll(f.picture_width), as_ll(f.picture_height),
               info_header_kind(f.info_size), says.c_str());
        const std::int64_t missing = missing_bytes(f, facts.header_bytes);
        report->remedy = missing > 0 ? cut_short_fix(missing) : bmp_conversion_fix(f, role);
        return kRefused;
    }
    if (!bmp && other.name != nullptr) {
        append(reason, "%lld bytes, not a BMP file but a %s picture (tavlok prints %s)",
               as_ll(facts.header_bytes), other.name, says.c_str());
        report->remedy = other_format_fix(other, role);
        return kRefused;
    }
    append(reason, "%lld bytes, shorter than the 54-byte header (tavlok prints %s)",
           as_ll(facts.header_bytes), says.c_str());
    if (bmp && facts.header_bytes >= 6 && f.declared_size > facts.header_bytes) {
        report->remedy = cut_short_fix(f.declared_size - facts.header_bytes);
    } else {
        report->remedy = fix_of_kind(kFixNoPictureLeft);
    }
    return kRefused;
}

// The judgement of a file by tavlok's rules, whatever its name.
CheckVerdict judge_contents(const BmpFileFacts& facts, CheckRole role, CheckReport* report) {
    if (facts.open_error != 0 || facts.seek_error != 0 || facts.read_error != 0 ||
        facts.header_bytes < kBmpHeaderBytes) {
        return judge_without_header(facts, role, report);
    }
    BmpHeaderFields f;
    decode_bmp_header(facts.header, &f);
    BmpLayout layout;
    const SizeRuleResult rule = infer_layout(f.declared_size, f.width, f.height, &layout);
    const OtherFormat other = identify_format(facts.header, facts.header_bytes);
    const std::int64_t missing = missing_bytes(f, facts.length);
    std::string* text = &report->reason;
    Reason reason{text, true};
    // The advice, once the verdict is known: a file cut short is got again, one of another format
    // converted from it, and a BMP file converted as its header describes it.
    const auto advise = [&] {
        report->remedy = missing > 0            ? cut_short_fix(missing)
                         : !has_signature(f) ? other_format_fix(other, role)
                                             : bmp_conversion_fix(f, role);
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

// The judgement, with what tavlok's command line makes of a name: a word that begins with "-"
// is a label, and a name over 127 bytes does not fit; either is refused before any file is
// read, whatever the file holds.
CheckVerdict judge(const char* name, const BmpFileFacts& facts, CheckRole role,
                   CheckReport* report) {
    const std::string whole(name);
    const bool label = taken_for_label(whole);
    if (!label && whole.size() <= kMaxNameBytes) {
        return judge_contents(facts, role, report);
    }
    CheckReport contents{kRefused, std::string(), std::string(), fix_of_kind(kFixNone)};
    judge_contents(facts, role, &contents);
    std::string* reason = &report->reason;
    if (label) {
        reason->append("a name that begins with \"-\", which tavlok takes for a label (tavlok "
                       "prints ");
        append_label_says(reason, role);
        append(reason, "); as ./%s it is %s: %s", shown(whole).c_str(), verdict_name(contents.verdict),
               contents.reason.c_str());
    } else {
        append(reason, "a name of %lld bytes, where tavlok takes at most %lld (tavlok prints %s); "
               "as a file it is %s: %s", as_ll(static_cast<std::int64_t>(whole.size())),
               as_ll(static_cast<std::int64_t>(kMaxNameBytes)), kSaysArgumentsRefused,
               verdict_name(contents.verdict), contents.reason.c_str());
    }
    if (contents.verdict != kOverlaid) {
        report->remedy = contents.remedy;
    } else if (label && whole.size() + 2 <= kMaxNameBytes) {
        report->remedy = fix_of_kind(kFixDotSlash);
    } else {
        report->remedy = fix_of_kind(kFixShortName);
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
    *out = CheckReport{kRefused, std::string(), std::string(), fix_of_kind(kFixNone)};
    const CheckVerdict verdict = judge(name, facts, role, out);
    append_fix_text(name, role, out->remedy, &out->fix);
    return verdict;
}

CheckVerdict judge_contents_facts(const char* name, const BmpFileFacts& facts, CheckRole role,
                                  CheckReport* report) {
    *report = CheckReport{kRefused, std::string(), std::string(), fix_of_kind(kFixNone)};
    const CheckVerdict verdict = judge_contents(facts, role, report);
    append_fix_text(name, role, report->remedy, &report->fix);
    return verdict;
}

CheckVerdict judge_file(const char* name, CheckRole role, CheckReport* report) {
    BmpFileFacts facts;
    read_file_facts(name, &facts);
    return judge_facts(name, facts, role, report);
}
