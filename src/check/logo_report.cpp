// The --logo report: each file judged and reported as tavlok-check reports it, from a descriptor
// that stays open for the pixels; then, for a photo and a logo that are both overlaid, the
// placement, the lit part and the exact count of changed pixels.
#include "check/logo_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bmp/bmp.h"
#include "check/check.h"
#include "check/reasons.h"
#include "overlay/opacity.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const std::int32_t kFullOpacity = 10000;
const std::size_t kTableBytes = 256 * 256;

void close_input(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

// A file judged overlaid and open for its pixels: `height` rows of `row_bytes` from byte 54,
// the bottom row first, 3 bytes a pixel. fd is -1 for any other verdict.
struct OpenImage {
    int fd;
    int open_error;  // errno of putting the descriptor back in blocking mode, else 0
    std::int64_t width;
    std::int64_t height;
    std::int64_t row_bytes;
};

// Judges `name` as judge_file does, with the same open and the same facts, but keeps the
// descriptor of a file that is overlaid; prints the report as check_file does.
CheckVerdict open_judged(const char* name, CheckRole role, bool quiet, OpenImage* image) {
    *image = OpenImage{-1, 0, 0, 0, 0};
    BmpFileFacts facts{};
    facts.length = -1;
    const int fd = open_input_file(name);
    if (fd < 0) {
        const int error = errno;
        if (error == ESPIPE) {
            facts.kind = kBmpFifo;
            facts.seek_error = ESPIPE;
        } else {
            facts.open_error = error;
        }
    } else {
        read_open_file_facts(fd, &facts);
    }
    CheckReport report;
    const CheckVerdict verdict = judge_facts(name, facts, role, &report);
    print_report(name, report, quiet);
    if (verdict != kOverlaid) {
        if (fd >= 0) close_input(fd);
        return verdict;
    }
    BmpHeaderFields fields;
    decode_bmp_header(facts.header, &fields);
    BmpLayout layout;
    infer_layout(fields.declared_size, fields.width, fields.height, &layout);
    image->fd = fd;
    image->open_error = finish_opening_input(fd, facts.kind) == 0 ? 0 : errno;
    image->width = fields.width;
    image->height = fields.height;
    image->row_bytes = 3 * static_cast<std::int64_t>(fields.width) + layout.row_padding;
    return verdict;
}

// What one pass over the logo's pixels within a spot found.
struct Tally {
    std::int64_t lit;      // logo pixels with a byte other than 0: black leaves every byte
    std::int64_t changed;  // picture pixels of which the blend changes at least one byte
    // The lit pixels' box in the logo's own columns and rows; right < left when none is lit.
    std::int64_t left;
    std::int64_t right;
    std::int64_t bottom;
    std::int64_t top;
    int error;  // errno of a failed read, -1 for a file that ended before its pixels, else 0
};

// Reads `count` bytes at `offset`; false with t->error set when they do not all come.
bool read_at(int fd, unsigned char* buffer, std::int64_t count, std::int64_t offset, Tally* t) {
    const std::int64_t got = read_fully_at(fd, buffer, count, offset);
    if (got == count) return true;
    t->error = got < 0 ? (errno != 0 ? errno : EIO) : -1;
    return false;
}

// Goes over the logo's spot.columns x spot.rows pixels from (logo_x, logo_y) and, with a
// `photo`, the picture's pixels under them from (x, y), each blended by `table` (b * 256 + a).
void tally_spot(const OpenImage& logo, const OpenImage* photo, const LogoSpot& spot,
                const unsigned char* table, Tally* t) {
    *t = Tally{0, 0, spot.columns, -1, spot.rows, -1, 0};
    const std::int64_t bytes = 3 * spot.columns;
    if (bytes <= 0) return;
    const std::size_t size = static_cast<std::size_t>(bytes);
    unsigned char* logo_row = static_cast<unsigned char*>(std::malloc(size));
    unsigned char* photo_row = static_cast<unsigned char*>(std::malloc(size));
    if (logo_row == nullptr || photo_row == nullptr) {
        t->error = ENOMEM;
    } else if (logo.open_error != 0 || (photo != nullptr && photo->open_error != 0)) {
        t->error = logo.open_error != 0 ? logo.open_error : photo->open_error;
    }
    for (std::int64_t r = 0; r < spot.rows && t->error == 0; ++r) {
        const std::int64_t logo_at =
            kBmpTrueColourLead + (spot.logo_y + r) * logo.row_bytes + 3 * spot.logo_x;
        if (!read_at(logo.fd, logo_row, bytes, logo_at, t)) break;
        if (photo != nullptr) {
            const std::int64_t photo_at =
                kBmpTrueColourLead + (spot.y + r) * photo->row_bytes + 3 * spot.x;
            if (!read_at(photo->fd, photo_row, bytes, photo_at, t)) break;
        }
        for (std::int64_t c = 0; c < spot.columns; ++c) {
            const unsigned char* b = logo_row + 3 * c;
            if (b[0] == 0 && b[1] == 0 && b[2] == 0) continue;
            ++t->lit;
            if (c < t->left) t->left = c;
            if (c > t->right) t->right = c;
            if (r < t->bottom) t->bottom = r;
            if (r > t->top) t->top = r;
            if (photo == nullptr) continue;
            const unsigned char* a = photo_row + 3 * c;
            bool changes = false;
            for (int k = 0; k < 3; ++k) changes = changes || table[b[k] * 256 + a[k]] != a[k];
            if (changes) ++t->changed;
        }
    }
    std::free(logo_row);
    std::free(photo_row);
    // The box in the logo's own columns and rows.
    t->left += spot.logo_x;
    t->right += spot.logo_x;
    t->bottom += spot.logo_y;
    t->top += spot.logo_y;
}

// A percentage of `hundredths` hundredths as the options take it: "50%", "12.5%", "0.05%".
std::string percent_text(std::int32_t hundredths) {
    std::string text;
    const int whole = hundredths / 100;
    const int rest = hundredths % 100;
    if (rest == 0) {
        append(&text, "%d%%", whole);
    } else if (rest % 10 == 0) {
        append(&text, "%d.%d%%", whole, rest / 10);
    } else {
        append(&text, "%d.%02d%%", whole, rest);
    }
    return text;
}

std::string pixels_text(std::int64_t n) {
    std::string text;
    append(&text, "%lld pixel%s", as_ll(n), plural(n));
    return text;
}

std::string margin_text(LogoMargin margin, std::int64_t width, std::int64_t height) {
    if (!margin.percent) {
        if (margin.amount == 0) return "no margin";
        return "margin " + pixels_text(margin.amount);
    }
    return "margin " + percent_text(margin.amount) + " of the shorter side (" +
           pixels_text(margin_pixels(margin, width, height)) + ")";
}

// The part of a logo of `width` x `height` that the spot lays on the picture, and where the
// picture's edges cut it.
std::string part_text(const LogoSpot& spot, std::int64_t width, std::int64_t height) {
    std::string text;
    if (spot.columns == width && spot.rows == height) {
        append(&text, "the whole logo (%lld x %lld)", as_ll(width), as_ll(height));
        return text;
    }
    const char* edges[4];
    int count = 0;
    if (spot.logo_x > 0) edges[count++] = "left";
    if (spot.logo_x + spot.columns < width) edges[count++] = "right";
    if (spot.logo_y > 0) edges[count++] = "bottom";
    if (spot.logo_y + spot.rows < height) edges[count++] = "top";
    append(&text, "the logo's columns %lld to %lld and rows %lld to %lld (%lld x %lld of its "
           "%lld x %lld, cut at the picture's ", as_ll(spot.logo_x),
           as_ll(spot.logo_x + spot.columns - 1), as_ll(spot.logo_y),
           as_ll(spot.logo_y + spot.rows - 1), as_ll(spot.columns), as_ll(spot.rows),
           as_ll(width), as_ll(height));
    for (int i = 0; i < count; ++i) {
        if (i > 0) text.append(i + 1 == count ? " and " : ", ");
        text.append(edges[i]);
    }
    text.append(count == 1 ? " edge)" : " edges)");
    return text;
}

// The box of picture pixels under the spot, counted from 0 at the left and at the bottom, with
// its rows also counted from the top.
std::string box_text(const LogoSpot& spot, std::int64_t height) {
    std::string text;
    append(&text, "the picture's columns %lld to %lld from the left and rows %lld to %lld from "
           "the bottom (%lld to %lld from the top), counted from 0", as_ll(spot.x),
           as_ll(spot.x + spot.columns - 1), as_ll(spot.y), as_ll(spot.y + spot.rows - 1),
           as_ll(height - spot.y - spot.rows), as_ll(height - 1 - spot.y));
    return text;
}

std::string lit_box_text(const Tally& t) {
    std::string text;
    append(&text, "within the logo's columns %lld to %lld and rows %lld to %lld", as_ll(t.left),
           as_ll(t.right), as_ll(t.bottom), as_ll(t.top));
    return text;
}

std::string change_text(std::int64_t changed) {
    return pixels_text(changed) + (changed == 1 ? " changes" : " change");
}

// "  its pixels cannot be read: ..." for a failed pass; true when there was one.
bool print_read_failure(const Tally& t) {
    if (t.error == 0) return false;
    std::printf("  its pixels cannot be read: %s\n",
                t.error < 0 ? "the file ends before them (it changed since it was judged)"
                            : std::strerror(t.error));
    return true;
}

bool same_spot(const LogoSpot& a, const LogoSpot& b) {
    return a.x == b.x && a.y == b.y && a.logo_x == b.logo_x && a.logo_y == b.logo_y &&
           a.columns == b.columns && a.rows == b.rows;
}

// What the run shares: the logo, its knobs and the two blends.
struct LogoRun {
    const OpenImage* logo;
    const LogoKnobs* knobs;
    const unsigned char* blend;  // at the knobs' opacity
    const unsigned char* plain;  // the transparent blend, tavlok's
    Tally own;                   // the whole logo's lit pixels, for a logo that is resampled
};

// The lines after an overlaid photo's report; false when its pixels could not be read.
bool report_placement(const LogoRun& run, const OpenImage& photo) {
    const OpenImage& logo = *run.logo;
    const LogoKnobs& knobs = *run.knobs;
    const bool resampled = knobs.scale.side != kScaleNone;
    std::int64_t laid_width = logo.width;
    std::int64_t laid_height = logo.height;
    scaled_logo_size(knobs.scale, photo.width, photo.height, logo.width, logo.height,
                     &laid_width, &laid_height);
    const LogoSpot spot = place_logo_spot(photo.width, photo.height, laid_width, laid_height,
                                          knobs.corner, knobs.margin);
    const LogoSpot plain_spot = place_logo_spot(photo.width, photo.height, logo.width,
                                                logo.height, kCornerBottomLeft,
                                                LogoMargin{0, false});
    const bool as_tavlok =
        !resampled && knobs.opacity == kFullOpacity && same_spot(spot, plain_spot);
    std::string line = "  logo";
    if (resampled) {
        const bool by_width = knobs.scale.side == kScaleWidth;
        append(&line, " laid at %lld x %lld (%s %s of the picture's %s of %s; its own size "
               "%lld x %lld),", as_ll(laid_width), as_ll(laid_height),
               by_width ? "--logo-width" : "--logo-height",
               percent_text(knobs.scale.hundredths).c_str(), by_width ? "width" : "height",
               pixels_text(by_width ? photo.width : photo.height).c_str(), as_ll(logo.width),
               as_ll(logo.height));
    }
    append(&line, " at %s, %s: ", corner_name(knobs.corner),
           margin_text(knobs.margin, photo.width, photo.height).c_str());
    if (spot.columns == 0) {
        append(&line, "no pixel of it lies on the picture (%lld x %lld), so nothing changes\n",
               as_ll(photo.width), as_ll(photo.height));
        std::fputs(line.c_str(), stdout);
    } else {
        append(&line, "%s over %s\n", part_text(spot, laid_width, laid_height).c_str(),
               box_text(spot, photo.height).c_str());
        std::fputs(line.c_str(), stdout);
        line = "  lit: ";
        if (resampled) {
            const Tally& own = run.own;
            if (own.lit == 0) {
                append(&line, "none of the logo's own %lld x %lld pixels (all black), so no "
                       "pixel of the picture changes at any size\n", as_ll(logo.width),
                       as_ll(logo.height));
            } else if (knobs.opacity == 0) {
                append(&line, "%lld of the logo's own %lld pixels (not black), %s; at opacity "
                       "0%% no pixel of the picture changes\n", as_ll(own.lit),
                       as_ll(logo.width * logo.height), lit_box_text(own).c_str());
            } else {
                append(&line, "%lld of the logo's own %lld pixels (not black), %s; how many "
                       "pixels of the picture change at opacity %s depends on the resampling "
                       "to %lld x %lld, which tavlok-batch does and tavlok-check does not: at "
                       "most the %lld of the box (tavlok-batch --preview shows the mark)\n",
                       as_ll(own.lit), as_ll(logo.width * logo.height),
                       lit_box_text(own).c_str(), percent_text(knobs.opacity).c_str(),
                       as_ll(laid_width), as_ll(laid_height), as_ll(spot.columns * spot.rows));
            }
        } else {
            Tally t;
            tally_spot(logo, &photo, spot, run.blend, &t);
            if (print_read_failure(t)) return false;
            if (t.lit == 0) {
                append(&line, "none of its %lld pixels there (all black), so no pixel of the "
                       "picture changes\n", as_ll(spot.columns * spot.rows));
            } else {
                append(&line, "%lld of its %lld pixels there (not black), %s; at opacity %s, "
                       "%s of the picture %s (a pixel changes when one of its three bytes "
                       "does)", as_ll(t.lit), as_ll(spot.columns * spot.rows),
                       lit_box_text(t).c_str(), percent_text(knobs.opacity).c_str(),
                       pixels_text(t.changed).c_str(), t.changed == 1 ? "changes" : "change");
                if (t.changed < t.lit) {
                    append(&line, "; under the other %lld the blend gives the picture's bytes "
                           "back", as_ll(t.lit - t.changed));
                }
                line.append("\n");
            }
        }
        std::fputs(line.c_str(), stdout);
    }
    if (as_tavlok) {
        std::fputs("  as tavlok itself lays it: tavlok always lays the logo bottom-left, pixel "
                   "for pixel, at 100%\n", stdout);
        return true;
    }
    Tally t;
    tally_spot(logo, &photo, plain_spot, run.plain, &t);
    if (print_read_failure(t)) return false;
    std::printf("  tavlok itself, which has none of these knobs, lays the logo bottom-left, pixel "
                "for pixel, at 100%%: %s over %s, where %s\n",
                part_text(plain_spot, logo.width, logo.height).c_str(),
                box_text(plain_spot, photo.height).c_str(), change_text(t.changed).c_str());
    return true;
}

}  // namespace

LogoKnobs default_logo_knobs() {
    return LogoKnobs{kCornerBottomLeft, LogoMargin{0, false}, kFullOpacity,
                     LogoScale{kScaleNone, 0}};
}

int report_logo_on_photos(const char* logo_name, const LogoKnobs& knobs,
                          const char* const* photos, int count, bool quiet) {
    unsigned char* blend = static_cast<unsigned char*>(std::malloc(kTableBytes));
    unsigned char* plain = static_cast<unsigned char*>(std::malloc(kTableBytes));
    if (blend == nullptr || plain == nullptr) {
        std::free(blend);
        std::free(plain);
        std::fputs("tavlok-check: no memory left\n", stderr);
        return 2;
    }
    make_opacity_table(knobs.opacity, blend);
    make_opacity_table(kFullOpacity, plain);
    bool all_good = true;
    OpenImage logo;
    const bool logo_good = open_judged(logo_name, kRoleSecondary, quiet, &logo) == kOverlaid;
    LogoRun run{&logo, &knobs, blend, plain, Tally{0, 0, 0, -1, 0, -1, 0}};
    bool logo_readable = logo_good;
    if (logo_good && !quiet && knobs.scale.side != kScaleNone) {
        // The whole logo's lit part, once: it is what a resampled logo is made from.
        tally_spot(logo, nullptr, LogoSpot{0, 0, 0, 0, logo.width, logo.height}, plain, &run.own);
        if (print_read_failure(run.own)) logo_readable = false;
    }
    all_good = logo_readable;
    for (int i = 0; i < count; ++i) {
        OpenImage photo;
        if (open_judged(photos[i], kRoleMain, quiet, &photo) != kOverlaid) {
            all_good = false;
            continue;
        }
        if (logo_readable && !quiet && !report_placement(run, photo)) all_good = false;
        close_input(photo.fd);
    }
    if (logo.fd >= 0) close_input(logo.fd);
    std::free(blend);
    std::free(plain);
    return all_good ? 0 : 1;
}
