/*
 * Lays the run's logo on a picture in two steps: first its size and spot, then its colours for the
 * photo's ICC profile. The markers reach both through a callback with an opaque context, and the
 * second step swaps pointers in what the first one filled in, so the order matters. Converted
 * logos are kept in a list under one mutex and shared by the photos; the laid logo just points
 * into that list, so the cache must outlive its use.
 */
#include "batch/logo_layout.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bmp/bmp.h"
#include "overlay/blend_table.h"

namespace {

bool lay_from_context(const void* context, std::int64_t width, std::int64_t height,
                      const unsigned char* profile, std::size_t profile_size, LaidLogo* laid) {
    const auto& layout = *static_cast<const RunLayout*>(context);
    // The colour step has to report somewhere; this caller drops the answer.
    LogoColourStatus colour = kLogoColourSame;
    return lay_run_logo(layout, width, height, laid) &&
           colour_run_logo(layout, profile, profile_size, laid, &colour);
}

bool lay_for_photo(const void* context, std::int64_t width, std::int64_t height,
                   const unsigned char* profile, std::size_t profile_size, LaidLogo* laid) {
    // The context is const, yet the colour status can be written through it because that field is
    // mutable. Two threads must therefore not share one photo's record.
    const auto* photo = static_cast<const PhotoLayout*>(context);
    return lay_run_logo(*photo->run, width, height, laid) &&
           colour_run_logo(*photo->run, profile, profile_size, laid, &photo->colour);
}

// Also takes a half-built entry: its fields start as null, which free ignores.
void release_coloured(ColouredLogo* logo) {
    std::free(logo->profile);
    std::free(logo->data);
    std::free(logo->lit_start);
    std::free(logo->lit_end);
    std::free(logo);
}

// Converts `logo` into the space of the profile in `made` (its status and data, and the source's
// lit spans widened to whole pixels: a converted pixel may light a channel that was black).
// False when there is no memory for it.
bool convert_logo(ColourCache* cache, const MarkLogo& logo, ColouredLogo* made) {
    const std::size_t stride = 3 * static_cast<std::size_t>(logo.width) +
                               static_cast<std::size_t>(logo.row_padding);
    const std::size_t bytes = kBmpHeaderBytes + stride * static_cast<std::size_t>(logo.height);
    made->data = static_cast<unsigned char*>(std::malloc(bytes));
    if (made->data == nullptr) return false;
    // The header is copied as it is, so pixels start at the same offset as in the source and the
    // same width, height and padding describe both buffers.
    std::memcpy(made->data, logo.data, kBmpHeaderBytes);
    cache->conversions.fetch_add(1);
    made->status = cache->convert(made->profile, made->profile_size, logo.data + kBmpHeaderBytes,
                                  logo.width, logo.height, logo.row_padding,
                                  made->data + kBmpHeaderBytes);
    // Without converted pixels the buffer is dropped. Running out of memory is a failure, but any
    // other status is a valid answer and is kept in the entry, so the same profile is not tried
    // again for this logo.
    if (made->status != kLogoColourConverted) {
        std::free(made->data);
        made->data = nullptr;
        return made->status != kLogoColourNoMemory;
    }
    // With no spans to widen, the entry's span pointers stay null and the converted logo is
    // blended whole.
    if (logo.lit_start == nullptr || logo.lit_rows == 0) return true;
    const std::size_t rows = static_cast<std::size_t>(logo.lit_rows);
    made->lit_start = static_cast<std::int32_t*>(std::malloc(rows * sizeof(std::int32_t)));
    made->lit_end = static_cast<std::int32_t*>(std::malloc(rows * sizeof(std::int32_t)));
    if (made->lit_start == nullptr || made->lit_end == nullptr) return false;
    for (std::size_t y = 0; y < rows; ++y) {
        // Rounds the start down and the end up to a multiple of 3: a span [4, 8) becomes [3, 9).
        // An empty row gets its end set to its start, as rounding [7, 7) both ways would give [6,
        // 9) and make it look lit.
        made->lit_start[y] = logo.lit_start[y] / 3 * 3;
        made->lit_end[y] = logo.lit_end[y] <= logo.lit_start[y] ? made->lit_start[y]
                                                                : (logo.lit_end[y] + 2) / 3 * 3;
    }
    return true;
}

// The cache's logo for `logo` in the profile's space, made now if no photo asked for it before;
// nullptr when there is no memory for it.
const ColouredLogo* coloured_logo(ColourCache* cache, const MarkLogo& logo,
                                  const unsigned char* profile, std::size_t profile_size) {
    // Held through the conversion too, so two photos with one profile cannot both convert it.
    // Photos asking for another profile wait as well.
    std::lock_guard<std::mutex> hold(cache->lock);
    for (const ColouredLogo* known = cache->logos; known != nullptr; known = known->next) {
        // The logo is matched by the address of its data and the profile by its contents. A logo's
        // data must therefore stay in place, unchanged, while the cache lives. The size is
        // compared first, which keeps memcmp within both buffers.
        if (known->source == logo.data && known->profile_size == profile_size &&
            std::memcmp(known->profile, profile, profile_size) == 0) {
            return known;
        }
    }
    // Zeroed memory lets release_coloured free the entry at whichever step fails.
    auto* made = static_cast<ColouredLogo*>(std::calloc(1, sizeof(ColouredLogo)));
    if (made == nullptr) return nullptr;
    made->source = logo.data;
    made->profile_size = profile_size;
    made->profile = static_cast<unsigned char*>(std::malloc(profile_size));
    if (made->profile == nullptr) {
        release_coloured(made);
        return nullptr;
    }
    std::memcpy(made->profile, profile, profile_size);
    if (!convert_logo(cache, logo, made)) {
        release_coloured(made);
        return nullptr;
    }
    // Linked in only once complete, so a failed attempt leaves nothing behind and a later photo
    // tries again.
    made->next = cache->logos;
    cache->logos = made;
    return made;
}

// With a scale, the size the logo is laid at on a picture shown `width` x `height`, when it is
// not the logo's own: true with *laid_width and *laid_height.
bool laid_size(const RunLayout& layout, std::int64_t width, std::int64_t height,
               std::int64_t* laid_width, std::int64_t* laid_height) {
    if (layout.scale.side == kScaleNone) return false;
    // Both outputs are set from here on, even when the answer is false because the size is the
    // logo's own.
    scaled_logo_size(layout.scale, width, height, layout.logo->width, layout.logo->height,
                     laid_width, laid_height);
    return *laid_width != layout.logo->width || *laid_height != layout.logo->height;
}

}  // namespace

ColourCache* start_colour_cache(LogoColourConverter convert) {
    auto* cache = new (std::nothrow) ColourCache;
    if (cache == nullptr) return nullptr;
    cache->logos = nullptr;
    cache->convert = convert;
    cache->conversions.store(0);
    return cache;
}

void release_colour_cache(ColourCache* cache) {
    if (cache == nullptr) return;
    for (ColouredLogo* logo = cache->logos; logo != nullptr;) {
        // The link is read before the entry that holds it is freed.
        ColouredLogo* next = logo->next;
        release_coloured(logo);
        logo = next;
    }
    delete cache;
}

RunLayout default_run_layout(const LogoPixels* logo) {
    return RunLayout{logo, kCornerBottomLeft, LogoMargin{0, false}, blend_detail::kTable.bytes,
                     LogoScale{kScaleNone, 0}, nullptr, false, nullptr};
}

// The low byte of the index is the photo's byte and the high byte the logo's. Entry 517 is 2 * 256
// + 5, so it must hold 5 for the photo's byte to survive.
bool blend_keeps_every_byte(const unsigned char* blend) {
    for (int i = 0; i < 256 * 256; ++i) {
        if (blend[i] != i % 256) return false;
    }
    return true;
}

// Without known spans the row count is 0 beside null pointers; readers must test the pointer
// before they trust the count.
MarkLogo mark_logo_of(const LogoPixels& logo) {
    return MarkLogo{logo.data,
                    logo.width,
                    logo.height,
                    logo.row_padding,
                    logo.lit != nullptr ? logo.lit->start : nullptr,
                    logo.lit != nullptr ? logo.lit->end : nullptr,
                    logo.lit != nullptr ? logo.lit->rows : 0};
}

bool lay_run_logo(const RunLayout& layout, std::int64_t width, std::int64_t height,
                  LaidLogo* laid) {
    std::int64_t laid_width = 0;
    std::int64_t laid_height = 0;
    // A blend that changes nothing needs no resize, so this test comes first and spares both the
    // work and its possible failure.
    if (layout.blend_keeps_every_byte ||
        !laid_size(layout, width, height, &laid_width, &laid_height)) {
        laid->logo = mark_logo_of(*layout.logo);
    } else {
        LogoPixels resized{nullptr, 0, 0, 0, nullptr};
        std::string words;
        if (logo_at_size(layout.sizes, laid_width, laid_height, &resized, &words) != kDecoded) {
            return false;
        }
        // Only pointers are taken from the local record; the resized pixels themselves must stay
        // alive in the layout's sizes.
        laid->logo = mark_logo_of(resized);
    }
    laid->spot = place_logo_spot(width, height, laid->logo.width, laid->logo.height, layout.corner,
                                 layout.margin);
    laid->blend = layout.blend;
    // Overrides the spot just placed with an empty window, so no pixel is blended.
    if (layout.blend_keeps_every_byte) laid->spot = LogoSpot{0, 0, 0, 0, 0, 0};
    return true;
}

// Expects a logo already laid by lay_run_logo. On success the logo either keeps its own pixels or
// points at the cache's; its spot and blend are untouched.
bool colour_run_logo(const RunLayout& layout, const unsigned char* profile,
                     std::size_t profile_size, LaidLogo* laid, LogoColourStatus* colour) {
    *colour = kLogoColourSame;
    if (layout.colours == nullptr || layout.blend_keeps_every_byte || profile == nullptr ||
        profile_size == 0) {
        return true;
    }
    const ColouredLogo* coloured = coloured_logo(layout.colours, laid->logo, profile,
                                                 profile_size);
    if (coloured == nullptr) return false;
    *colour = coloured->status;
    // For any other status the entry holds no pixels, so the logo stays as laid and the caller
    // learns why from the status.
    if (coloured->status != kLogoColourConverted) return true;
    laid->logo.data = coloured->data;
    laid->logo.lit_start = coloured->lit_start;
    laid->logo.lit_end = coloured->lit_end;
    // The converted logo has the source's row count, which stays valid beside the widened spans;
    // without spans it must not linger.
    if (coloured->lit_start == nullptr) laid->logo.lit_rows = 0;
    return true;
}

LogoLayout logo_layout_of(const RunLayout* layout) { return LogoLayout{lay_from_context, layout}; }

LogoLayout photo_logo_layout(const PhotoLayout* photo) {
    return LogoLayout{lay_for_photo, photo};
}

// Works out the size again and asks for the logo at it once more to learn the reason, so it needs
// the same layout and picture size as the failed call.
std::string laid_logo_problem(const RunLayout& layout, std::int64_t width, std::int64_t height) {
    std::int64_t laid_width = 0;
    std::int64_t laid_height = 0;
    LogoPixels resized{nullptr, 0, 0, 0, nullptr};
    std::string words;
    const DecodeStatus status =
        laid_size(layout, width, height, &laid_width, &laid_height)
            ? logo_at_size(layout.sizes, laid_width, laid_height, &resized, &words)
            : kDecoded;
    // Without a scale both numbers are still 0, but the status is then kDecoded, whose message
    // leaves the size out.
    const std::string size = std::to_string(laid_width) + " x " + std::to_string(laid_height);
    switch (status) {
        // The size itself was no obstacle, so the failure lies in a later step, such as the colour
        // conversion.
        case kDecoded: return "no memory to lay the logo on it";
        case kDecodeNoMemory: return "no memory for the logo at " + size;
        case kDecodeTooLarge:
            return "the logo at " + size + " is too large to lay: at most 65535 pixels a side "
                   "and 2 GiB";
        case kDecodeStopped: return "stopped";
        default:
            return "the logo could not be resized to " + size +
                   (words.empty() ? std::string() : ": " + words);
    }
}
