// The logo's lit spans, where each of its rows has bytes that the blend changes a photo with.
#include "batch/logo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bmp/bmp.h"

namespace {

// The first and the last byte of `bytes` that is not zero, as [*start, *end); both `count` when
// every byte is zero. Eight bytes at a time: most of a logo is black.
void find_lit_bytes(const unsigned char* bytes, std::int32_t count, std::int32_t* start,
                    std::int32_t* end) {
    std::int32_t first = 0;
    while (first + 8 <= count) {
        std::uint64_t word;
        std::memcpy(&word, bytes + first, sizeof word);
        if (word != 0) break;
        first += 8;
    }
    while (first < count && bytes[first] == 0) ++first;
    std::int32_t last = count;
    while (last > first && last - 8 >= first) {
        std::uint64_t word;
        std::memcpy(&word, bytes + last - 8, sizeof word);
        if (word != 0) break;
        last -= 8;
    }
    while (last > first && bytes[last - 1] == 0) --last;
    *start = first;
    *end = first == count ? count : last;
}

}  // namespace

LogoLitSpans* find_lit_spans(const LogoPixels& logo) {
    const std::size_t rows = logo.height > 0 ? static_cast<std::size_t>(logo.height) : 0;
    LogoLitSpans* spans = new (std::nothrow) LogoLitSpans{nullptr, nullptr, 0};
    if (spans == nullptr) return nullptr;
    spans->start =
        static_cast<std::int32_t*>(std::malloc((2 * rows + 1) * sizeof(std::int32_t)));
    if (spans->start == nullptr) {
        delete spans;
        return nullptr;
    }
    spans->end = spans->start + rows;
    const std::int64_t logo_stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    const std::int32_t colour_bytes = 3 * logo.width;
    for (std::size_t y = 0; y < rows; ++y) {
        find_lit_bytes(logo.data + kBmpHeaderBytes + static_cast<std::int64_t>(y) * logo_stride,
                       colour_bytes, &spans->start[y], &spans->end[y]);
        if (spans->start[y] < spans->end[y]) spans->rows = static_cast<std::int32_t>(y) + 1;
    }
    return spans;
}

bool logo_lights_photo(const LaidLogo& laid) {
    const LogoSpot& spot = laid.spot;
    const MarkLogo& logo = laid.logo;
    if (spot.columns <= 0 || spot.rows <= 0) return false;
    // The window's colour bytes in each of the logo's rows.
    const std::int64_t first = 3 * spot.logo_x;
    const std::int64_t last = first + 3 * spot.columns;
    std::int64_t rows = spot.rows;
    if (logo.lit_start != nullptr) rows = std::min<std::int64_t>(rows, logo.lit_rows - spot.logo_y);
    const std::int64_t logo_stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::int64_t y = spot.logo_y + k;
        // A lit span only bounds the row's lit bytes: one that reaches past the window on both
        // sides may be black all across it, so the bytes where the two meet are looked at.
        std::int64_t from = first;
        std::int64_t to = last;
        if (logo.lit_start != nullptr) {
            from = std::max<std::int64_t>(logo.lit_start[y], first);
            to = std::min<std::int64_t>(logo.lit_end[y], last);
            if (from >= to) continue;
        }
        std::int32_t start = 0;
        std::int32_t end = 0;
        find_lit_bytes(logo.data + kBmpHeaderBytes + y * logo_stride + from,
                       static_cast<std::int32_t>(to - from), &start, &end);
        if (start < end) return true;
    }
    return false;
}

void release_lit_spans(LogoLitSpans* spans) {
    if (spans == nullptr) return;
    std::free(spans->start);
    delete spans;
}

LogoPixels logo_from_picture(const DecodedPicture& picture) {
    return LogoPixels{picture.data, picture.width, picture.height, picture.row_padding, nullptr};
}
