#include "batch/logo_layout.h"

#include "overlay/blend_table.h"

namespace {

bool lay_from_context(const void* context, std::int64_t width, std::int64_t height,
                      LaidLogo* laid) {
    return lay_run_logo(*static_cast<const RunLayout*>(context), width, height, laid);
}

}  // namespace

RunLayout default_run_layout(const LogoPixels* logo) {
    return RunLayout{logo, kCornerBottomLeft, LogoMargin{0, false}, blend_detail::kTable.bytes,
                     false};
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
    laid->logo = mark_logo_of(*layout.logo);
    laid->spot = place_logo_spot(width, height, laid->logo.width, laid->logo.height, layout.corner,
                                 layout.margin);
    laid->blend = layout.blend;
    if (layout.blend_keeps_every_byte) laid->spot = LogoSpot{0, 0, 0, 0, 0, 0};
    return true;
}

LogoLayout logo_layout_of(const RunLayout* layout) { return LogoLayout{lay_from_context, layout}; }
