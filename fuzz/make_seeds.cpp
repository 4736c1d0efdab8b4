// Writes the starting inputs of the fuzz targets: small files of every layout the loader knows,
// the borders between them, and files it must refuse.
//
//   tavlok_make_seeds LOAD_FOLDER JOB_FOLDER
//
// A job input is four little-endian bytes giving the main file's length, the main file, and the
// secondary file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp_fixture.h"

namespace {

// The value falls from 255 as x, y and k grow, and the cast wraps it modulo 256: in the 7x5
// picture, x=6, y=4, k=2 gives -61, stored as 195.
unsigned char bright_byte(int x, int y, int k) {
    return static_cast<unsigned char>(255 - x * 23 - y * 41 - k * 7);
}

// A file of `length` bytes claiming `declared_size`, width and height (as in the header fields).
Bytes claimed(std::uint32_t declared_size, std::uint32_t width, std::uint32_t height,
              std::size_t length) {
    return make_file(declared_size, width, height, length);
}

// An 8-bit file: header, a grey 256-entry colour table and rows of `width` + `padding` bytes.
Bytes paletted(int width, int height, int padding) {
    // 1078 is the 54-byte header plus 256 table entries of 4 bytes. Width 5, height 3 and padding
    // 3 give 1078 + 8 * 3 = 1102 bytes; the last loop fills pixels and padding alike up to that
    // length, so the declared size is the real one.
    std::size_t size = 1078 + static_cast<std::size_t>((width + padding) * height);
    Bytes b = make_header(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), 8);
    for (int i = 0; i < 256; ++i) {
        // Three equal colour bytes make the entry grey; the fourth is the reserved byte of a BMP
        // table entry.
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<unsigned char>(i));
        b.push_back(0);
    }
    while (b.size() < size) b.push_back(static_cast<unsigned char>(b.size() * 13));
    return b;
}

Bytes job(const Bytes& main_file, const Bytes& second_file) {
    Bytes b;
    std::uint32_t n = static_cast<std::uint32_t>(main_file.size());
    // Lowest byte first: the 1090 bytes (0x442) of paletted(4, 3, 0) give 0x42, 4, 0, 0. The
    // second file gets no length, so it is whatever follows the main one.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(n >> (8 * i)));
    b.insert(b.end(), main_file.begin(), main_file.end());
    b.insert(b.end(), second_file.begin(), second_file.end());
    return b;
}

bool put(const std::string& folder, const char* name, const Bytes& bytes) {
    if (write_file(folder + "/" + name, bytes)) return true;
    std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LOAD_FOLDER JOB_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string load = argv[1];
    const std::string jobs = argv[2];
    // The sizes decide which case an entry hits. In 24 bits, 16x32 takes 54 + 48 * 32 = 1590
    // bytes, exactly the 1078 + 16 * 32 of an 8-bit file. A 3x2 picture without padding takes 54 +
    // 9 * 2 = 72, so lengths 73 and 71 miss it by one. Size 79 leaves 25 bytes, which two equal
    // rows cannot share. Height 0xFFFFFF9C is -100 when signed, the BMP sign for top-down rows,
    // and 0x80000000 is one more than a signed 32-bit size can hold.
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"rgb_3x2_pad0", make_bmp24(3, 2, 0, pattern_byte)},
        {"rgb_3x2_pad3", make_bmp24(3, 2, 3, pattern_byte)},
        {"rgb_5x3_pad1", make_bmp24(5, 3, 1, pattern_byte)},
        {"rgb_4x2_pad3", make_bmp24(4, 2, 3, pattern_byte)},
        {"rgb_4x1_pad1", make_bmp24(4, 1, 1, pattern_byte)},
        {"rgb_0x4_pad1", make_bmp24(0, 4, 1, pattern_byte)},
        {"rgb_1x1_pad0", make_bmp24(1, 1, 0, bright_byte)},
        {"rgb_16x32_read_as_paletted", make_bmp24(16, 32, 0, pattern_byte)},
        {"rgb_1x512_pad1_read_as_paletted", make_bmp24(1, 512, 1, pattern_byte)},
        {"pal_5x3_pad3", paletted(5, 3, 3)},
        {"pal_0x7_pad2", paletted(0, 7, 2)},
        {"refused_16x33_step8", make_bmp24(16, 33, 0, pattern_byte)},
        {"refused_1x400_pad1_step8", make_bmp24(1, 400, 1, pattern_byte)},
        {"refused_4x2_size79", claimed(79, 4, 2, 79)},
        {"refused_top_down", claimed(30054, 100, 0xFFFFFF9Cu, 30054)},
        {"refused_size_2g", claimed(0x80000000u, 3, 2, 72)},
        {"refused_height0_54", claimed(54, 5, 0, 54)},
        {"refused_height0_1078", claimed(1078, 5, 0, 1078)},
        {"refused_one_byte_long", claimed(72, 3, 2, 73)},
        {"refused_one_byte_short", claimed(72, 3, 2, 71)},
        {"refused_short_header", claimed(72, 3, 2, 53)},
        {"refused_empty", Bytes()},
        {"wide_field_65546", claimed(84, 65546, 2, 84)},
    };
    bool ok = true;
    // put stands before && so that one failed write does not skip the files after it.
    for (const auto& f : files) ok = put(load, f.name, f.bytes) && ok;

    const Bytes rgb_5x3 = make_bmp24(5, 3, 1, pattern_byte);
    const Bytes rgb_4x4 = make_bmp24(4, 4, 0, bright_byte);
    const Bytes rgb_3x2 = make_bmp24(3, 2, 3, pattern_byte);
    const Bytes rgb_7x5 = make_bmp24(7, 5, 3, bright_byte);
    const Bytes pal_4x3 = paletted(4, 3, 0);
    // Neither of 5x3 and 4x4 covers the other, so both orders leave an overhang, while 3x2 fits
    // wholly inside 7x5.
    const struct {
        const char* name;
        Bytes bytes;
    } pairs[] = {
        {"narrow_tall_second", job(rgb_5x3, rgb_4x4)},
        {"wide_short_second", job(rgb_4x4, rgb_5x3)},
        {"second_larger", job(rgb_3x2, rgb_7x5)},
        {"main_larger", job(rgb_7x5, rgb_3x2)},
        {"same_bytes", job(rgb_5x3, rgb_5x3)},
        {"paletted_main", job(pal_4x3, rgb_4x4)},
        {"paletted_second", job(rgb_4x4, pal_4x3)},
        {"zero_width_second", job(rgb_3x2, make_bmp24(0, 4, 1, pattern_byte))},
        {"main_refused", job(claimed(72, 3, 2, 71), rgb_4x4)},
        {"second_refused", job(rgb_4x4, claimed(79, 4, 2, 79))},
    };
    for (const auto& p : pairs) ok = put(jobs, p.name, p.bytes) && ok;
    return ok ? 0 : 1;
}
