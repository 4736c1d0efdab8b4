// Overlay compositing: lays a secondary 24-bit image over a main one, in place.
//
// The secondary image is anchored at the main image's first stored row and first pixel column
// (the bottom-left corner of the picture). Every colour byte the two share is replaced by the
// "transparent" blend: a dark secondary byte leaves the main byte as it is, a bright one pushes
// it toward 255. Each image is addressed with its own width and row filler. Images that are not
// 24-bit are reported once per row and left alone. Nothing here allocates, and no bounds are
// tested: the caller guarantees that a 24-bit buffer holds 54 + height * (3 * width + padding)
// bytes.
#ifndef TAVLOK_OVERLAY_OVERLAY_H
#define TAVLOK_OVERLAY_OVERLAY_H

#include <cstddef>
#include <cstdint>

// Byte offset of pixel x of stored row y in a 24-bit image buffer; for any other
// bytes_per_pixel it prints "Chyba: neni implementovano" and returns -1.
std::int32_t pixel_offset(std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t bytes_per_pixel, std::int32_t row_padding);

// Blends the secondary image into the overlap of the main image's buffer. The main buffer is
// written in place, the secondary one only read; the two must not overlap. Always returns 0.
int overlay_images(unsigned char* main_data, std::int32_t main_width, std::int32_t main_height,
                   std::int32_t main_bytes_per_pixel, std::int32_t main_row_padding,
                   const unsigned char* second_data, std::int32_t second_width,
                   std::int32_t second_height, std::int32_t second_bytes_per_pixel,
                   std::int32_t second_row_padding);

// The new main byte for main byte a under secondary byte b.
unsigned char blend_channel(unsigned char a, unsigned char b);

#endif
