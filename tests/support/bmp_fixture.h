// Small BMP files built in memory for tests: the smallest fixture that shows a fault.
#ifndef TAVLOK_TESTS_BMP_FIXTURE_H
#define TAVLOK_TESTS_BMP_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A 54-byte header with the usual fields of a bottom-up BMP; only the declared size and the
// width and height fields matter to the loader, the rest is filled as a real file would have it.
Bytes make_header(std::uint32_t declared_size, std::uint32_t width_field,
                  std::uint32_t height_field, int bits_per_pixel);

// A 24-bit file with `padding` filler bytes (0xEE) after each row and a declared size equal to its
// length. Pixel byte k of pixel x in stored row y is value(x, y, k).
Bytes make_bmp24(int width, int height, int padding, unsigned char (*value)(int x, int y, int k));

// A header followed by `length - 54` bytes of a repeating pattern (truncated at `length`).
Bytes make_file(std::uint32_t declared_size, std::uint32_t width_field,
                std::uint32_t height_field, std::size_t length);

// Distinct-looking pixel bytes, the default for fixtures.
unsigned char pattern_byte(int x, int y, int k);

// Offset of the first byte that differs, or -1 when both are equal (lengths included).
long first_difference(const Bytes& a, const Bytes& b);

bool write_file(const std::string& path, const Bytes& bytes);
bool read_file(const std::string& path, Bytes* bytes);

#endif
