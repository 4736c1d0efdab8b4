// Writes a generated 24-bit BMP picture, for the README's demo, the benchmarks and manual tries.
//
//   tavlok_sample photo|logo WIDTH HEIGHT OUTPUT
//
// "photo" is a smooth colour field with soft bands, "logo" a black picture with a bright ring
// and bars, so that an overlay shows the blend's effect: black leaves the photo unchanged.
// Rows are filled to a multiple of four bytes, as every common BMP writer does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned char clamp_byte(long v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

void photo_pixel(long x, long y, long w, long h, unsigned char* bgr) {
    long fx = x * 255 / (w > 1 ? w - 1 : 1);
    long fy = y * 255 / (h > 1 ? h - 1 : 1);
    long band = ((x + 2 * y) / 8) % 32;
    bgr[0] = clamp_byte(60 + fy * 3 / 4 - band);           // blue rises toward the top
    bgr[1] = clamp_byte(40 + (fx + fy) / 3 + band);        // green along the diagonal
    bgr[2] = clamp_byte(200 - fx / 2 + (band & 7) * 4);    // red fades to the right
}

void logo_pixel(long x, long y, long w, long h, unsigned char* bgr) {
    long cx = w / 2, cy = h / 2;
    long r = (w < h ? w : h) / 3;
    long dx = x - cx, dy = y - cy;
    long d2 = dx * dx + dy * dy;
    long inner = r * 3 / 4;
    bool ring = d2 <= r * r && d2 >= inner * inner;
    bool bar = (y > h / 8 && y < h / 8 + h / 12) && x > w / 8 && x < w - w / 8;
    unsigned char v = 0;
    if (ring) v = 255;
    else if (bar) v = static_cast<unsigned char>(64 + 191 * x / (w > 1 ? w : 1));
    bgr[0] = v;
    bgr[1] = ring ? 200 : v;
    bgr[2] = ring ? 120 : v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s photo|logo WIDTH HEIGHT OUTPUT\n", argv[0]);
        return 2;
    }
    bool photo = std::strcmp(argv[1], "photo") == 0;
    if (!photo && std::strcmp(argv[1], "logo") != 0) {
        std::fprintf(stderr, "unknown kind '%s'\n", argv[1]);
        return 2;
    }
    long w = std::strtol(argv[2], nullptr, 10);
    long h = std::strtol(argv[3], nullptr, 10);
    long padding = (4 - (3 * w) % 4) % 4;
    long long size = 54 + static_cast<long long>(3 * w + padding) * h;
    if (w < 1 || w > 65535 || h < 1 || h > 65535 || size > 0x7fffffffLL) {
        std::fprintf(stderr, "width and height must be 1..65535 and the file below 2 GiB\n");
        return 2;
    }
    unsigned char header[54] = {'B', 'M'};
    put_u32(header + 2, static_cast<std::uint32_t>(size));
    put_u32(header + 10, 54);
    put_u32(header + 14, 40);
    put_u32(header + 18, static_cast<std::uint32_t>(w));
    put_u32(header + 22, static_cast<std::uint32_t>(h));
    header[26] = 1;
    header[28] = 24;
    put_u32(header + 34, static_cast<std::uint32_t>(size - 54));
    put_u32(header + 38, 2835);
    put_u32(header + 42, 2835);
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    std::vector<unsigned char> row(static_cast<std::size_t>(3 * w + padding), 0);
    for (long y = 0; y < h && ok; ++y) {
        for (long x = 0; x < w; ++x) {
            unsigned char* p = &row[static_cast<std::size_t>(3 * x)];
            if (photo) photo_pixel(x, y, w, h, p);
            else logo_pixel(x, y, w, h, p);
        }
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    if (std::fclose(out) != 0 || !ok) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
