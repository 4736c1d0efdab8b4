// mark_jpeg on JPEGs that the writers of this machine make in the test (probed when it runs; a
// missing writer skips its cases with a message): every sampling, grey, progressive, restart
// intervals, arithmetic coding, odd sizes, the eight orientations, EXIF, ICC, XMP, IPTC and
// comment markers. A small libjpeg reader here shows that every block no lit logo pixel falls in
// keeps the photo's coefficients, that the markers are the photo's byte for byte, and that the
// decoded pixels under the logo are within the stated error of the exact blend, at the bottom-left
// of the picture as shown; a black logo changes no coefficient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

#include "folder_test.h"
#include "jpeg_segments.h"
#include "logo_fixture.h"
#include "overlay/overlay.h"
#include "picture/mark_jpeg.h"

namespace {

// How far a replaced block's decoded pixels may be further from the exact blend, over the lit
// pixels, than those of the exact blend encoded whole with the photo's tables and sampling (the
// error of any tool that writes the marked photo again at its own quality): measured at most 7
// above it at the most and 0.91 above it on average, in every case below.
const int kMaxErrorOver = 10;
const double kMeanErrorOver = 1.5;

// A picture as libjpeg decodes it, rows top-down, B, G, R.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes bgr;
    const unsigned char* at(int x, int y) const {
        return &bgr[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x))];
    }
};

struct Component {
    int h = 0;
    int v = 0;
    int columns = 0;  // blocks
    int rows = 0;
    std::vector<JCOEF> coefficients;  // 64 a block, row by row
};

// What the tests compare of a file: its coefficients, markers, kind of scans and its pixels.
struct JpegFile {
    std::vector<Component> components;
    int max_h = 1;
    int max_v = 1;
    std::vector<std::pair<int, Bytes>> markers;  // APPn and COM, in order
    bool progressive = false;
    bool arithmetic = false;
    unsigned restart_interval = 0;
    Picture pixels;
};

struct ReaderErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

void reader_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ReaderErrors*>(cinfo->err)->escape, 1);
}

// Reads `bytes` twice, for its coefficients and for its pixels (the accurate integer inverse DCT
// and smooth upsampling, as --convert decodes); false when libjpeg fails on it.
bool read_jpeg(const Bytes& bytes, JpegFile* file) {
    jpeg_decompress_struct cinfo;
    ReaderErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = reader_error;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    file->max_h = cinfo.max_h_samp_factor;
    file->max_v = cinfo.max_v_samp_factor;
    file->progressive = cinfo.progressive_mode != 0;
    file->arithmetic = cinfo.arith_code != 0;
    file->restart_interval = cinfo.restart_interval;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        Component comp;
        comp.h = info.h_samp_factor;
        comp.v = info.v_samp_factor;
        comp.columns = static_cast<int>(info.width_in_blocks);
        comp.rows = static_cast<int>(info.height_in_blocks);
        for (int row = 0; row < comp.rows; ++row) {
            JBLOCKARRAY blocks = cinfo.mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], static_cast<JDIMENSION>(row),
                1, FALSE);
            for (int column = 0; column < comp.columns; ++column) {
                comp.coefficients.insert(comp.coefficients.end(), blocks[0][column],
                                         blocks[0][column] + DCTSIZE2);
            }
        }
        file->components.push_back(comp);
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        file->markers.emplace_back(m->marker, Bytes(m->data, m->data + m->data_length));
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    file->pixels.width = static_cast<int>(cinfo.output_width);
    file->pixels.height = static_cast<int>(cinfo.output_height);
    file->pixels.bgr.resize(3 * static_cast<std::size_t>(cinfo.output_width) *
                            cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &file->pixels.bgr[3 * static_cast<std::size_t>(cinfo.output_width) *
                                         cinfo.output_scanline];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// `pixels` encoded whole as `photo` is, with its quantisation tables and sampling: what a tool
// that decodes, marks and writes the photo again at its own quality gives.
bool encode_like(const Bytes& photo, const Picture& pixels, Bytes* out) {
    jpeg_decompress_struct from;
    jpeg_compress_struct to;
    ReaderErrors errors;
    from.err = jpeg_std_error(&errors.manager);
    to.err = &errors.manager;
    errors.manager.error_exit = reader_error;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    bool started = false;
    if (setjmp(errors.escape) != 0) {
        if (started) jpeg_destroy_compress(&to);
        jpeg_destroy_decompress(&from);
        std::free(bytes);
        return false;
    }
    jpeg_create_decompress(&from);
    jpeg_mem_src(&from, photo.data(), static_cast<unsigned long>(photo.size()));
    jpeg_read_header(&from, TRUE);
    jpeg_create_compress(&to);
    started = true;
    jpeg_mem_dest(&to, &bytes, &size);
    jpeg_copy_critical_parameters(&from, &to);
    to.in_color_space = JCS_EXT_BGR;
    to.input_components = 3;
    jpeg_start_compress(&to, TRUE);
    for (int y = 0; y < pixels.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.at(0, y));
        jpeg_write_scanlines(&to, &row, 1);
    }
    jpeg_finish_compress(&to);
    out->assign(bytes, bytes + size);
    jpeg_destroy_compress(&to);
    jpeg_destroy_decompress(&from);
    std::free(bytes);
    return true;
}

Bytes ppm_bytes(const Picture& p) {
    const std::string head =
        "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    Bytes b(head.begin(), head.end());
    for (std::size_t i = 0; i < p.bgr.size(); i += 3) {
        b.insert(b.end(), {p.bgr[i + 2], p.bgr[i + 1], p.bgr[i]});
    }
    return b;
}

// A binary PPM as Pillow writes it (no comments).
bool read_ppm(const Bytes& b, Picture* p) {
    const std::string text(b.begin(), b.end());
    int maxval = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &p->width, &p->height, &maxval, &used) != 3 ||
        maxval != 255) {
        return false;
    }
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    const std::size_t count = 3 * static_cast<std::size_t>(p->width) * p->height;
    if (b.size() < start + count) return false;
    p->bgr.resize(count);
    for (std::size_t i = 0; i < count; i += 3) {
        p->bgr[i] = b[start + i + 2];
        p->bgr[i + 1] = b[start + i + 1];
        p->bgr[i + 2] = b[start + i];
    }
    return true;
}

// The photo as shown: smooth gradients with some fine detail, as a photo has both.
Picture shown_photo(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int detail = ((x * 7) ^ (y * 5)) & 15;
            p.bgr.push_back(static_cast<unsigned char>(40 + x * 2 + detail));
            p.bgr.push_back(static_cast<unsigned char>(200 - y * 2 + detail));
            p.bgr.push_back(static_cast<unsigned char>(90 + (x + y) % 60 + detail));
        }
    }
    return p;
}

// The logo at the bottom-left of a black picture of the photo's shown size.
Picture logo_canvas(const Bytes& logo, int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bgr.assign(3 * static_cast<std::size_t>(width) * height, 0);
    for (int ly = 0; ly < 13 && ly < height; ++ly) {
        for (int lx = 0; lx < 27 && lx < width; ++lx) {
            const unsigned char* from = &logo[54 + static_cast<std::size_t>(ly) * 84 + 3 * lx];
            unsigned char* to = &p.bgr[3 * (static_cast<std::size_t>(height - 1 - ly) * width +
                                            static_cast<std::size_t>(lx))];
            std::copy(from, from + 3, to);
        }
    }
    return p;
}

bool lit(const Picture& canvas, int x, int y) {
    const unsigned char* p = canvas.at(x, y);
    return p[0] != 0 || p[1] != 0 || p[2] != 0;
}

// Photo byte `a` under logo byte `b`: with `table` (256 x 256) its byte, else the exact blend.
unsigned char blended(const unsigned char* table, unsigned char a, unsigned char b) {
    return table != nullptr ? table[b * 256 + a] : blend_channel(a, b);
}

// The photo blended with the canvas exactly (or by `table`).
Picture exact_blend(const Picture& photo, const Picture& canvas,
                    const unsigned char* table = nullptr) {
    Picture p = photo;
    for (std::size_t i = 0; i < p.bgr.size(); ++i) {
        p.bgr[i] = blended(table, p.bgr[i], canvas.bgr[i]);
    }
    return p;
}

struct Error {
    int max = 0;
    double mean = 0;
    long pixels = 0;
};

// The marked picture against the exact blend of the photo with the canvas, over its lit pixels;
// for a grey photo against the blend's luma.
Error blend_error(const Picture& marked, const Picture& photo, const Picture& canvas, bool grey,
                  const unsigned char* table = nullptr) {
    Error e;
    long total = 0;
    for (int y = 0; y < photo.height; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            if (!lit(canvas, x, y)) continue;
            unsigned char exact[3];
            for (int k = 0; k < 3; ++k) {
                exact[k] = blended(table, photo.at(x, y)[k], canvas.at(x, y)[k]);
            }
            if (grey) {
                const double luma = 0.114 * exact[0] + 0.587 * exact[1] + 0.299 * exact[2];
                exact[0] = exact[1] = exact[2] = static_cast<unsigned char>(luma + 0.5);
            }
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(marked.at(x, y)[k] - exact[k]);
                e.max = std::max(e.max, d);
                total += d;
            }
            ++e.pixels;
        }
    }
    e.mean = e.pixels > 0 ? static_cast<double>(total) / (3.0 * static_cast<double>(e.pixels)) : 0;
    return e;
}

// Whether block (column, row) of component `c` holds a lit pixel of the stored canvas.
bool block_lit(const JpegFile& f, int c, int column, int row, const Picture& canvas) {
    const Component& comp = f.components[static_cast<std::size_t>(c)];
    const int across = 8 * f.max_h / comp.h;
    const int down = 8 * f.max_v / comp.v;
    for (int y = row * down; y < (row + 1) * down && y < canvas.height; ++y) {
        for (int x = column * across; x < (column + 1) * across && x < canvas.width; ++x) {
            if (lit(canvas, x, y)) return true;
        }
    }
    return false;
}

// The blocks whose coefficients differ, per component, and whether any unlit one does.
struct BlockChanges {
    long unlit_changed = 0;
    long lit_blocks = 0;
    long changed = 0;
};

BlockChanges compare_blocks(const JpegFile& photo, const JpegFile& marked, const Picture& canvas) {
    BlockChanges changes;
    for (std::size_t c = 0; c < photo.components.size(); ++c) {
        const Component& a = photo.components[c];
        const Component& b = marked.components[c];
        for (int row = 0; row < a.rows; ++row) {
            for (int column = 0; column < a.columns; ++column) {
                const std::size_t at = 64 * (static_cast<std::size_t>(row) * a.columns + column);
                const bool same = std::equal(&a.coefficients[at], &a.coefficients[at] + 64,
                                             &b.coefficients[at]);
                const bool is_lit = block_lit(photo, static_cast<int>(c), column, row, canvas);
                changes.lit_blocks += is_lit;
                changes.changed += !same;
                changes.unlit_changed += !same && !is_lit;
            }
        }
    }
    return changes;
}

// Pixels outside every lit block, and beyond the one-pixel ring that smooth upsampling of a
// replaced chroma block reaches, that differ from the photo's.
long changed_outside(const JpegFile& photo, const JpegFile& marked, const Picture& canvas) {
    const Picture& a = photo.pixels;
    std::vector<char> near(static_cast<std::size_t>(a.width) * a.height, 0);
    for (std::size_t c = 0; c < photo.components.size(); ++c) {
        const Component& comp = photo.components[c];
        const int across = 8 * photo.max_h / comp.h;
        const int down = 8 * photo.max_v / comp.v;
        for (int row = 0; row < comp.rows; ++row) {
            for (int column = 0; column < comp.columns; ++column) {
                if (!block_lit(photo, static_cast<int>(c), column, row, canvas)) continue;
                for (int y = std::max(0, row * down - 1);
                     y < std::min(a.height, (row + 1) * down + 1); ++y) {
                    for (int x = std::max(0, column * across - 1);
                         x < std::min(a.width, (column + 1) * across + 1); ++x) {
                        near[static_cast<std::size_t>(y) * a.width + x] = 1;
                    }
                }
            }
        }
    }
    long changed = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (near[static_cast<std::size_t>(y) * a.width + x]) continue;
            changed += !std::equal(a.at(x, y), a.at(x, y) + 3, marked.pixels.at(x, y));
        }
    }
    return changed;
}

// Writes $OUT (the photo) and $STORED (the logo canvas turned as the photo's raster is stored)
// from $IN and $CANVAS, both as shown; ORIENTATION is written as the EXIF tag, OPTIONS are
// Pillow's save options in Python.
const char kPillowScript[] = R"(import sys
from PIL import Image
src, canvas, out, stored, orientation, grey = sys.argv[1:7]
options = eval('dict(' + sys.argv[7] + ')')
orientation = int(orientation)
# The inverse of the turn that a viewer applies for each orientation.
inverse = {2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM,
           5: Image.TRANSPOSE, 6: Image.ROTATE_90, 7: Image.TRANSVERSE, 8: Image.ROTATE_270}
photo = Image.open(src)
logo = Image.open(canvas)
if orientation in inverse:
    photo = photo.transpose(inverse[orientation])
    logo = logo.transpose(inverse[orientation])
if grey == '1':
    photo = photo.convert('L')
exif = Image.Exif()
exif[0x0112] = orientation
photo.save(out, exif=exif.tobytes(), **options)
logo.save(stored)
)";

const char kShowScript[] = R"(import sys
from PIL import Image, ImageOps
ImageOps.exif_transpose(Image.open(sys.argv[1])).convert('RGB').save(sys.argv[2])
)";

// One photo as a writer makes it. `command` writes photo.jpg from shown.ppm in the folder;
// `pillow` says it is Pillow's options (then the orientation is written as EXIF and the canvas
// turned with the photo), otherwise an sh command of the orientation 1.
struct Case {
    const char* name;
    const char* probe;
    bool pillow;
    const char* command;
    int orientation;
    int width;   // as shown
    int height;
    bool grey;
    bool extra_markers;  // XMP and IPTC markers put in after SOI
    bool spans;          // the logo's lit spans given
};

const char kPil[] = "/usr/bin/python3 -c 'import PIL'";
const char kCjpeg[] = "command -v cjpeg && command -v wrjpgcom";
const char kMagick[] = "command -v convert";

const Case kCases[] = {
    {"pillow_420_o1", kPil, true, "quality=85, subsampling=2, comment=b'kept'", 1, 61, 45, false,
     true, true},
    {"pillow_422_o2", kPil, true, "quality=90, subsampling=1", 2, 61, 45, false, false, false},
    {"pillow_444_progressive_o3", kPil, true,
     "quality=80, subsampling=0, progressive=True, icc_profile=bytes(range(256)) * 300", 3, 50,
     37, false, false, true},
    {"pillow_grey_o4", kPil, true, "quality=88", 4, 43, 30, true, false, true},
    {"pillow_420_progressive_o5", kPil, true,
     "quality=75, subsampling=2, progressive=True, comment=b'x' * 1000", 5, 61, 45, false, true,
     true},
    {"pillow_420_o6", kPil, true, "quality=92, subsampling=2, optimize=True", 6, 70, 41, false,
     false, true},
    {"pillow_422_o7", kPil, true, "quality=85, subsampling=1, icc_profile=b'profile' * 20", 7, 45,
     61, false, false, false},
    {"pillow_420_progressive_o8", kPil, true, "quality=95, subsampling=2, progressive=True", 8,
     53, 35, false, false, true},
    // A logo wider than the photo; one larger than the photo, which is smaller than one MCU.
    {"pillow_420_narrow", kPil, true, "quality=85, subsampling=2", 6, 20, 30, false, false, true},
    {"pillow_420_tiny", kPil, true, "quality=85, subsampling=2", 7, 7, 5, false, false, false},
    {"cjpeg_420_restarts", kCjpeg, false,
     "cjpeg -quality 85 -sample 2x2 -restart 1 shown.ppm | wrjpgcom -comment 'a comment' > "
     "photo.jpg",
     1, 61, 45, false, true, true},
    {"cjpeg_422_progressive_restarts", kCjpeg, false,
     "cjpeg -quality 90 -sample 2x1 -progressive -restart 3B -outfile photo.jpg shown.ppm", 1, 77,
     50, false, false, true},
    {"cjpeg_grey_arithmetic", kCjpeg, false,
     "cjpeg -quality 80 -grayscale -arithmetic -outfile photo.jpg shown.ppm", 1, 39, 27, true,
     false, true},
    {"cjpeg_411", kCjpeg, false, "cjpeg -quality 85 -sample 4x1 -outfile photo.jpg shown.ppm", 1,
     61, 45, false, false, true},
    {"cjpeg_444_optimized", kCjpeg, false,
     "cjpeg -quality 95 -sample 1x1 -optimize -outfile photo.jpg shown.ppm", 1, 33, 29, false,
     false, false},
    {"magick_422_restarts", kMagick, false,
     "convert shown.ppm -quality 85 -sampling-factor 4:2:2 -define jpeg:restart-interval=2 "
     "-comment 'from convert' photo.jpg",
     1, 61, 45, false, false, true},
    {"magick_440_progressive", kMagick, false,
     "convert shown.ppm -quality 80 -sampling-factor 1x2 -interlace JPEG photo.jpg", 1, 57, 43,
     false, true, true},
};

class MarkJpeg : public FolderTest {
protected:
    MarkJpeg() : FolderTest("tavlok-mark-jpeg-") {}

    int sh(const std::string& command) const {
        return std::system(("cd '" + folder_ + "' && { " + command + " ; } >/dev/null 2>&1").c_str());
    }

    // Marks `name` with the logo; the status, and the result in *out.
    MarkStatus mark(const std::string& name, const Bytes& logo, bool spans, Bytes* out,
                    MarkReport* report) const {
        const Spans s = lit_spans(logo, 27, 13, 3);
        const MarkLogo l{logo.data(), 27, 13, 3, spans ? s.start.data() : nullptr,
                         spans ? s.end.data() : nullptr, 13};
        const int fd = open(path(name).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << name;
        unsigned char* bytes = nullptr;
        std::size_t size = 0;
        const MarkStatus status =
            mark_jpeg_in_memory(fd, bottom_left(l), 0, &bytes, &size, report);
        close(fd);
        out->assign(bytes, bytes + size);
        std::free(bytes);
        return status;
    }
};

TEST_F(MarkJpeg, OnlyTheLogosBlocksChangeAndTheyHoldTheBlend) {
    put("make.py", Bytes(kPillowScript, kPillowScript + sizeof kPillowScript - 1));
    put("show.py", Bytes(kShowScript, kShowScript + sizeof kShowScript - 1));
    const Bytes logo = logo_file(false);
    const Bytes black = logo_file(true);
    int done = 0;
    Error worst;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (sh(c.probe) != 0) {
            std::printf("skipped %s: its writer is not installed here\n", c.name);
            continue;
        }
        const Picture shown = shown_photo(c.width, c.height);
        const Picture canvas = logo_canvas(logo, c.width, c.height);
        put("shown.ppm", ppm_bytes(shown));
        put("canvas.ppm", ppm_bytes(canvas));
        std::remove(path("photo.jpg").c_str());
        if (c.pillow) {
            ASSERT_EQ(sh(std::string("/usr/bin/python3 make.py shown.ppm canvas.ppm photo.jpg "
                                     "stored.ppm ") +
                         std::to_string(c.orientation) + (c.grey ? " 1 " : " 0 ") + "\"" +
                         c.command + "\""),
                      0);
        } else {
            ASSERT_EQ(sh(c.command), 0);
            put("stored.ppm", ppm_bytes(canvas));
        }
        if (c.extra_markers) {
            Bytes photo = get("photo.jpg");
            const Bytes xmp =
                jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                       "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
            const Bytes iptc =
                jpeg_segment(0xED, std::string("Photoshop 3.0\0008BIM\004\004\0\0\0\0\0\006"
                                               "\034\002\031\0\001k", 32));
            photo.insert(photo.begin() + 2, iptc.begin(), iptc.end());
            photo.insert(photo.begin() + 2, xmp.begin(), xmp.end());
            put("photo.jpg", photo);
        }
        Picture stored_canvas;
        ASSERT_TRUE(read_ppm(get("stored.ppm"), &stored_canvas));

        Bytes marked;
        MarkReport report;
        ASSERT_EQ(mark("photo.jpg", logo, c.spans, &marked, &report), kMarked);
        EXPECT_EQ(report.orientation, c.orientation);
        put("marked.jpg", marked);
        JpegFile before;
        JpegFile after;
        ASSERT_TRUE(read_jpeg(get("photo.jpg"), &before));
        ASSERT_TRUE(read_jpeg(marked, &after));
        ASSERT_EQ(before.components.size(), after.components.size());
        for (std::size_t k = 0; k < before.components.size(); ++k) {
            EXPECT_EQ(before.components[k].h, after.components[k].h);
            EXPECT_EQ(before.components[k].v, after.components[k].v);
            ASSERT_EQ(before.components[k].coefficients.size(),
                      after.components[k].coefficients.size());
        }
        // Untouched blocks keep their coefficients; the lit ones are those replaced.
        const BlockChanges changes = compare_blocks(before, after, stored_canvas);
        EXPECT_EQ(changes.unlit_changed, 0);
        EXPECT_GT(changes.changed, 0);
        EXPECT_EQ(report.replaced_blocks, changes.lit_blocks);
        // Markers byte for byte, the kind of scans and the restart interval.
        EXPECT_EQ(after.markers, before.markers);
        EXPECT_EQ(after.progressive, before.progressive);
        EXPECT_EQ(after.arithmetic, before.arithmetic);
        EXPECT_EQ(after.restart_interval, before.restart_interval);
        // The decoded pixels: the blend under the logo, the photo's own away from it.
        const Error stored = blend_error(after.pixels, before.pixels, stored_canvas, c.grey);
        Bytes whole;
        JpegFile again;
        ASSERT_TRUE(encode_like(get("photo.jpg"), exact_blend(before.pixels, stored_canvas), &whole));
        ASSERT_TRUE(read_jpeg(whole, &again));
        const Error reference = blend_error(again.pixels, before.pixels, stored_canvas, c.grey);
        EXPECT_LE(stored.max, reference.max + kMaxErrorOver);
        EXPECT_LE(stored.mean, reference.mean + kMeanErrorOver);
        EXPECT_GT(stored.pixels, 0);
        EXPECT_EQ(changed_outside(before, after, stored_canvas), 0);
        std::printf("%-32s error against the exact blend over %ld pixels: max %d, mean %.2f; "
                    "encoded whole: max %d, mean %.2f\n",
                    c.name, stored.pixels, stored.max, stored.mean, reference.max,
                    reference.mean);
        worst.max = std::max(worst.max, stored.max - reference.max);
        worst.mean = std::max(worst.mean, stored.mean - reference.mean);
        // As shown by a viewer that turns the picture by its tag: the logo at the bottom-left.
        if (c.pillow) {
            ASSERT_EQ(sh("/usr/bin/python3 show.py photo.jpg shown_photo.ppm && "
                         "/usr/bin/python3 show.py marked.jpg shown_marked.ppm"),
                      0);
            Picture shown_before;
            Picture shown_after;
            ASSERT_TRUE(read_ppm(get("shown_photo.ppm"), &shown_before));
            ASSERT_TRUE(read_ppm(get("shown_marked.ppm"), &shown_after));
            const Error seen = blend_error(shown_after, shown_before, canvas, c.grey);
            EXPECT_EQ(seen.max, stored.max);
            EXPECT_EQ(seen.pixels, stored.pixels);
        }
        // A black logo: every coefficient as it was.
        Bytes unmarked;
        ASSERT_EQ(mark("photo.jpg", black, c.spans, &unmarked, &report), kMarked);
        EXPECT_EQ(report.replaced_blocks, 0);
        JpegFile same;
        ASSERT_TRUE(read_jpeg(unmarked, &same));
        for (std::size_t k = 0; k < before.components.size(); ++k) {
            EXPECT_EQ(same.components[k].coefficients, before.components[k].coefficients);
        }
        EXPECT_EQ(same.markers, before.markers);
        ++done;
    }
    std::printf("most above the whole encoding in any case: max %d, mean %.2f\n", worst.max,
                worst.mean);
    if (done == 0) GTEST_SKIP() << "none of Pillow, cjpeg and convert is installed here";
}

// What is refused, and how: files cut short, damaged or of another kind, a limit of memory, an
// output that fills; and the result written to a descriptor is the one made in memory.
TEST_F(MarkJpeg, RefusalsAndTheOutputDescriptor) {
    if (sh(kMagick) != 0) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("shown.ppm", ppm_bytes(shown_photo(61, 45)));
    ASSERT_EQ(sh("convert shown.ppm -quality 85 photo.jpg && convert shown.ppm -colorspace CMYK "
                 "cmyk.jpg && convert shown.ppm -interlace JPEG progressive.jpg"),
              0);
    const Bytes photo = get("photo.jpg");
    put("cut.jpg", Bytes(photo.begin(), photo.begin() + static_cast<long>(photo.size() * 3 / 5)));
    Bytes marker_in_data = photo;
    const std::size_t middle = photo.size() * 3 / 5;
    marker_in_data[middle] = 0xFF;
    marker_in_data[middle + 1] = 0xD5;
    put("damaged.jpg", marker_in_data);
    const Bytes progressive = get("progressive.jpg");
    put("progressive_cut.jpg",
        Bytes(progressive.begin(), progressive.begin() + static_cast<long>(progressive.size() / 2)));
    put("not_a_jpeg.jpg", ppm_bytes(shown_photo(8, 8)));
    // Headers longer than the first look of mark_jpeg_takes: three comments of 60000 bytes.
    for (const char* name : {"photo", "cmyk"}) {
        const Bytes plain = get(std::string(name) + ".jpg");
        Bytes long_header(plain.begin(), plain.begin() + 2);
        for (int i = 0; i < 3; ++i) {
            const Bytes comment = jpeg_segment(0xFE, std::string(60000, 'c'));
            long_header.insert(long_header.end(), comment.begin(), comment.end());
        }
        long_header.insert(long_header.end(), plain.begin() + 2, plain.end());
        put(std::string("long_") + name + ".jpg", long_header);
    }
    const Bytes long_header = get("long_photo.jpg");
    put("header_cut.jpg", Bytes(long_header.begin(), long_header.begin() + 150000));
    const Bytes logo = logo_file(false);
    const MarkLogo l{logo.data(), 27, 13, 3, nullptr, nullptr, 0};
    // What mark_jpeg gives, and what mark_jpeg_takes says from the header alone: the same
    // verdict wherever the header decides it.
    const struct {
        const char* file;
        std::int64_t max_bytes;
        MarkStatus status;
        MarkStatus takes;
    } cases[] = {
        {"cut.jpg", 0, kMarkCutShort, kMarked},
        {"progressive_cut.jpg", 0, kMarkCutShort, kMarked},
        {"damaged.jpg", 0, kMarkDamaged, kMarked},
        {"cmyk.jpg", 0, kMarkNotSupported, kMarkNotSupported},
        {"not_a_jpeg.jpg", 0, kMarkNotSupported, kMarkNotSupported},
        {"photo.jpg", 2000, kMarkTooLarge, kMarked},
        {"photo.jpg", 0, kMarked, kMarked},
        {"long_photo.jpg", 0, kMarked, kMarked},
        {"long_cmyk.jpg", 0, kMarkNotSupported, kMarkNotSupported},
        {"header_cut.jpg", 0, kMarkCutShort, kMarkCutShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int fd = open(path(c.file).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(mark_jpeg_takes(fd), c.takes);
        unsigned char* bytes = nullptr;
        std::size_t size = 0;
        MarkReport report;
        EXPECT_EQ(mark_jpeg_in_memory(fd, bottom_left(l), c.max_bytes, &bytes, &size, &report),
                  c.status);
        close(fd);
        EXPECT_EQ(bytes == nullptr, c.status != kMarked);
        std::free(bytes);
    }
    // To a descriptor: the same bytes as in memory; to a full device, the write's error.
    Bytes in_memory;
    MarkReport report;
    ASSERT_EQ(mark("photo.jpg", logo, false, &in_memory, &report), kMarked);
    const int in = open(path("photo.jpg").c_str(), O_RDONLY);
    const int out = open(path("marked.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(mark_jpeg(in, bottom_left(l), 0, out, &report), kMarked);
    close(out);
    EXPECT_EQ(get("marked.jpg"), in_memory);
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) {
        close(in);
        GTEST_SKIP() << "no /dev/full here to fill";
    }
    EXPECT_EQ(mark_jpeg(in, bottom_left(l), 0, full, &report), kMarkWriteFailed);
    EXPECT_EQ(report.write_error, ENOSPC);
    close(full);
    close(in);
}

// Every position and margin at every orientation and sampling, at full opacity and below: the
// blocks that no lit pixel of the logo falls in, where the logo lands on the picture as displayed,
// keep their coefficients; the others hold the layout's blend within the stated error; the
// layout is asked once, for the size as displayed. A layout that cannot lay the logo gives no
// result.
TEST_F(MarkJpeg, EveryPositionMarginAndOrientation) {
    if (sh(kPil) != 0) GTEST_SKIP() << "Pillow is not installed here";
    put("make.py", Bytes(kPillowScript, kPillowScript + sizeof kPillowScript - 1));
    const Bytes logo = logo_file(false);
    const Spans s = lit_spans(logo, 27, 13, 3);
    const MarkLogo l{logo.data(), 27, 13, 3, s.start.data(), s.end.data(), 13};
    const std::vector<unsigned char> below = below_full_blend();
    const int width = 45;  // as shown
    const int height = 29;
    const Picture shown = shown_photo(width, height);
    put("shown.ppm", ppm_bytes(shown));
    long touched = 0;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // 4:4:4, 4:2:2 and 4:2:0 in turn.
        const std::string options = "quality=90, subsampling=" + std::to_string(orientation % 3);
        ASSERT_EQ(sh("/usr/bin/python3 make.py shown.ppm shown.ppm photo.jpg stored.ppm " +
                     std::to_string(orientation) + " 0 \"" + options + "\""),
                  0);
        const Bytes photo = get("photo.jpg");
        JpegFile before;
        ASSERT_TRUE(read_jpeg(photo, &before));
        const int stored_width = before.pixels.width;
        const int stored_height = before.pixels.height;
        for (const KnobCase& c : knob_cases()) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " " + knob_case_name(c));
            const unsigned char* table = knob_blend(c, below);
            const KnobLayout layout{l, c.corner, c.margin, table, false, 0, 0, 0};
            const int fd = open(path("photo.jpg").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            unsigned char* bytes = nullptr;
            std::size_t size = 0;
            MarkReport report;
            const MarkStatus status =
                mark_jpeg_in_memory(fd, layout_of(layout), 0, &bytes, &size, &report);
            close(fd);
            const Bytes marked(bytes, bytes + size);
            std::free(bytes);
            ASSERT_EQ(status, kMarked);
            EXPECT_EQ(layout.lays, 1);
            EXPECT_EQ(layout.width, width);
            EXPECT_EQ(layout.height, height);
            // The logo where the test expects it, over the stored raster.
            Picture canvas;
            canvas.width = stored_width;
            canvas.height = stored_height;
            canvas.bgr.assign(3 * static_cast<std::size_t>(stored_width) * stored_height, 0);
            for (int y = 0; y < stored_height; ++y) {
                for (int x = 0; x < stored_width; ++x) {
                    std::int64_t dx = 0, dy = 0;
                    shown_of_stored(orientation, stored_width, stored_height, x, y, &dx, &dy);
                    const unsigned char* over =
                        expected_over(l, c.corner, c.margin, width, height, dx, dy);
                    if (over != nullptr) {
                        std::copy(over, over + 3, &canvas.bgr[3 * (static_cast<std::size_t>(y) *
                                                                       stored_width + x)]);
                    }
                }
            }
            JpegFile after;
            ASSERT_TRUE(read_jpeg(marked, &after));
            const BlockChanges changes = compare_blocks(before, after, canvas);
            EXPECT_EQ(changes.unlit_changed, 0);
            EXPECT_EQ(report.replaced_blocks, changes.lit_blocks);
            EXPECT_EQ(changed_outside(before, after, canvas), 0);
            const Error error = blend_error(after.pixels, before.pixels, canvas, false, table);
            if (error.pixels == 0) {  // the margin pushes the logo off the picture
                EXPECT_EQ(changes.changed, 0);
                continue;
            }
            ++touched;
            Bytes whole;
            JpegFile again;
            ASSERT_TRUE(encode_like(photo, exact_blend(before.pixels, canvas, table), &whole));
            ASSERT_TRUE(read_jpeg(whole, &again));
            const Error reference = blend_error(again.pixels, before.pixels, canvas, false, table);
            EXPECT_LE(error.max, reference.max + kMaxErrorOver);
            EXPECT_LE(error.mean, reference.mean + kMeanErrorOver);
        }
    }
    EXPECT_EQ(touched, 8 * static_cast<long>(knob_cases().size()));

    const KnobLayout failing{l, kCornerTop, LogoMargin{0, false}, nullptr, true, 0, 0, 0};
    const int fd = open(path("photo.jpg").c_str(), O_RDONLY);
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    MarkReport report;
    EXPECT_EQ(mark_jpeg_in_memory(fd, layout_of(failing), 0, &bytes, &size, &report),
              kMarkNoMemory);
    close(fd);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(failing.lays, 1);
}

}  // namespace
