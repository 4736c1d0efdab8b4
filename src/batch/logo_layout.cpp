#include "batch/logo_layout.h"

#include "overlay/blend_table.h"

namespace {

bool lay_from_context(const void* context, std::int64_t width, std::int64_t height,
                      LaidLogo* laid) {
    return lay_run_logo(*static_cast<const RunLayout*>(context), width, height, laid);
}

// With a scale, the size the logo is laid at on a picture shown `width` x `height`, when it is
// not the logo's own: true with *laid_width and *laid_height.
bool laid_size(const RunLayout& layout, std::int64_t width, std::int64_t height,
               std::int64_t* laid_width, std::int64_t* laid_height) {
    if (layout.scale.side == kScaleNone) return false;
    scaled_logo_size(layout.scale, width, height, layout.logo->width, layout.logo->height,
                     laid_width, laid_height);
    return *laid_width != layout.logo->width || *laid_height != layout.logo->height;
}

}  // namespace

RunLayout default_run_layout(const LogoPixels* logo) {
    return RunLayout{logo, kCornerBottomLeft, LogoMargin{0, false}, blend_detail::kTable.bytes,
                     LogoScale{kScaleNone, 0}, nullptr, false};
}

bool blend_keeps_every_byte(const unsigned char* blend) {
    for (int i = 0; i < 256 * 256; ++i) {
        if (blend[i] != i % 256) return false;
    }
    return true;
}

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
    if (layout.blend_keeps_every_byte ||
        !laid_size(layout, width, height, &laid_width, &laid_height)) {
        laid->logo = mark_logo_of(*layout.logo);
    } else {
        LogoPixels resized{nullptr, 0, 0, 0, nullptr};
        std::string words;
        if (logo_at_size(layout.sizes, laid_width, laid_height, &resized, &words) != kDecoded) {
            return false;
        }
        laid->logo = mark_logo_of(resized);
    }
    laid->spot = place_logo_spot(width, height, laid->logo.width, laid->logo.height, layout.corner,
                                 layout.margin);
    laid->blend = layout.blend;
    if (layout.blend_keeps_every_byte) laid->spot = LogoSpot{0, 0, 0, 0, 0, 0};
    return true;
}

LogoLayout logo_layout_of(const RunLayout* layout) { return LogoLayout{lay_from_context, layout}; }

std::string laid_logo_problem(const RunLayout& layout, std::int64_t width, std::int64_t height) {
    std::int64_t laid_width = 0;
    std::int64_t laid_height = 0;
    LogoPixels resized{nullptr, 0, 0, 0, nullptr};
    std::string words;
    const DecodeStatus status =
        laid_size(layout, width, height, &laid_width, &laid_height)
            ? logo_at_size(layout.sizes, laid_width, laid_height, &resized, &words)
            : kDecoded;
    const std::string size = std::to_string(laid_width) + " x " + std::to_string(laid_height);
    switch (status) {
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
