/*
 * Builds BMP files as byte vectors, compares such vectors and moves them to and from disk. Both
 * file builders start from make_header and put their data behind its 54 bytes. make_bmp24 derives
 * the declared size from the geometry, while make_file takes it apart from the real length, so the
 * two can disagree.
 */
#include "bmp_fixture.h"

#include <cstdio>

namespace {

void put_u32(Bytes* b, std::size_t at, std::uint32_t v) {
    // Lowest byte first, whatever the host's byte order: 0x80000000 is stored as 00 00 00 80.
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

void put_u16(Bytes* b, std::size_t at, std::uint32_t v) {
    (*b)[at] = static_cast<unsigned char>(v);
    (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

Bytes make_header(std::uint32_t declared_size, std::uint32_t width_field,
                  std::uint32_t height_field, int bits_per_pixel) {
    Bytes h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    put_u32(&h, 2, declared_size);
    // With 8 bits per pixel a palette of 256 four-byte entries precedes the pixels: 54 + 1024 =
    // 1078.
    put_u32(&h, 10, bits_per_pixel == 8 ? 1078u : 54u);
    put_u32(&h, 14, 40);
    put_u32(&h, 18, width_field);
    put_u32(&h, 22, height_field);
    put_u16(&h, 26, 1);
    put_u16(&h, 28, static_cast<std::uint32_t>(bits_per_pixel));
    // Without the guard a declared size below 54 would wrap round to nearly 2^32.
    put_u32(&h, 34, declared_size >= 54 ? declared_size - 54 : 0);
    put_u32(&h, 38, 2835);
    put_u32(&h, 42, 2835);
    return h;
}

unsigned char pattern_byte(int x, int y, int k) {
    return static_cast<unsigned char>(x * 37 + y * 101 + k * 67 + 11);
}

Bytes make_bmp24(int width, int height, int padding, unsigned char (*value)(int x, int y, int k)) {
    // For 7 x 5 pixels and 3 filler bytes the stride is 24 and the size 54 + 5 * 24 = 174.
    std::size_t stride = static_cast<std::size_t>(3 * width + padding);
    std::size_t size = 54 + stride * static_cast<std::size_t>(height);
    Bytes b = make_header(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), 24);
    b.reserve(size);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) b.push_back(value(x, y, k));
        }
        for (int p = 0; p < padding; ++p) b.push_back(0xEE);
    }
    return b;
}

Bytes make_file(std::uint32_t declared_size, std::uint32_t width_field,
                std::uint32_t height_field, std::size_t length) {
    Bytes b = make_header(declared_size, width_field, height_field, 24);
    // A length below 54 cuts the header short, and the loop then writes nothing.
    b.resize(length, 0);
    for (std::size_t i = 54; i < length; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

long first_difference(const Bytes& a, const Bytes& b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    // When one is a prefix of the other, the shorter length is the offset: {1, 2} against {1, 2,
    // 3} gives 2.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

bool write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty vector's data() may be null, which fwrite must not be given.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a short write; buffered bytes may fail to
    // reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, Bytes* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes->clear();
    unsigned char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error, so ferror must tell them apart before the
    // stream is closed.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}
