// Writes the starting inputs of the JPEG marking target with libjpeg: small photos of each kind
// the marking takes (baseline 4:4:4, 4:2:2 and 4:2:0, standard and optimised tables, progressive,
// arithmetic coding, grey, restart intervals, EXIF orientations, a comment, one smaller than the
// logo) and one it leaves to the pixel path (CMYK).
//
//   tavlok_make_jpeg_seeds FOLDER
//
// libjpeg's own error handler reports a failure and ends the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "bmp_fixture.h"
#include "seed_folder.h"

namespace {

enum Kind { kColour, kGrey, kCmyk };

struct Seed {
    const char* name;
    int width;
    int height;
    Kind kind;
    int h_sampling;     // of the luma: 1, 2
    int v_sampling;
    bool progressive;
    bool optimise;
    bool arithmetic;
    unsigned restarts;  // MCUs between restart markers, 0: none
    int orientation;    // EXIF tag written, 0: no EXIF
    bool comment;
};

// An APP1 EXIF payload: big-endian TIFF, one directory holding the Orientation tag alone.
Bytes exif_payload(int orientation) {
    return Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                 0,   1,                                          // one entry
                 0x01, 0x12, 0, 3, 0, 0, 0, 1,                     // Orientation, SHORT, 1 value
                 0,   static_cast<unsigned char>(orientation), 0, 0,
                 0,   0,   0, 0};                                 // no next directory
}

unsigned char sample(int x, int y, int k) {
    return static_cast<unsigned char>((x * 9 + y * 5 + k * 70 + (x * y) % 31) & 0xFF);
}

Bytes encode(const Seed& s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    const int components = s.kind == kGrey ? 1 : s.kind == kCmyk ? 4 : 3;
    cinfo.image_width = static_cast<JDIMENSION>(s.width);
    cinfo.image_height = static_cast<JDIMENSION>(s.height);
    cinfo.input_components = components;
    cinfo.in_color_space = s.kind == kGrey ? JCS_GRAYSCALE : s.kind == kCmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (s.kind == kColour) {
        cinfo.comp_info[0].h_samp_factor = s.h_sampling;
        cinfo.comp_info[0].v_samp_factor = s.v_sampling;
    }
    if (s.progressive) jpeg_simple_progression(&cinfo);
    cinfo.optimize_coding = s.optimise ? TRUE : FALSE;
    cinfo.arith_code = s.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = s.restarts;
    jpeg_start_compress(&cinfo, TRUE);
    if (s.orientation != 0) {
        const Bytes exif = exif_payload(s.orientation);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    if (s.comment) {
        const unsigned char text[] = {'s', 'e', 'e', 'd'};
        jpeg_write_marker(&cinfo, JPEG_COM, text, sizeof text);
    }
    Bytes row(static_cast<std::size_t>(s.width * components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < s.width; ++x) {
            for (int k = 0; k < components; ++k) {
                row[static_cast<std::size_t>(x * components + k)] = sample(x, y, k);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const Seed seeds[] = {
        {"baseline_444", 24, 16, kColour, 1, 1, false, false, false, 0, 0, false},
        {"baseline_422", 40, 24, kColour, 2, 1, false, false, false, 0, 0, false},
        {"baseline_420", 48, 32, kColour, 2, 2, false, false, false, 0, 0, true},
        {"optimised_420", 37, 29, kColour, 2, 2, false, true, false, 0, 0, false},
        {"progressive_420", 48, 32, kColour, 2, 2, true, false, false, 0, 0, false},
        {"progressive_grey", 30, 20, kGrey, 1, 1, true, false, false, 0, 0, false},
        {"arithmetic_420", 32, 24, kColour, 2, 2, false, false, true, 0, 0, false},
        {"grey", 26, 18, kGrey, 1, 1, false, false, false, 0, 0, false},
        {"restarts_420", 48, 32, kColour, 2, 2, false, false, false, 2, 0, false},
        {"restarts_progressive", 40, 24, kColour, 2, 2, true, false, false, 1, 0, false},
        {"exif_3_420", 40, 24, kColour, 2, 2, false, false, false, 0, 3, false},
        {"exif_6_420", 40, 24, kColour, 2, 2, false, false, false, 0, 6, false},
        {"exif_8_grey", 20, 12, kGrey, 1, 1, false, false, false, 0, 8, false},
        {"exif_5_progressive", 24, 40, kColour, 2, 2, true, false, false, 0, 5, false},
        {"smaller_than_logo", 5, 3, kColour, 2, 2, false, false, false, 0, 0, false},
        {"cmyk", 16, 8, kCmyk, 1, 1, false, false, false, 0, 0, false},
    };
    return write_seeds(argc, argv, seeds, encode);
}
