// Writes the starting inputs of the PNG marking target with libpng: small photos of each colour
// type and of several depths (RGB 8, RGBA 16, palettes with and without room and transparency,
// grey of 2 and 16 bits with a colour key, grey with alpha), interlaced ones, one with an EXIF
// orientation and text, one with a chunk of its own, and one smaller than the logo.
//
//   tavlok_make_png_seeds FOLDER
//
// libpng's own error handler reports a failure and ends the program.
#include <cstdio>
#include <vector>

#include <png.h>

#include "bmp_fixture.h"
#include "seed_folder.h"

namespace {

struct Seed {
    const char* name;
    int width;
    int height;
    int colour_type;
    int depth;
    bool interlaced;
    int palette_size;  // entries of a palette; the first two transparent when `transparency`
    bool transparency;  // tRNS: palette alpha, or a colour key of grey and RGB
    int orientation;    // eXIf tag written, 0: none
    bool extra_chunks;  // a tEXt chunk and a private chunk safe to copy
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

int channels(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // palette index
    }
}

// Sample k of pixel (x, y), below 2^depth (and below the palette's size for an index).
unsigned sample(const Seed& s, int x, int y, int k) {
    const unsigned v = static_cast<unsigned>(x * 37 + y * 11 + k * 101 + (x ^ y) * 5);
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) return v % static_cast<unsigned>(s.palette_size);
    if (s.depth == 16) return (v * 523u) & 0xFFFFu;
    return v & ((1u << s.depth) - 1u);
}

Bytes encode(const Seed& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
                 s.depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte alpha[256] = {0, 128};
    png_color_16 key{};
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < s.palette_size; ++i) {
            palette[i].red = static_cast<png_byte>(i * 53);
            palette[i].green = static_cast<png_byte>(i * 29 + 7);
            palette[i].blue = static_cast<png_byte>(255 - i);
        }
        png_set_PLTE(png, info, palette, s.palette_size);
        if (s.transparency) png_set_tRNS(png, info, alpha, 2, nullptr);
    } else if (s.transparency) {
        key.gray = static_cast<png_uint_16>(sample(s, 0, 0, 0));
        key.red = static_cast<png_uint_16>(sample(s, 0, 0, 0));
        key.green = static_cast<png_uint_16>(sample(s, 0, 0, 1));
        key.blue = static_cast<png_uint_16>(sample(s, 0, 0, 2));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (s.orientation != 0) {
        png_byte exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
                           static_cast<png_byte>(s.orientation), 0, 0, 0, 0, 0, 0};
        png_set_eXIf_1(png, info, sizeof exif, exif);
    }
    if (s.extra_chunks) {
        char key_word[] = "Comment";
        char text_words[] = "seed";
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = key_word;
        text.text = text_words;
        png_set_text(png, info, &text, 1);
        png_byte data[] = {1, 2, 3};
        png_unknown_chunk chunk{};
        chunk.name[0] = 'p';
        chunk.name[1] = 'r';
        chunk.name[2] = 'V';
        chunk.name[3] = 't';
        chunk.data = data;
        chunk.size = sizeof data;
        chunk.location = PNG_HAVE_PLTE;
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        png_set_unknown_chunks(png, info, &chunk, 1);
    }
    png_write_info(png, info);
    if (s.depth == 16) png_set_swap(png);  // rows below are little-endian 16-bit samples
    const int per_pixel = channels(s.colour_type);
    const int bits = per_pixel * s.depth;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(s.height));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.height; ++y) {
        std::vector<png_byte>& row = rows[static_cast<std::size_t>(y)];
        row.assign(static_cast<std::size_t>((s.width * bits + 7) / 8), 0);
        for (int x = 0; x < s.width; ++x) {
            for (int k = 0; k < per_pixel; ++k) {
                const unsigned v = sample(s, x, y, k);
                const int at = (x * per_pixel + k) * s.depth;
                if (s.depth == 16) {
                    row[static_cast<std::size_t>(at / 8)] = static_cast<png_byte>(v);
                    row[static_cast<std::size_t>(at / 8 + 1)] = static_cast<png_byte>(v >> 8);
                } else {
                    const int shift = 8 - s.depth - at % 8;
                    row[static_cast<std::size_t>(at / 8)] |= static_cast<png_byte>(v << shift);
                }
            }
        }
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rgb = PNG_COLOR_TYPE_RGB;
    const int rgba = PNG_COLOR_TYPE_RGB_ALPHA;
    const int grey = PNG_COLOR_TYPE_GRAY;
    const int grey_alpha = PNG_COLOR_TYPE_GRAY_ALPHA;
    const int palette = PNG_COLOR_TYPE_PALETTE;
    const Seed seeds[] = {
        {"rgb8", 20, 12, rgb, 8, false, 0, false, 0, false},
        {"rgba16", 16, 10, rgba, 16, false, 0, false, 0, false},
        {"rgb16_key", 14, 9, rgb, 16, false, 0, true, 0, false},
        {"palette4_room_trns", 18, 11, palette, 4, false, 10, true, 0, false},
        {"palette8_full", 16, 16, palette, 8, false, 256, false, 0, false},
        {"palette1", 12, 8, palette, 1, false, 2, false, 0, false},
        {"grey_alpha8", 15, 9, grey_alpha, 8, false, 0, false, 0, false},
        {"grey2", 19, 7, grey, 2, false, 0, false, 0, false},
        {"grey16_key", 13, 10, grey, 16, false, 0, true, 0, false},
        {"rgb8_interlaced", 21, 13, rgb, 8, true, 0, false, 0, false},
        {"grey_alpha16_interlaced", 11, 9, grey_alpha, 16, true, 0, false, 0, false},
        {"palette2_interlaced", 17, 10, palette, 2, true, 3, false, 0, false},
        {"rgb8_exif_6_text", 20, 12, rgb, 8, false, 0, false, 6, true},
        {"rgba8_exif_3", 12, 20, rgba, 8, false, 0, false, 3, false},
        {"smaller_than_logo", 4, 3, rgb, 8, false, 0, false, 0, false},
    };
    return write_seeds(argc, argv, seeds, encode);
}
