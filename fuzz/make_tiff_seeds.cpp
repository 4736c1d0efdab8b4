// Writes the starting inputs of the TIFF marking target with libtiff: small photos of each kind
// the marking takes (RGB and grey, 8 and 16 bits, alpha as an extra sample, contiguous and
// separate planes, strips of several rows and tiles, no compression, LZW with and without a
// predictor, deflate and PackBits, both byte orders and the big format, an orientation, text
// tags, an EXIF directory, a second page, one smaller than the logo) and a few the marking
// leaves to the pixel path (a palette, min-is-white, 1 bit a sample).
//
//   tavlok_make_tiff_seeds FOLDER
//
// libtiff writes into memory through its client callbacks; a failure is reported and ends the
// program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "bmp_fixture.h"
#include "seed_folder.h"

namespace {

// Describes one file of the table in main, filled by position, so a new field has to go in the
// same place in each row. The fields depend on each other: set_page_tags, piece and write_pixels
// all derive the layout from them and have to agree.
struct Seed {
    const char* name;
    int width;
    int height;
    int photometric;   // PHOTOMETRIC_RGB, _MINISBLACK, _MINISWHITE, _PALETTE
    int bits;
    int extra;         // extra samples (unassociated alpha), 0 or 1
    int compression;
    // 2 needs LZW or deflate, because libtiff knows the predictor tag only under codecs that
    // support it.
    int predictor;     // 1: none, 2: horizontal
    bool separate;     // one plane a sample
    int tile;          // tile side (a multiple of 16), 0: strips
    // Read only when tile is 0, and then it must be above 0: write_pixels steps y by it and would
    // never finish otherwise.
    int rows_per_strip;
    int orientation;   // 0: no tag
    const char* mode;  // libtiff's open mode: "w" native order, "wb" big-endian, "w8" big format
    bool tags;         // text tags and an EXIF directory
    int pages;
};

// Does not return, so callers go on without a branch for the failed case; encode relies on this
// after the open.
void fail(const char* what) {
    std::fprintf(stderr, "make_tiff_seeds: %s\n", what);
    std::exit(1);
}

// The file being written, with libtiff's reads, writes and seeks in it.
struct Memory {
    Bytes bytes;
    // Offset of the next read or write; a seek may leave it past the end of bytes.
    std::size_t at;
};

// Returns fewer bytes than asked near the end: with 10 bytes held and the offset at 8, a request
// for 4 copies 2 and returns 2.
tmsize_t on_read(thandle_t handle, void* data, tmsize_t size) {
    auto* m = static_cast<Memory*>(handle);
    const std::size_t want = static_cast<std::size_t>(size);
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge
    // count when the offset is past the end.
    const std::size_t have = m->at < m->bytes.size() ? m->bytes.size() - m->at : 0;
    const std::size_t count = want < have ? want : have;
    if (count > 0) std::memcpy(data, m->bytes.data() + m->at, count);
    m->at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t on_write(thandle_t handle, void* data, tmsize_t size) {
    auto* m = static_cast<Memory*>(handle);
    const std::size_t count = static_cast<std::size_t>(size);
    // Grows only when the write passes the end. libtiff goes back to patch offsets in the header
    // and directories, and the bytes after such a patch must stay.
    if (m->bytes.size() < m->at + count) m->bytes.resize(m->at + count);
    std::memcpy(m->bytes.data() + m->at, data, count);
    m->at += count;
    return size;
}

// SEEK_SET keeps the base at 0. The offset type is unsigned, so a step backwards arrives as a
// wrapped value and the addition wraps it back. Seeking past the end is accepted; the buffer grows
// at the next write.
toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(handle);
    std::size_t base = 0;
    if (whence == SEEK_CUR) base = m->at;
    if (whence == SEEK_END) base = m->bytes.size();
    m->at = base + static_cast<std::size_t>(offset);
    return static_cast<toff_t>(m->at);
}

// Nothing to release: the Memory belongs to encode, which still reads its bytes after the close.
int on_close(thandle_t) { return 0; }

toff_t on_size(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }

// 0 says that the file cannot be mapped, so libtiff reads through on_read instead.
int on_map(thandle_t, void**, toff_t*) { return 0; }

void on_unmap(thandle_t, void*, toff_t) {}

// A fixed formula, so each run writes the same photos, with the page term making a second page
// differ from the first. At 8 bits, page 0, x 1, y 2 and k 1 give 29 + 26 + 77 + 9 = 141; at 16
// bits that becomes 141 * 619 = 87279, cut to 21743.
unsigned sample(const Seed& s, int page, int x, int y, int k) {
    const unsigned v = static_cast<unsigned>(x * 29 + y * 13 + k * 77 + page * 50 + (x ^ y) * 3);
    if (s.photometric == PHOTOMETRIC_PALETTE) return v & 0xFFu;
    if (s.bits == 16) return (v * 619u) & 0xFFFFu;
    return v & ((1u << s.bits) - 1u);
}

// Needed for each page, before its pixels: libtiff starts every page with an empty directory and
// refuses layout changes once pixel writing has begun. The casts matter, since TIFFSetField takes
// variable arguments and reads each with the tag's own type.
void set_page_tags(TIFF* tif, const Seed& s, int samples) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.photometric));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.compression));
    // Must follow the compression tag, which is what makes the codec's predictor tag known.
    if (s.predictor != 1) {
        TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(s.predictor));
    }
    const int planes = s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(planes));
    if (s.extra > 0) {
        const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), kinds);
    }
    if (s.tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(s.tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(s.tile));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.rows_per_strip));
    }
    if (s.orientation != 0) {
        TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(s.orientation));
    }
    // libtiff copies 2^bits entries from each array, so the bit depth has to be set earlier, and 8
    // bits uses all 256. Multiplying by 257 stretches a byte to the full 16-bit range: 255 * 257 =
    // 65535.
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t red[256], green[256], blue[256];
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<std::uint16_t>(i * 257);
            green[i] = static_cast<std::uint16_t>((255 - i) * 257);
            blue[i] = static_cast<std::uint16_t>((i * 7 & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
    }
    if (s.tags) {
        TIFFSetField(tif, TIFFTAG_ARTIST, "seed");
        TIFFSetField(tif, TIFFTAG_DATETIME, "2020:01:02 03:04:05");
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(RESUNIT_INCH));
        // The value must be 64 bits wide, as libtiff reads this tag's argument that way.
        TIFFSetField(tif, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(0));  // set once written
    }
}

// One plane's (or with contiguous samples, every sample's) bytes of rows [y0, y0 + rows) and
// columns [x0, x0 + columns), packed as libtiff takes them, in native order.
Bytes piece(const Seed& s, int page, int samples, int plane, int x0, int y0, int columns,
            int rows) {
    const int per_pixel = s.separate ? 1 : samples;
    // Each row starts on a whole byte, so its bits are rounded up: 18 columns of three 16-bit
    // samples take 864 bits, or 108 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>((columns * per_pixel * s.bits + 7) / 8);
    Bytes out(row_bytes * static_cast<std::size_t>(rows), 0);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            for (int k = 0; k < per_pixel; ++k) {
                const int x = x0 + c;
                const int y = y0 + r;
                // Edge tiles are written at full size, so positions outside the photo become 0. In
                // a 40 x 24 photo with tiles of 16, the third tile across starts at x = 32 and
                // only its first 8 columns hold pixels.
                const unsigned v = x < s.width && y < s.height
                                       ? sample(s, page, x, y, s.separate ? plane : k)
                                       : 0;
                const std::size_t bit = static_cast<std::size_t>((c * per_pixel + k) * s.bits);
                unsigned char* at = out.data() + static_cast<std::size_t>(r) * row_bytes + bit / 8;
                if (s.bits == 16) {
                    const std::uint16_t word = static_cast<std::uint16_t>(v);
                    // Stays in the machine's order even for a "wb" file, as libtiff swaps the
                    // bytes while writing.
                    std::memcpy(at, &word, 2);
                } else {
                    // The leftmost sample takes the highest bits: with 1 bit a sample, bit 10 lies
                    // in byte 1 and is shifted by 8 - 1 - 2 = 5. At 8 bits the shift is 0. Samples
                    // are merged with OR, which relies on the buffer starting as zeros.
                    const int shift = 8 - s.bits - static_cast<int>(bit % 8);
                    *at |= static_cast<unsigned char>(v << shift);
                }
            }
        }
    }
    return out;
}

void write_pixels(TIFF* tif, const Seed& s, int page, int samples) {
    // Contiguous samples need one pass; separate planes need one per sample, alpha included.
    const int planes = s.separate ? samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (s.tile > 0) {
            for (int y = 0; y < s.height; y += s.tile) {
                for (int x = 0; x < s.width; x += s.tile) {
                    // Built anew for each write, because libtiff may swap the samples within the
                    // caller's buffer.
                    Bytes bytes = piece(s, page, samples, plane, x, y, s.tile, s.tile);
                    // The index counts through the planes too: a 34 x 20 photo with tiles of 16
                    // has 3 x 2 tiles a plane, so plane 1 starts at index 6.
                    const std::uint32_t index = TIFFComputeTile(
                        tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0,
                        static_cast<std::uint16_t>(plane));
                    if (TIFFWriteEncodedTile(tif, index, bytes.data(),
                                             static_cast<tmsize_t>(bytes.size())) < 0) {
                        fail("cannot write a tile");
                    }
                }
            }
            continue;
        }
        for (int y = 0; y < s.height; y += s.rows_per_strip) {
            // The last strip holds just the rows left: 20 rows in strips of 3 end with a strip of
            // 2 at y = 18.
            const int rows = s.height - y < s.rows_per_strip ? s.height - y : s.rows_per_strip;
            Bytes bytes = piece(s, page, samples, plane, 0, y, s.width, rows);
            const std::uint32_t index = TIFFComputeStrip(tif, static_cast<std::uint32_t>(y),
                                                         static_cast<std::uint16_t>(plane));
            if (TIFFWriteEncodedStrip(tif, index, bytes.data(),
                                      static_cast<tmsize_t>(bytes.size())) < 0) {
                fail("cannot write a strip");
            }
        }
    }
}

// The EXIF directory, written after the first page, and the page's pointer set to it.
void write_exif(TIFF* tif) {
    // Returns 0 on success, unlike the calls below, which return 0 on failure. It replaces the
    // directory in memory, so the pages must already be written.
    if (TIFFCreateEXIFDirectory(tif) != 0) fail("cannot make the EXIF directory");
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.004);
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2020:01:02 03:04:05");
    std::uint64_t offset = 0;
    if (!TIFFWriteCustomDirectory(tif, &offset)) fail("cannot write the EXIF directory");
    // Reads the page's directory back through on_read; until then, tags would still go to the EXIF
    // directory.
    if (!TIFFSetDirectory(tif, 0)) fail("cannot go back to the first page");
    TIFFSetField(tif, TIFFTAG_EXIFIFD, offset);
    // Writes the directory again with the real offset in place of the 0 from set_page_tags; the
    // strips already written stay as they are.
    if (!TIFFRewriteDirectory(tif)) fail("cannot rewrite the first page");
}

// For each page the order is tags, pixels, directory. The EXIF directory comes last because
// write_exif returns to a page already in the file.
Bytes encode(const Seed& s) {
    Memory memory{Bytes(), 0};
    TIFF* tif = TIFFClientOpen("seed", s.mode, &memory, on_read, on_write, on_seek, on_close,
                               on_size, on_map, on_unmap);
    if (tif == nullptr) fail("cannot open a TIFF in memory");
    const int colours = s.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const int samples = colours + s.extra;
    for (int page = 0; page < s.pages; ++page) {
        set_page_tags(tif, s, samples);
        write_pixels(tif, s, page, samples);
        if (!TIFFWriteDirectory(tif)) fail("cannot write a page");
    }
    if (s.tags) write_exif(tif);
    // Closing can still write pending data through the callbacks, so the bytes are taken only
    // afterwards.
    TIFFClose(tif);
    return memory.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int rgb = PHOTOMETRIC_RGB;
    const int grey = PHOTOMETRIC_MINISBLACK;
    const int none = COMPRESSION_NONE;
    const int lzw = COMPRESSION_LZW;
    const int deflate = COMPRESSION_ADOBE_DEFLATE;
    const int packbits = COMPRESSION_PACKBITS;
    // Rows with tiles give 0 for rows_per_strip, and the palette row must keep 8 bits to match the
    // 256 colour entries.
    const Seed seeds[] = {
        {"rgb8_strips", 24, 16, rgb, 8, 0, none, 1, false, 0, 4, 0, "w", false, 1},
        {"rgb8_lzw_predictor", 30, 20, rgb, 8, 0, lzw, 2, false, 0, 3, 0, "w", false, 1},
        {"rgba8_deflate", 20, 12, rgb, 8, 1, deflate, 1, false, 0, 5, 0, "w", false, 1},
        {"rgb16_big_endian", 18, 10, rgb, 16, 0, none, 1, false, 0, 2, 0, "wb", false, 1},
        {"rgba16_lzw_predictor", 16, 12, rgb, 16, 1, lzw, 2, false, 0, 4, 0, "w", false, 1},
        {"rgb8_separate_packbits", 22, 14, rgb, 8, 0, packbits, 1, true, 0, 7, 0, "w", false, 1},
        {"rgb8_tiled", 40, 24, rgb, 8, 0, none, 1, false, 16, 0, 0, "w", false, 1},
        {"rgb8_tiled_separate_deflate", 34, 20, rgb, 8, 0, deflate, 2, true, 16, 0, 0, "w", false,
         1},
        {"grey8", 26, 18, grey, 8, 0, none, 1, false, 0, 6, 0, "w", false, 1},
        {"grey16_deflate", 20, 12, grey, 16, 0, deflate, 2, false, 0, 4, 0, "wb", false, 1},
        {"grey_alpha8_lzw", 20, 10, grey, 8, 1, lzw, 1, false, 0, 3, 0, "w", false, 1},
        {"rgb8_orientation_6", 16, 24, rgb, 8, 0, none, 1, false, 0, 8, 6, "w", false, 1},
        {"rgb8_orientation_3_big", 20, 12, rgb, 8, 0, lzw, 1, false, 0, 4, 3, "w8", false, 1},
        {"rgb8_tags_exif", 24, 16, rgb, 8, 0, none, 1, false, 0, 16, 0, "w", true, 1},
        {"rgb8_two_pages", 20, 12, rgb, 8, 0, lzw, 1, false, 0, 6, 0, "w", false, 2},
        {"smaller_than_logo", 5, 3, rgb, 8, 0, none, 1, false, 0, 3, 0, "w", false, 1},
        {"palette8", 16, 10, PHOTOMETRIC_PALETTE, 8, 0, none, 1, false, 0, 10, 0, "w", false, 1},
        {"min_is_white8", 16, 10, PHOTOMETRIC_MINISWHITE, 8, 0, none, 1, false, 0, 10, 0, "w",
         false, 1},
        {"bilevel", 24, 10, grey, 1, 0, packbits, 1, false, 0, 10, 0, "w", false, 1},
    };
    return write_seeds(argc, argv, seeds, encode);
}
