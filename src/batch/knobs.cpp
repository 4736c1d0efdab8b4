/*
 * Turns the run's options into one comma-joined text that names just those set away from their
 * defaults. A fixed sequence of calls appends to one string, so equal options give byte-equal
 * texts.
 */
#include "batch/knobs.h"

#include <cstdint>
#include <cstdio>

#include "picture/encode.h"

namespace {

// Hundredths of a percent as "P.PP%".
std::string percent_text(std::int32_t hundredths) {
    char text[32];
    // The two-digit remainder keeps the zero: 1205 gives "12.05%" and 5 gives "0.05%".
    std::snprintf(text, sizeof text, "%d.%02d%%", hundredths / 100, hundredths % 100);
    return text;
}

// The percent sign keeps the units apart: an amount of 150 is "1.50%" as a percentage and "150"
// otherwise.
std::string margin_text(LogoMargin margin) {
    return margin.percent ? percent_text(margin.amount) : std::to_string(margin.amount);
}

void add_knob(std::string* text, const char* name, bool is_default, const std::string& value) {
    if (is_default) return;
    if (!text->empty()) text->push_back(',');
    *text += name;
    text->push_back('=');
    *text += value;
}

}  // namespace

std::string knobs_text(const BatchOptions& options) {
    std::string text;
    const char* corner = corner_name(options.corner);
    add_knob(&text, "corner", options.corner == kCornerBottomLeft,
             corner != nullptr ? corner : "");
    add_knob(&text, "margin", options.margin.amount == 0, margin_text(options.margin));
    add_knob(&text, "opacity", options.opacity == 10000, percent_text(options.opacity));
    // The scale has a single side, so at most one of the two size knobs is written.
    add_knob(&text, "logo-width", options.scale.side != kScaleWidth,
             percent_text(options.scale.hundredths));
    add_knob(&text, "logo-height", options.scale.side != kScaleHeight,
             percent_text(options.scale.hundredths));
    add_knob(&text, "quality", options.quality == 0 || options.quality == kDefaultJpegQuality,
             std::to_string(options.quality));
    add_knob(&text, "colours",
             !options.raw_colours || !options.convert || options.format == kResultBmp,
             "raw");
    return text;
}
