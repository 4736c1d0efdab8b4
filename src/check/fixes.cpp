// The fixes: the commands that turn a file into one tavlok overlays, quoted for the shell, and
// the advice where no command does.
#include "check/fixes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/shown_text.h"

namespace {

// The largest size a header can declare: tavlok reads it as a signed 32-bit number.
const std::int64_t kMaxFileSize = 0x7FFFFFFF;

}  // namespace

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
    bool showable = true;
    for (std::size_t i = 0; i < word.size(); ++i) showable = showable && unshowable_bytes(word, i) == 0;
    if (showable) {
        append(out, "'%s", lead);
        for (char c : word) {
            if (c == '\'') {
                out->append("'\\''");
            } else {
                out->push_back(c);
            }
        }
        out->push_back('\'');
        return;
    }
    // A word with characters that a report line does not show as they are (a newline, say) is
    // written with escapes, in the quotes of bash, zsh, ksh and POSIX.1-2024's sh: $'...'. So the
    // fix stays one line, and names the very file.
    append(out, "$'%s", lead);
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t escaped = unshowable_bytes(word, i);
        if (escaped == 0) {
            if (word[i] == '\'' || word[i] == '\\') out->push_back('\\');
            out->push_back(word[i]);
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < escaped; ++k, ++i) {
            append(out, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(word[i])));
        }
    }
    out->push_back('\'');
}

namespace {

// `name` without a final ".bmp" (any letter case).
std::string stem_of(const std::string& name) {
    const std::size_t n = name.size();
    if (n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'b' &&
        (name[n - 2] | 0x20) == 'm' && (name[n - 1] | 0x20) == 'p') {
        return name.substr(0, n - 4);
    }
    return name;
}

}  // namespace

std::string short_name_from(const std::string& name, const char* suffix) {
    const std::size_t room = kMaxNameBytes - std::strlen(suffix);
    const std::string stem = stem_of(name);
    if (stem.size() <= room) return stem + suffix;
    const std::size_t slash = stem.find_last_of('/');
    std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
    if (base.size() > room) base.resize(room);
    return base + suffix;
}

namespace {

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
                       (f.info_size == kBmpCoreInfoSize && b == 0);
    const bool imagemagick = depth && f.compression <= 3 && !os2_coding;
    const bool plain_header = f.info_size == kBmpCoreInfoSize ||
                              f.info_size == kBmpClassicInfoSize || f.info_size == 108 ||
                              f.info_size == 124;
    const bool netpbm = plain_header && f.compression == 0 && b != 16 && (depth && b != 0);
    return Converters{imagemagick, netpbm};
}

// A picture to convert: its size where known, whether it has an alpha channel, and who decodes
// it.
struct Picture {
    bool size_known;
    std::int64_t width;
    std::int64_t height;
    bool alpha;
    Converters converters;
};

// A conversion, or the reason none helps, of the picture's size `w` x `h`.
CheckFix sized_fix(CheckFixKind kind, const Picture& p, std::int64_t w, std::int64_t h) {
    CheckFix fix = fix_of_kind(kind);
    fix.width = w;
    fix.height = h;
    fix.alpha = p.alpha;
    return fix;
}

// The conversion, when its result is a file tavlok overlays: the converters write 24-bit rows
// filled up to a multiple of 4 bytes after a 40-byte header. ImageMagick's comes first: it
// decodes more encodings right.
CheckFix conversion_fix(const Picture& p, CheckRole role) {
    // netpbm decodes no encoding that ImageMagick does not (converters_for): every conversion
    // offers convert's command, netpbm's at most beside it.
    if (!p.converters.imagemagick) return fix_of_kind(kFixNoConverter);
    if (!p.size_known) return sized_fix(kFixConvert, p, 0, 0);
    const std::int64_t w = p.width;
    const std::int64_t h = p.height;
    if (w < 1 || h < 1) return sized_fix(kFixNoPixels, p, w, h);
    if (w > kMaxSide || h > kMaxSide) return sized_fix(kFixTooLarge, p, w, h);
    if (kBmpTrueColourLead + h * stored_row_bytes(w, 24) > kMaxFileSize) {
        return sized_fix(kFixTooManyBytes, p, w, h);
    }
    const std::int64_t padded = overlaid_width_from(w, h);
    if (padded == w) {
        // netpbm drops an alpha channel, leaving the colours stored under transparent parts.
        const bool netpbm = p.converters.netpbm && !(p.alpha && role == kRoleSecondary);
        CheckFix fix = sized_fix(kFixConvert, p, w, h);
        fix.netpbm_too = netpbm;
        return fix;
    }
    if (padded == 0) return sized_fix(kFixSizeFor8Bit, p, w, h);
    CheckFix fix = sized_fix(kFixBlackColumns, p, w, h);
    fix.padded_width = padded;
    return fix;
}

// As the secondary image, transparency is flattened onto black (each colour scaled by its
// alpha), which in tavlok's blend leaves the main image as it is; as the main image, convert's
// -type TrueColor drops it and the colours stored under it show.
const char kAlphaRemove[] = " -background black -alpha remove";

void append_convert(std::string* fix, const std::string& name, const std::string& converted,
                    CheckRole role, const char* options) {
    fix->append("convert ");
    append_shell_word(fix, name);
    if (role == kRoleSecondary) fix->append(kAlphaRemove);
    fix->append(options);
    fix->append(" -type TrueColor BMP3:");
    append_shell_word(fix, converted);
}

void append_netpbm(std::string* fix, const std::string& name, const std::string& converted) {
    fix->append("bmptopnm ");
    append_shell_word(fix, name);
    fix->append(" | ppmtobmp -bpp 24 > ");
    append_shell_word(fix, converted);
}

// What the transparent parts of a picture with an alpha channel become, before its command.
void explain_alpha(const CheckFix& fix, CheckRole role, std::string* out) {
    if (!fix.alpha) return;
    if (role == kRoleSecondary) {
        out->append("its transparent parts become black, partly transparent ones darker, and "
                    "leave the main image as it is there: ");
    } else if (role == kRoleMain) {
        out->append("its transparency is dropped, the colours stored under transparent parts "
                    "show: ");
    } else {
        out->append("as the main image its transparency is dropped; as the secondary image add "
                    "-background black -alpha remove after the name, so that its transparent "
                    "parts become black and leave the main image as it is: ");
    }
}

// At a size where every 24-bit file falls into the range tavlok takes for 8-bit, black columns
// on the right change that. As the secondary image they leave the main image as it is (a black
// pixel blends to the main pixel unchanged); as the main image they stay in the result.
void append_black_columns(const std::string& name, const std::string& converted, CheckRole role,
                          const CheckFix& fix, std::string* out) {
    const std::int64_t w = fix.width;
    const std::int64_t h = fix.height;
    const std::int64_t padded = fix.padded_width;
    const std::int64_t added = padded - w;
    char extent[80];
    std::snprintf(extent, sizeof extent, " -background black -gravity southwest -extent %lldx%lld",
                  as_ll(padded), as_ll(h));
    const char* columns = added == 1 ? "column" : "columns";
    if (role == kRoleSecondary) {
        append(out, "%lld black %s on the right, which leave the main image as it is: ",
               as_ll(added), columns);
    } else if (role == kRoleMain) {
        append(out, "no conversion keeps %lld x %lld pixels overlaid; with %lld black %s on the "
               "right the result is %lld x %lld: ", as_ll(w), as_ll(h), as_ll(added), columns,
               as_ll(padded), as_ll(h));
    } else {
        append(out, "%lld black %s on the right: as the secondary image they leave the main "
               "image as it is; as the main image the result is then %lld x %lld, as no "
               "conversion keeps %lld x %lld pixels overlaid: ", as_ll(added), columns,
               as_ll(padded), as_ll(h), as_ll(w), as_ll(h));
    }
    explain_alpha(fix, role, out);
    append_convert(out, name, converted, role, extent);
}

}  // namespace

std::int64_t overlaid_width_from(std::int64_t width, std::int64_t height) {
    for (std::int64_t w = width; w <= kMaxSide; ++w) {
        const std::int64_t size = kBmpTrueColourLead + height * stored_row_bytes(w, 24);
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

bool fix_converts(const CheckFix& fix) {
    return fix.kind == kFixConvert || fix.kind == kFixBlackColumns;
}

CheckFix fix_of_kind(CheckFixKind kind) { return CheckFix{kind, 0, 0, 0, 0, false, false}; }

CheckFix bmp_conversion_fix(const BmpHeaderFields& f, CheckRole role) {
    // A 32-bit file may keep alpha in its fourth byte.
    return conversion_fix(Picture{true, std::abs(f.picture_width), std::abs(f.picture_height),
                                  f.bit_count == 32, converters_for(f)},
                          role);
}

CheckFix other_format_fix(const OtherFormat& format, CheckRole role) {
    if (format.name == nullptr) return fix_of_kind(kFixUnknownFormat);
    return conversion_fix(Picture{format.size_known, format.width, format.height, format.alpha,
                                  Converters{true, false}},
                          role);
}

CheckFix cut_short_fix(std::int64_t missing) {
    CheckFix fix = fix_of_kind(kFixCutShort);
    fix.missing = missing;
    return fix;
}

void append_fix_text(const std::string& name, CheckRole role, const CheckFix& fix,
                     std::string* out) {
    const std::string converted = short_name_from(name, "-24bit.bmp");
    const long long w = as_ll(fix.width);
    const long long h = as_ll(fix.height);
    switch (fix.kind) {
        case kFixNone: break;
        case kFixConvert:
            explain_alpha(fix, role, out);
            append_convert(out, name, converted, role, "");
            if (fix.netpbm_too) {
                out->append("   or: ");
                append_netpbm(out, name, converted);
            }
            break;
        case kFixBlackColumns: append_black_columns(name, converted, role, fix, out); break;
        case kFixNoConverter:
            out->append("none by conversion: neither ImageMagick's convert nor netpbm's bmptopnm "
                        "decodes this encoding right; save the picture again as a 24-bit BMP "
                        "file from the program that made it");
            break;
        case kFixNoPixels:
            append(out, "none: the header says the picture is %lld x %lld pixels, which leaves "
                   "none to overlay; make the file again from its source", w, h);
            break;
        case kFixTooLarge:
            append(out, "none by conversion: tavlok takes at most 65535 x 65535 pixels and this "
                   "picture is %lld x %lld; make it smaller, then convert it", w, h);
            break;
        case kFixTooManyBytes:
            append(out, "none by conversion: as a 24-bit file %lld x %lld pixels take 2 GiB or "
                   "more; make the picture smaller, then convert it", w, h);
            break;
        case kFixSizeFor8Bit:
            append(out, "none by conversion at %lld x %lld pixels: at that size a 24-bit file "
                   "falls into the range tavlok takes for 8-bit; change the picture's size, "
                   "then convert it", w, h);
            break;
        case kFixCutShort:
            append(out, "none by conversion: the file is cut short, %lld byte%s of its picture "
                   "are missing; get the file again (copy or download it once more) from where "
                   "it came", as_ll(fix.missing), plural(fix.missing));
            break;
        case kFixNoPictureLeft:
            out->append("none: no picture is left in this file; make it again from its source");
            break;
        case kFixUnknownFormat:
            out->append("none known: give a BMP file; its first bytes are of no picture format "
                        "that tavlok-check knows");
            break;
        case kFixCheckName: out->append("check the name, and that you may read the file"); break;
        case kFixRegularFile:
            out->append("save the picture into a regular file and give that file");
            break;
        case kFixGiveBmp: out->append("give a BMP file"); break;
        case kFixDotSlash: out->append("give it to tavlok as ./" + shown(name)); break;
        case kFixShortName:
            out->append("give it a name of at most 127 bytes: cp -- ");
            append_shell_word(out, name);
            out->push_back(' ');
            append_shell_word(out, short_name_from(name, "-copy.bmp"));
            break;
    }
}
