// JPEG photos marked in the coefficient domain (see mark_jpeg.h). Two reads of the file: the
// first decodes the photo's pixels as --convert does, as far down as the replaced blocks reach,
// keeping those that the replaced blocks cover; the second reads its coefficients, replaces those
// blocks from the blended pixels and writes the result.
#include "picture/mark_jpeg.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "picture/jpeg_shared.h"
#include "picture/logo_placement.h"

namespace {

const int kMaxComponents = 3;

// The stored raster and how it is shown: rows top-down as libjpeg decodes them.
struct Raster {
    std::int64_t width;
    std::int64_t height;
    int orientation;
    std::int64_t shown_width;
    std::int64_t shown_height;
    int components;
    std::int64_t pixels_x[kMaxComponents];  // pixels a sample of the component spans
    std::int64_t pixels_y[kMaxComponents];
};

// The blocks of one component that the logo's window spans in the raster, and which of them a
// lit logo pixel falls in.
struct Touched {
    std::int64_t first_column;
    std::int64_t first_row;
    std::int64_t columns;
    std::int64_t rows;
    unsigned char* marks;  // columns * rows, row by row; std::free it
};

// Where the result goes: a descriptor, written a chunk at a time, or a buffer that grows.
struct Output {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer to it is one to this
    int fd;                        // -1: in memory
    unsigned char* bytes;          // the chunk, or the whole result in memory; std::free it
    std::size_t capacity;
    std::size_t used;              // in memory, once the result is finished
    int write_error;               // errno of a failed write
};

const std::size_t kChunkBytes = std::size_t{1} << 16;

void start_output(j_compress_ptr cinfo) {
    auto* out = reinterpret_cast<Output*>(cinfo->dest);
    out->manager.next_output_byte = out->bytes;
    out->manager.free_in_buffer = out->capacity;
}

boolean flush_output(j_compress_ptr cinfo) {
    auto* out = reinterpret_cast<Output*>(cinfo->dest);
    if (out->fd >= 0) {
        if (!write_all(out->fd, out->bytes, out->capacity, &out->write_error)) {
            ERREXIT(cinfo, JERR_FILE_WRITE);
        }
        start_output(cinfo);
        return TRUE;
    }
    // libjpeg calls this with the whole buffer full.
    auto* grown = static_cast<unsigned char*>(std::realloc(out->bytes, 2 * out->capacity));
    if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    out->bytes = grown;
    out->manager.next_output_byte = grown + out->capacity;
    out->manager.free_in_buffer = out->capacity;
    out->capacity *= 2;
    return TRUE;
}

void finish_output(j_compress_ptr cinfo) {
    auto* out = reinterpret_cast<Output*>(cinfo->dest);
    const std::size_t filled = out->capacity - out->manager.free_in_buffer;
    if (out->fd < 0) {
        out->used = filled;
    } else if (!write_all(out->fd, out->bytes, filled, &out->write_error)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

// Everything one marking holds; what the functions with libjpeg's setjmp allocate is here, so
// that the caller releases it whichever way they end.
struct MarkJob {
    const unsigned char* file;
    std::int64_t file_size;
    const LogoLayout* layout;
    std::int64_t max_bytes;
    Output* output;
    MarkReport* report;
    Raster raster;
    Placement placement;  // the logo laid on the picture, once its size is read
    Touched touched[kMaxComponents];
    // The decoded pixels of the replaced blocks: stored columns [x0, x1) of rows [y0, y1), B, G,
    // R; after blend_region, the blend.
    std::int64_t x0;
    std::int64_t y0;
    std::int64_t x1;
    std::int64_t y1;
    unsigned char* pixels;  // std::free it
    unsigned char* row;     // one decoded row; std::free it
    double basis[8][8];     // the DCT's: basis[u][x] = c(u) / 2 * cos((2x + 1) u pi / 16)
    bool writing;           // an error from here on is one of the result
    bool header_only;       // read_pixels says whether the header is taken, and reads no more
    JOCTET* profile;        // the ICC profile of the APP2 chunks, in order; std::free it
    unsigned int profile_size;
};

MarkStatus mark_status(DecodeStatus status) {
    switch (status) {
        case kDecoded: return kMarked;
        case kDecodeCutShort: return kMarkCutShort;
        case kDecodeDamaged: return kMarkDamaged;
        case kDecodeNoMemory: return kMarkNoMemory;
        default: return kMarkNotSupported;
    }
}

// Sets up the raster's geometry from the header; false when its sampling is not one whose
// samples span whole pixels (libjpeg decodes no other).
bool describe_raster(const jpeg_decompress_struct* cinfo, int orientation, Raster* r) {
    r->width = cinfo->image_width;
    r->height = cinfo->image_height;
    r->orientation = orientation;
    const bool turned = orientation >= 5;
    r->shown_width = turned ? r->height : r->width;
    r->shown_height = turned ? r->width : r->height;
    r->components = cinfo->num_components;
    for (int c = 0; c < r->components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        if (cinfo->max_h_samp_factor % comp.h_samp_factor != 0 ||
            cinfo->max_v_samp_factor % comp.v_samp_factor != 0) {
            return false;
        }
        r->pixels_x[c] = cinfo->max_h_samp_factor / comp.h_samp_factor;
        r->pixels_y[c] = cinfo->max_v_samp_factor / comp.v_samp_factor;
    }
    return true;
}

// The orientation of the photo whose header `cinfo` read, with its raster's geometry, when it is
// one of the kind taken here; 0 when not.
int taken_orientation(const jpeg_decompress_struct* cinfo, Raster* r) {
    const int orientation = plain_jpeg(cinfo) ? exif_orientation(cinfo->marker_list) : 0;
    return orientation != 0 && describe_raster(cinfo, orientation, r) ? orientation : 0;
}

// The bytes of the coefficients of the whole photo, as libjpeg keeps them (2 bytes a sample, in
// whole MCUs).
std::int64_t coefficient_bytes(const jpeg_decompress_struct* cinfo) {
    std::int64_t bytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const std::int64_t h = comp.h_samp_factor;
        const std::int64_t v = comp.v_samp_factor;
        const std::int64_t columns = (std::int64_t{comp.width_in_blocks} + h - 1) / h * h;
        const std::int64_t rows = (std::int64_t{comp.height_in_blocks} + v - 1) / v * v;
        bytes += columns * rows * std::int64_t{sizeof(JBLOCK)};
    }
    return bytes;
}

// Marks, in each component, the blocks that a lit pixel of the logo's window falls in. False
// when there is no memory for the marks.
bool mark_touched(MarkJob* job) {
    const Raster& r = job->raster;
    const Placement& at = job->placement;
    const LogoSpot& spot = at.laid.spot;
    if (at.x0 >= at.x1 || at.y0 >= at.y1) return true;
    for (int c = 0; c < r.components; ++c) {
        Touched& t = job->touched[c];
        const std::int64_t block_x = 8 * r.pixels_x[c];
        const std::int64_t block_y = 8 * r.pixels_y[c];
        t.first_column = at.x0 / block_x;
        t.first_row = at.y0 / block_y;
        t.columns = (at.x1 - 1) / block_x - t.first_column + 1;
        t.rows = (at.y1 - 1) / block_y - t.first_row + 1;
        t.marks = static_cast<unsigned char*>(
            std::calloc(static_cast<std::size_t>(t.columns * t.rows), 1));
        if (t.marks == nullptr) return false;
    }
    for (std::int64_t j = 0; j < spot.rows; ++j) {
        for (std::int64_t i = 0; i < spot.columns; ++i) {
            if (window_pixel(at.laid, i, j) == nullptr) continue;
            std::int64_t x = 0, y = 0;
            stored_from_shown(r.orientation, r.width, r.height, spot.x + i,
                              r.shown_height - 1 - spot.y - j, &x, &y);
            for (int c = 0; c < r.components; ++c) {
                Touched& t = job->touched[c];
                const std::int64_t column = x / (8 * r.pixels_x[c]) - t.first_column;
                const std::int64_t row = y / (8 * r.pixels_y[c]) - t.first_row;
                t.marks[row * t.columns + column] = 1;
            }
        }
    }
    return true;
}

// The pixels that the marked blocks cover, within the picture: job's x0, y0, x1, y1 (empty when
// none is marked), and the count of marked blocks.
void find_region(MarkJob* job) {
    const Raster& r = job->raster;
    job->x0 = r.width;
    job->y0 = r.height;
    job->x1 = 0;
    job->y1 = 0;
    job->report->replaced_blocks = 0;
    for (int c = 0; c < r.components; ++c) {
        const Touched& t = job->touched[c];
        if (t.marks == nullptr) continue;
        const std::int64_t block_x = 8 * r.pixels_x[c];
        const std::int64_t block_y = 8 * r.pixels_y[c];
        for (std::int64_t row = 0; row < t.rows; ++row) {
            for (std::int64_t column = 0; column < t.columns; ++column) {
                if (t.marks[row * t.columns + column] == 0) continue;
                ++job->report->replaced_blocks;
                const std::int64_t x = (t.first_column + column) * block_x;
                const std::int64_t y = (t.first_row + row) * block_y;
                job->x0 = std::min(job->x0, x);
                job->y0 = std::min(job->y0, y);
                job->x1 = std::max(job->x1, std::min(x + block_x, r.width));
                job->y1 = std::max(job->y1, std::min(y + block_y, r.height));
            }
        }
    }
    if (job->report->replaced_blocks == 0) job->x0 = job->y0 = 0;
}

// The first read: the header, the orientation, the blocks to replace, and the photo's decoded
// pixels under them. The only function of this read with libjpeg's setjmp: it holds no object
// with a destructor, and everything it allocates is in `job` or in libjpeg's own pools.
MarkStatus read_pixels(MarkJob* job) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = use_jpeg_errors(&errors);
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return mark_status(jpeg_failure(&errors));
    }
    read_photo_header(&cinfo, &errors, job->file, job->file_size);
    const int orientation = taken_orientation(&cinfo, &job->raster);
    job->report->orientation = orientation;
    job->report->progressive = cinfo.progressive_mode != 0;
    if (orientation == 0 || job->header_only) {
        jpeg_destroy_decompress(&cinfo);
        return orientation == 0 ? kMarkNotSupported : kMarked;
    }
    job->report->width = static_cast<std::int32_t>(job->raster.shown_width);
    job->report->height = static_cast<std::int32_t>(job->raster.shown_height);
    if (jpeg_read_icc_profile(&cinfo, &job->profile, &job->profile_size) == FALSE) {
        job->profile = nullptr;
        job->profile_size = 0;
    }
    if (!lay_logo(*job->layout, job->raster.width, job->raster.height, orientation,
                  PhotoProfile{job->profile, job->profile_size}, &job->placement) ||
        !mark_touched(job)) {
        jpeg_destroy_decompress(&cinfo);
        return kMarkNoMemory;
    }
    find_region(job);
    const std::int64_t region_bytes = 3 * (job->x1 - job->x0) * (job->y1 - job->y0);
    if (job->max_bytes > 0 &&
        coefficient_bytes(&cinfo) + region_bytes + 3 * job->raster.width > job->max_bytes) {
        jpeg_destroy_decompress(&cinfo);
        return kMarkTooLarge;
    }
    if (job->report->replaced_blocks == 0) {
        jpeg_destroy_decompress(&cinfo);
        return kMarked;
    }
    job->pixels = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(region_bytes)));
    job->row = static_cast<unsigned char*>(
        std::malloc(static_cast<std::size_t>(3 * job->raster.width)));
    if (job->pixels == nullptr || job->row == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return kMarkNoMemory;
    }
    use_photo_decoding(&cinfo);
    jpeg_start_decompress(&cinfo);
    const std::size_t region_row = static_cast<std::size_t>(3 * (job->x1 - job->x0));
    while (cinfo.output_scanline < job->y1) {
        const std::int64_t y = cinfo.output_scanline;
        JSAMPROW target = job->row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
        if (y < job->y0) continue;
        std::memcpy(job->pixels + static_cast<std::size_t>(y - job->y0) * region_row,
                    job->row + 3 * job->x0, region_row);
    }
    const bool whole = cinfo.output_scanline >= job->y1;
    // The rest of the file is read by the second read, which finds any damage there.
    jpeg_destroy_decompress(&cinfo);
    return whole ? kMarked : kMarkDamaged;
}

// The decoded pixels of the region blended with the logo where it lies over them.
void blend_region(MarkJob* job) {
    const Placement& at = job->placement;
    const unsigned char* blend = at.laid.blend;
    unsigned char* pixel = job->pixels;
    for (std::int64_t y = job->y0; y < job->y1; ++y) {
        for (std::int64_t x = job->x0; x < job->x1; ++x, pixel += 3) {
            const unsigned char* over = logo_pixel(at, x, y);
            if (over == nullptr) continue;
            for (int k = 0; k < 3; ++k) pixel[k] = blend[over[k] * 256 + pixel[k]];
        }
    }
}

// Component c (Y, Cb, Cr) of a B, G, R pixel, as libjpeg's colour conversion defines it, before
// rounding.
double colour_component(const unsigned char* bgr, int c) {
    const double b = bgr[0];
    const double g = bgr[1];
    const double r = bgr[2];
    switch (c) {
        case 1: return -0.168735892 * r - 0.331264108 * g + 0.5 * b + 128.0;
        case 2: return 0.5 * r - 0.418687589 * g - 0.081312411 * b + 128.0;
        default: return 0.299 * r + 0.587 * g + 0.114 * b;
    }
}

void fill_basis(MarkJob* job) {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u) {
        const double scale = u == 0 ? 0.5 / std::sqrt(2.0) : 0.5;
        for (int x = 0; x < 8; ++x) job->basis[u][x] = scale * std::cos((2 * x + 1) * u * pi / 16);
    }
}

// Block (column, row) of component c from the blended pixels, quantised with `table`.
void encode_block(const MarkJob* job, int c, std::int64_t column, std::int64_t row,
                  const JQUANT_TBL* table, JCOEF* block) {
    const Raster& r = job->raster;
    const std::int64_t across = r.pixels_x[c];
    const std::int64_t down = r.pixels_y[c];
    const std::int64_t region_row = 3 * (job->x1 - job->x0);
    double samples[8][8];
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            double sum = 0;
            for (std::int64_t py = 0; py < down; ++py) {
                const std::int64_t y = std::min((row * 8 + j) * down + py, r.height - 1);
                for (std::int64_t px = 0; px < across; ++px) {
                    const std::int64_t x = std::min((column * 8 + i) * across + px, r.width - 1);
                    const unsigned char* bgr =
                        job->pixels + (y - job->y0) * region_row + 3 * (x - job->x0);
                    sum += colour_component(bgr, c);
                }
            }
            samples[j][i] = sum / static_cast<double>(across * down) - 128.0;
        }
    }
    // The two-dimensional DCT as rows of column sums, then each coefficient divided by its step
    // and rounded to the nearest. A step of 0 (a table that libjpeg reads but the format does not
    // allow) gives 0: decoded, it counts for nothing whatever it holds, and libjpeg writes no
    // coefficient beyond what the precision allows.
    double half[8][8];  // half[v][i] = sum over j of basis[v][j] * samples[j][i]
    for (int v = 0; v < 8; ++v) {
        for (int i = 0; i < 8; ++i) {
            double sum = 0;
            for (int j = 0; j < 8; ++j) sum += job->basis[v][j] * samples[j][i];
            half[v][i] = sum;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int i = 0; i < 8; ++i) sum += job->basis[u][i] * half[v][i];
            const UINT16 step = table->quantval[v * 8 + u];
            const long q = step == 0 ? 0 : std::lround(sum / step);
            block[v * 8 + u] = static_cast<JCOEF>(std::max(-32767L, std::min(32767L, q)));
        }
    }
}

// Replaces the marked blocks of every component in the coefficients read.
void replace_blocks(MarkJob* job, jpeg_decompress_struct* cinfo, jvirt_barray_ptr* arrays) {
    if (job->report->replaced_blocks == 0) return;
    fill_basis(job);
    for (int c = 0; c < job->raster.components; ++c) {
        const Touched& t = job->touched[c];
        const JQUANT_TBL* table = cinfo->comp_info[c].quant_table;
        if (table == nullptr) ERREXIT1(cinfo, JERR_NO_QUANT_TABLE, c);
        for (std::int64_t row = 0; row < t.rows; ++row) {
            JBLOCKARRAY blocks = nullptr;
            for (std::int64_t column = 0; column < t.columns; ++column) {
                if (t.marks[row * t.columns + column] == 0) continue;
                if (blocks == nullptr) {
                    blocks = cinfo->mem->access_virt_barray(
                        reinterpret_cast<j_common_ptr>(cinfo), arrays[c],
                        static_cast<JDIMENSION>(t.first_row + row), 1, TRUE);
                }
                encode_block(job, c, t.first_column + column, t.first_row + row, table,
                             blocks[0][t.first_column + column]);
            }
        }
    }
}

bool same_steps(const JQUANT_TBL* a, const JQUANT_TBL* b) {
    return std::memcmp(a->quantval, b->quantval, sizeof a->quantval) == 0;
}

// libjpeg writes each component's quantisation table from its slot, and refuses a photo that
// defined a slot again after a scan had used it. Puts the table each component was coded with
// in the slot it names when no other component's table disagrees there, else in a slot of its
// own (there are four, for at most three components).
void own_slots(jpeg_decompress_struct* photo) {
    for (int c = 0; c < photo->num_components; ++c) {
        jpeg_component_info* comp = &photo->comp_info[c];
        const JQUANT_TBL* coded = comp->quant_table;
        const JQUANT_TBL* slot = photo->quant_tbl_ptrs[comp->quant_tbl_no];
        if (coded == nullptr || (slot != nullptr && same_steps(coded, slot))) continue;
        int chosen = -1;
        for (int n = 0; n < NUM_QUANT_TBLS && chosen < 0; ++n) {
            bool free = true;
            for (int k = 0; k < photo->num_components; ++k) {
                const jpeg_component_info& other = photo->comp_info[k];
                free = free && (k == c || other.quant_tbl_no != n ||
                                (other.quant_table != nullptr &&
                                 same_steps(other.quant_table, coded)));
            }
            if (free) chosen = n;
        }
        if (chosen < 0) continue;  // libjpeg refuses the photo, as before
        JQUANT_TBL*& target = photo->quant_tbl_ptrs[chosen];
        if (target == nullptr) target = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(photo));
        std::memcpy(target->quantval, coded->quantval, sizeof target->quantval);
        comp->quant_tbl_no = chosen;
    }
}

bool same_table(const JHUFF_TBL* a, const JHUFF_TBL* b) {
    int codes = 0;
    for (int k = 1; k <= 16; ++k) {
        if (a->bits[k] != b->bits[k]) return false;
        codes += a->bits[k];
    }
    return std::memcmp(a->huffval, b->huffval, static_cast<std::size_t>(std::min(codes, 256))) ==
           0;
}

// Whether every Huffman table the photo defines is the standard one of its slot, which
// jpeg_set_defaults gave `standard`.
bool standard_tables(const jpeg_decompress_struct* photo, const jpeg_compress_struct* standard) {
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        const JHUFF_TBL* own[2] = {photo->dc_huff_tbl_ptrs[i], photo->ac_huff_tbl_ptrs[i]};
        const JHUFF_TBL* usual[2] = {standard->dc_huff_tbl_ptrs[i], standard->ac_huff_tbl_ptrs[i]};
        for (int k = 0; k < 2; ++k) {
            if (own[k] == nullptr) continue;
            if (usual[k] == nullptr || !same_table(own[k], usual[k])) return false;
        }
    }
    return true;
}

// The second read and the write: the coefficients, the replaced blocks, the result with the
// photo's markers. The only function of it with libjpeg's setjmp, as read_pixels.
MarkStatus transcode(MarkJob* job) {
    jpeg_decompress_struct photo;
    jpeg_compress_struct result;
    JpegErrors errors;
    photo.err = use_jpeg_errors(&errors);
    result.err = &errors.manager;
    job->writing = false;
    if (setjmp(errors.escape) != 0) {
        if (job->writing) jpeg_destroy_compress(&result);
        jpeg_destroy_decompress(&photo);
        if (job->output->write_error != 0) return kMarkWriteFailed;
        const MarkStatus status = mark_status(jpeg_failure(&errors));
        // A coefficient of the photo's own beyond what its precision allows, which libjpeg
        // reads but will not write: its data is corrupt, though its header was taken.
        if (job->writing && errors.manager.msg_code == JERR_BAD_DCT_COEF) return kMarkDamaged;
        // Another error of the writing that is not one of memory: a photo libjpeg cannot write
        // so.
        return job->writing && status == kMarkDamaged ? kMarkNotSupported : status;
    }
    jpeg_create_decompress(&photo);
    jpeg_mem_src(&photo, job->file, static_cast<unsigned long>(job->file_size));
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&photo, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&photo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&photo, TRUE);
    errors.header_read = true;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&photo);
    replace_blocks(job, &photo, arrays);
    own_slots(&photo);

    jpeg_create_compress(&result);
    job->writing = true;
    result.dest = &job->output->manager;
    jpeg_copy_critical_parameters(&photo, &result);
    // The photo's own JFIF and Adobe markers are among those copied below.
    result.write_JFIF_header = FALSE;
    result.write_Adobe_marker = FALSE;
    result.restart_interval = photo.restart_interval;
    result.arith_code = photo.arith_code;
    result.optimize_coding =
        !photo.arith_code && !photo.progressive_mode && !standard_tables(&photo, &result);
    if (photo.progressive_mode) jpeg_simple_progression(&result);
    jpeg_write_coefficients(&result, arrays);
    for (jpeg_saved_marker_ptr m = photo.marker_list; m != nullptr; m = m->next) {
        jpeg_write_marker(&result, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&result);
    jpeg_finish_decompress(&photo);
    jpeg_destroy_compress(&result);
    jpeg_destroy_decompress(&photo);
    return kMarked;
}

MarkStatus mark(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes, Output* output,
                MarkReport* report) {
    *report = MarkReport{0, 0, 0, 0, false, 0};
    std::int64_t size = 0;
    unsigned char* file = read_jpeg_file(photo_fd, &size);
    if (file == nullptr) return kMarkNotSupported;
    MarkJob job{};
    job.file = file;
    job.file_size = size;
    job.layout = &layout;
    job.max_bytes = max_bytes;
    job.output = output;
    job.report = report;
    MarkStatus status = read_pixels(&job);
    std::free(job.row);
    job.row = nullptr;
    if (status == kMarked) {
        blend_region(&job);
        output->manager.init_destination = start_output;
        output->manager.empty_output_buffer = flush_output;
        output->manager.term_destination = finish_output;
        status = transcode(&job);
    }
    report->write_error = output->write_error;
    for (Touched& t : job.touched) std::free(t.marks);
    std::free(job.pixels);
    std::free(job.profile);
    std::free(file);
    return status;
}

// Where the check of a header begins: most headers, a thumbnail and a profile included, fit.
const std::int64_t kFirstHeaderBytes = std::int64_t{64} << 10;

}  // namespace

MarkStatus mark_jpeg_takes(int photo_fd) {
    std::int64_t size = 0;
    if (!jpeg_file_size(photo_fd, &size)) return kMarkNotSupported;
    std::int64_t length = std::min(size, kFirstHeaderBytes);
    std::int64_t read = 0;
    unsigned char* bytes = nullptr;
    for (;;) {
        auto* grown = static_cast<unsigned char*>(
            std::realloc(bytes, static_cast<std::size_t>(length)));
        if (grown == nullptr) {
            std::free(bytes);
            return kMarkNoMemory;
        }
        bytes = grown;
        while (read < length) {
            const ssize_t got =
                pread(photo_fd, bytes + read, static_cast<std::size_t>(length - read), read);
            if (got <= 0) {
                // As mark_jpeg, which cannot read it whole either.
                std::free(bytes);
                return kMarkNotSupported;
            }
            read += got;
        }
        MarkReport report{};
        MarkJob job{};
        job.file = bytes;
        job.file_size = length;
        job.report = &report;
        job.header_only = true;
        const MarkStatus status = read_pixels(&job);
        // Cut short where only the part read so far ends: read more of it.
        if (status == kMarkCutShort && length < size) {
            length = std::min(size, 2 * length);
            continue;
        }
        std::free(bytes);
        return status;
    }
}

MarkStatus mark_jpeg(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                     MarkReport* report) {
    Output output{};
    output.fd = out_fd;
    output.capacity = kChunkBytes;
    output.bytes = static_cast<unsigned char*>(std::malloc(kChunkBytes));
    if (output.bytes == nullptr) {
        *report = MarkReport{0, 0, 0, 0, false, 0};
        return kMarkNoMemory;
    }
    const MarkStatus status = mark(photo_fd, layout, max_bytes, &output, report);
    std::free(output.bytes);
    return status;
}

MarkStatus mark_jpeg_in_memory(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes,
                               unsigned char** bytes, std::size_t* size, MarkReport* report) {
    *bytes = nullptr;
    *size = 0;
    Output output{};
    output.fd = -1;
    output.capacity = kChunkBytes;
    output.bytes = static_cast<unsigned char*>(std::malloc(kChunkBytes));
    if (output.bytes == nullptr) {
        *report = MarkReport{0, 0, 0, 0, false, 0};
        return kMarkNoMemory;
    }
    const MarkStatus status = mark(photo_fd, layout, max_bytes, &output, report);
    if (status != kMarked) {
        std::free(output.bytes);
        return status;
    }
    *bytes = output.bytes;
    *size = output.used;
    return status;
}
