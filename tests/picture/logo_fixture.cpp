// The logo of the markers' tests (see logo_fixture.h).
#include "logo_fixture.h"

#include <algorithm>
#include <cstddef>

#include "overlay/blend_table.h"
#include "overlay/opacity.h"

// The first 54 bytes stay zero, since only the pixels behind them are filled in. A row takes 3 *
// 27 + 3 = 84 bytes, so the buffer holds 54 + 13 * 84 = 1146.
Bytes logo_file(bool black) {
    const int width = 27;
    const int height = 13;
    const int stride = 3 * width + 3;
    Bytes b(54 + static_cast<std::size_t>(stride) * height, 0);
    if (black) return b;
    auto put = [&](int x, int top_row, unsigned char blue, unsigned char green, unsigned char red) {
        // Callers count rows from the top while the buffer stores them bottom-up, so the row is
        // flipped: top row 12 is stored row 0, and put(0, 12, ...) writes bytes 54 to 56.
        unsigned char* p = &b[54 + static_cast<std::size_t>(height - 1 - top_row) * stride +
                              3 * static_cast<std::size_t>(x)];
        p[0] = blue;
        p[1] = green;
        p[2] = red;
    };
    for (int x = 2; x < 20; ++x) {
        for (int y = 3; y < 6; ++y) put(x, y, 30, 220, 250);
    }
    for (int x = 22; x < 26; ++x) {
        for (int y = 8; y < 12; ++y) put(x, y, 255, 0, 0);
    }
    put(0, 12, 255, 255, 255);
    put(1, 12, 128, 128, 128);
    // Shares its row with the blue square, so that row's lit span runs across black pixels in
    // between.
    put(13, 10, 60, 90, 200);
    put(26, 0, 250, 250, 250);
    return b;
}


// Spans count bytes from the row's start, the end exclusive, and may stop inside a pixel. With
// logo_file's stored row 2, the pixel in column 13 starts the span at 39 and the last blue byte, 3
// * 25 = 75, ends it at 76.
Spans lit_spans(const Bytes& logo, int width, int height, int padding) {
    Spans s;
    const int stride = 3 * width + padding;
    for (int y = 0; y < height; ++y) {
        // These starting values leave first above last when nothing in the row is lit, which the
        // pushes below turn into the empty span 0, 0.
        int first = 3 * width;
        int last = 0;
        for (int i = 0; i < 3 * width; ++i) {
            if (logo[54 + static_cast<std::size_t>(y) * stride + i] == 0) continue;
            first = std::min(first, i);
            last = i + 1;
        }
        s.start.push_back(first < last ? first : 0);
        s.end.push_back(first < last ? last : 0);
    }
    return s;
}


namespace {

bool lay_bottom_left(const void* context, std::int64_t width, std::int64_t height,
                     const unsigned char* profile, std::size_t profile_size, LaidLogo* laid) {
    (void)profile;
    (void)profile_size;
    const auto* logo = static_cast<const MarkLogo*>(context);
    laid->logo = *logo;
    // The extent is cut to the picture, so a logo larger than the picture does not reach past it.
    laid->spot = LogoSpot{0, 0, 0, 0, std::min<std::int64_t>(logo->width, width),
                          std::min<std::int64_t>(logo->height, height)};
    laid->blend = blend_detail::kTable.bytes;
    return true;
}

bool lay_knobs(const void* context, std::int64_t width, std::int64_t height,
              const unsigned char* profile, std::size_t profile_size, LaidLogo* laid) {
    const auto* layout = static_cast<const KnobLayout*>(context);
    (void)profile;
    (void)profile_size;
    // Counted and measured before the failure check, so a lay that fails is recorded too; `laid`
    // is then left untouched.
    ++layout->lays;
    layout->width = width;
    layout->height = height;
    if (layout->fail) return false;
    laid->logo = layout->logo;
    laid->spot = place_logo_spot(width, height, layout->logo.width, layout->logo.height,
                                 layout->corner, layout->margin);
    laid->blend = layout->blend;
    return true;
}

}  // namespace

LogoLayout bottom_left(const MarkLogo& logo) { return LogoLayout{lay_bottom_left, &logo}; }

// Only the address is kept: `layout` must outlive the calls, and lay_knobs writes its count and
// sizes back into that same object.
LogoLayout layout_of(const KnobLayout& layout) { return LogoLayout{lay_knobs, &layout}; }

const unsigned char* expected_over(const MarkLogo& logo, LogoCorner corner, LogoMargin margin,
                                   std::int64_t width, std::int64_t height, std::int64_t x,
                                   std::int64_t y) {
    const std::int64_t shorter = std::min(width, height);
    // A percent margin is in hundredths of a percent of the shorter side, rounded down: 2000 on a
    // side of 100 gives 20 pixels.
    const std::int64_t m = margin.percent ? shorter * margin.amount / 10000 : margin.amount;
    // The logo's left column and its top row, top-down, each of which may lie off the picture.
    std::int64_t left = m;
    std::int64_t top = height - m - logo.height;
    // Relies on the order of LogoCorner's values: the remainder picks left, middle or right, the
    // quotient bottom, middle or top.
    const int column = static_cast<int>(corner) % 3;
    const int row = static_cast<int>(corner) / 3;
    const std::int64_t free_x = width - logo.width;
    const std::int64_t free_y = height - logo.height;
    // Halves rounding down even when the logo is wider than the picture: free_x = -7 gives -4,
    // where plain division would give -3. The margin plays no part in a middle column.
    if (column == 1) left = free_x >= 0 ? free_x / 2 : -((1 - free_x) / 2);
    if (column == 2) left = width - m - logo.width;
    // The middle row: its bottom edge (free_y / 2 rounded down) from the picture's bottom.
    if (row == 1) top = height - logo.height - (free_y >= 0 ? free_y / 2 : -((1 - free_y) / 2));
    if (row == 2) top = m;
    const std::int64_t i = x - left;
    const std::int64_t from_top = y - top;
    if (i < 0 || from_top < 0 || i >= logo.width || from_top >= logo.height) return nullptr;
    const std::int64_t j = logo.height - 1 - from_top;  // the logo's rows are stored bottom-up
    const std::int64_t stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    const unsigned char* bgr = logo.data + 54 + j * stride + 3 * i;
    // A pixel counts as black only if all three bytes are zero, so a blue-only one is still
    // returned.
    return (bgr[0] | bgr[1] | bgr[2]) == 0 ? nullptr : bgr;
}

void shown_of_stored(int orientation, std::int64_t width, std::int64_t height, std::int64_t x,
                     std::int64_t y, std::int64_t* dx, std::int64_t* dy) {
    // Mirrored across, turned half, upside down, transposed, a quarter clockwise, transversed,
    // a quarter anticlockwise: where the stored pixel goes on the screen.
    const std::int64_t rx = width - 1 - x;
    const std::int64_t ry = height - 1 - y;
    // Indexed by orientation. In a 4 x 3 picture under orientation 6, stored pixel (0, 0) goes to
    // (2, 0), the top right of the 3 x 4 picture shown.
    const std::int64_t table[9][2] = {{x, y}, {x, y},  {rx, y},  {rx, ry}, {x, ry},
                                      {y, x}, {ry, x}, {ry, rx}, {y, rx}};
    // Values outside 1..8 count as 1, which also keeps the index inside the table.
    const int o = orientation >= 1 && orientation <= 8 ? orientation : 1;
    *dx = table[o][0];
    *dy = table[o][1];
}

unsigned knob_sample(const unsigned char* blend, unsigned a, unsigned b, bool sixteen) {
    if (!sixteen) return blend[b * 256 + a];
    const unsigned high = a >> 8;
    const unsigned r = blend[b * 256 + high];
    // For a = 0x1234, a blended byte of 0x12 keeps 0x1234 with its low byte, while 0x80 gives
    // 0x8080.
    return r == high ? a : (r << 8 | r);
}

std::vector<KnobCase> knob_cases() {
    const LogoMargin margins[] = {{0, false}, {3, false}, {2000, true}, {22, false}};
    std::vector<KnobCase> cases;
    for (int corner = 0; corner < kCornerCount; ++corner) {
        for (const LogoMargin& margin : margins) {
            for (const bool full : {true, false}) {
                cases.push_back(KnobCase{static_cast<LogoCorner>(corner), margin, full});
            }
        }
    }
    return cases;
}

std::string knob_case_name(const KnobCase& c) {
    return std::string("position ") + corner_name(c.corner) + ", margin " +
           std::to_string(c.margin.amount) + (c.margin.percent ? " hundredths of %" : " px") +
           (c.full ? "" : ", 37.5%");
}

std::vector<unsigned char> below_full_blend() {
    std::vector<unsigned char> table(256 * 256);
    make_opacity_table(3750, table.data());
    return table;
}

// The result may point into `below`, which must then stay alive and unresized while the pointer is
// used.
const unsigned char* knob_blend(const KnobCase& c, const std::vector<unsigned char>& below) {
    return c.full ? blend_detail::kTable.bytes : below.data();
}
