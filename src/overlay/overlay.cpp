#include "overlay/overlay.h"

#include <cstdio>

#include "overlay/blend_kernels.h"
#include "overlay/blend_table.h"

namespace {

const char kNotImplemented[] = "Chyba: neni implementovano";

const std::int32_t kHeaderBytes = 54;

}  // namespace

std::int32_t pixel_offset(std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t bytes_per_pixel, std::int32_t row_padding) {
    if (bytes_per_pixel != 3) {
        std::puts(kNotImplemented);
        return -1;
    }
    return 3 * (x + y * width) + row_padding * y + kHeaderBytes;
}

unsigned char blend_channel(unsigned char a, unsigned char b) {
    return blend_detail::kTable.bytes[b * 256 + a];
}

// Owns nothing: main_data is rewritten in place, second_data only read; both belong to the
// caller's images and must be distinct buffers.
int overlay_images(unsigned char* main_data, std::int32_t main_width, std::int32_t main_height,
                   std::int32_t main_bytes_per_pixel, std::int32_t main_row_padding,
                   const unsigned char* second_data, std::int32_t second_width,
                   std::int32_t second_height, std::int32_t second_bytes_per_pixel,
                   std::int32_t second_row_padding) {
    return overlay_images_with_kernel(fastest_blend_kernel().span, main_data, main_width,
                                      main_height, main_bytes_per_pixel, main_row_padding,
                                      second_data, second_width, second_height,
                                      second_bytes_per_pixel, second_row_padding);
}

// The walk: rows outside, the row's bytes handed to the kernel as one span.
int overlay_images_with_kernel(BlendSpanFunction span, unsigned char* main_data,
                               std::int32_t main_width, std::int32_t main_height,
                               std::int32_t main_bytes_per_pixel, std::int32_t main_row_padding,
                               const unsigned char* second_data, std::int32_t second_width,
                               std::int32_t second_height, std::int32_t second_bytes_per_pixel,
                               std::int32_t second_row_padding) {
    const std::int32_t rows = main_height < second_height ? main_height : second_height;
    const std::int32_t pixels = main_width < second_width ? main_width : second_width;
    for (std::int32_t y = 0; y < rows; ++y) {
        // Both starts are computed for every row, the main image's first, so that an image that
        // is not 24-bit is reported once per row in that order.
        std::int32_t main_start =
            pixel_offset(0, y, main_width, main_bytes_per_pixel, main_row_padding);
        std::int32_t second_start =
            pixel_offset(0, y, second_width, second_bytes_per_pixel, second_row_padding);
        if (main_start == -1 || second_start == -1) continue;
        span(main_data + main_start, second_data + second_start,
             static_cast<std::size_t>(pixels) * 3);
    }
    return 0;
}
