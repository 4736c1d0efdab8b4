// A PNG photo marked in its own format with libpng (see mark_png.h).
#include "picture/mark_png.h"

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <png.h>
#include <zlib.h>

#include "picture/logo_placement.h"

namespace {

// run_png compares the file's first bytes with these itself, so start_reading tells libpng they
// are already consumed and reading goes on at offset 8.
const unsigned char kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

// The ancillary chunks libpng would parse: all of them are kept as it read them instead.
const png_byte kKnownAncillary[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                   "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0tRNS\0zTXt";
// The names above are five bytes each, four letters and a NUL, as libpng wants its chunk list. The
// count must grow with the list, or the last names added would be parsed by libpng and missing
// from the raw chunks that pass_chunks copies.
const unsigned kKnownAncillaryCount = 19;

// Chunks whose names say "unsafe to copy" but whose meaning does not depend on the pixels: how
// they are to be shown (colour space, profile, display), when the picture was made, a suggested
// palette, what the samples mean. The names of later editions of the format are both here.
const char* const kKeptUnsafe[] = {"gAMA", "cHRM", "sRGB", "iCCP", "tIME", "sPLT", "pCAL",
                                   "sCAL", "sTER", "cICP", "mDCV", "mDCv", "cLLI", "cLLi"};

// More chunks than this are refused: libpng adds each one to its list by copying the list.
const png_uint_32 kMaxChunks = 4096;

// Stop signals are looked at every this many rows.
const png_uint_32 kStopCheckRows = 64;

// One form for a pixel of every colour type, so blending and weighing need no case per format.
// Grey has its value in all three colours; samples under 8 bits are scaled up to 8, those of 16
// bits stay as they are.
struct Pixel {
    unsigned c[3];  // red, green, blue, in 8- or 16-bit units
    unsigned a;     // alpha in the same units: full without one, 0 or full under a colour key
    unsigned index; // a palette picture's index
};

// The photo as read.
struct Source {
    png_uint_32 width;
    png_uint_32 height;
    int colour_type;
    int depth;
    int interlace;
    int channels;
    // Bytes of one whole stored row, at the photo's own depth and channels. mark_held multiplies
    // it by the height for its one block.
    std::size_t rowbytes;
    int palette_size;
    png_color palette[256];
    unsigned char palette_alpha[256];
    int trns_length;         // a palette's tRNS entries
    bool has_key;
    unsigned key[3];         // in the file's units (grey: key[0])
    bool has_suggested_palette;  // an RGB picture's PLTE
};

// The result's format and palette.
struct Outcome {
    int colour_type;
    int depth;
    int channels;
    std::size_t rowbytes;
    bool colour;        // grey became colour
    // Example: at 4 bits the levels are the multiples of 17, so a blended value of 120 fits none
    // of them (120 = 7 * 17 + 1) and the result needs 8 bits.
    bool levels;        // sub-8-bit grey off its levels
    bool key_changes;   // the colour key would change which pixels are transparent
    bool overflow;      // the palette cannot hold the blended colours
    int palette_size;
    png_color palette[256];
    unsigned char palette_alpha[256];
    // An open-addressing hash table. At most 256 entries go into its 1024 slots, so a free slot is
    // there to end each probe.
    std::uint64_t slot_key[1024];   // packed colour + 1 (0: free), its palette index
    std::uint16_t slot_index[1024];
};

// Allocated zeroed by run_png, so a pointer not yet set is null and the cleanup can release
// whatever had been reached when a longjmp ended the run. libpng's callbacks get this struct as
// their memory, error and io pointer.
struct Job {
    int in_fd;
    int out_fd;
    const LogoLayout* layout;    // nullptr: mark_png_takes
    const std::atomic<int>* stop_signal;
    PngMarkResult* result;
    bool header_only;            // mark_png_takes: the chunks before the image data, no more
    std::int64_t max_held;       // the most an interlaced picture may take held whole
    std::jmp_buf escape;
    // The reader's own position in the file. Reading goes through pread, so the descriptor's
    // offset does not move, and a second reading needs just this set back.
    std::int64_t in_offset;
    // The reader and the writer draw on this one account, since both are made with on_malloc and
    // on_free.
    std::int64_t library_bytes;  // libpng's allocations in use
    bool over_budget;
    // kPngMarked here means that no status was set, and failure_status then judges by the budget
    // flag and the message.
    PngMarkStatus failure;       // set before a longjmp that has its own status
    png_structp read;
    png_infop read_info;
    png_structp write;
    png_infop write_info;
    unsigned char* in_row;
    unsigned char* out_row;
    unsigned char** held;        // an interlaced picture's rows, in one block at held[0]
    // Where finish_writing goes on in the list, so that the chunks start_writing already handed
    // over are not written twice.
    int chunks_before_data;      // of the reader's list, those before the image data
    Source source;
    Outcome outcome;
    Placement placement;
    unsigned char rewritten[256];  // the data of a rewritten chunk (tRNS, bKGD, sBIT)
    unsigned char* profile;        // the iCCP chunk's profile, inflated; std::free it
    std::size_t profile_size;
};

// ---- libpng's memory, errors and input and output ----------------------------------------

struct alignas(16) BlockHeader {
    // The bytes asked for, without this header, so that on_free takes off exactly what on_malloc
    // added. The 16-byte alignment makes the header 16 bytes long, which keeps the memory after it
    // aligned for libpng's structs.
    std::size_t size;
};

png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
    Job* job = static_cast<Job*>(png_get_mem_ptr(png));
    // The size is compared with what is left of the budget, not added to what is used, so a huge
    // request cannot overflow the sum. library_bytes stays at or below the limit, so the
    // difference is not negative.
    if (size > static_cast<std::uint64_t>(kPngMaxLibraryBytes - job->library_bytes)) {
        // libpng reports a refused allocation much as it does a failed malloc; this flag lets
        // failure_status tell the two apart.
        job->over_budget = true;
        return nullptr;
    }
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (block == nullptr) return nullptr;
    block->size = size;
    job->library_bytes += static_cast<std::int64_t>(size);
    return block + 1;
}

void on_free(png_structp png, png_voidp memory) {
    if (memory == nullptr) return;
    Job* job = static_cast<Job*>(png_get_mem_ptr(png));
    // Steps back over the header to the address malloc gave, the only one free may be called with.
    BlockHeader* block = static_cast<BlockHeader*>(memory) - 1;
    job->library_bytes -= static_cast<std::int64_t>(block->size);
    std::free(block);
}

void note(Job* job, const char* text) {
    // The first message stays, as it names the cause and failure_status searches it for words.
    // run_png clears the result first, so an empty message means nothing was noted yet.
    if (job->result->message[0] != '\0') return;
    std::snprintf(job->result->message, sizeof job->result->message, "%s", text);
}

// Ends the run with a status of its own by jumping back to run's setjmp. It may be called only
// while run is active; locals in between are not cleaned up, so whatever must be released has to
// hang on the job.
[[noreturn]] void fail(Job* job, PngMarkStatus status, const char* text) {
    note(job, text);
    job->failure = status;
    std::longjmp(job->escape, 1);
}

// libpng requires that its error handler does not return. No status is set here, so failure_status
// works one out from the budget flag and the text.
void on_error(png_structp png, png_const_charp text) {
    Job* job = static_cast<Job*>(png_get_error_ptr(png));
    note(job, text);
    std::longjmp(job->escape, 1);
}

// A warning while reading says the file is not as it should be: it is refused. The writer's
// warnings (a chunk of no bytes written) say nothing of the result.
void on_warning(png_structp png, png_const_charp text) {
    Job* job = static_cast<Job*>(png_get_error_ptr(png));
    // Both structs share this handler, and the struct passed in tells which side the warning came
    // from. A reader's warning takes the same way out as an error.
    if (png == job->read) on_error(png, text);
}

// Fills the whole request, as libpng expects, however short the single reads are. A read
// interrupted by a signal is repeated; the end of the file inside a request means the file is cut
// short.
void on_read(png_structp png, png_bytep data, std::size_t length) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(job->in_fd, data + done, length - done, job->in_offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            job->result->error = errno;
            fail(job, kPngReadFailed, "read failed");
        }
        if (got == 0) fail(job, kPngCutShort, "the file ends before its end chunk");
        done += static_cast<std::size_t>(got);
        job->in_offset += got;
    }
}

// Writes at the descriptor's current offset, so the result starts where the caller left it. Short
// writes are continued with the rest.
void on_write(png_structp png, png_bytep data, std::size_t length) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = write(job->out_fd, data + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as a failure too, or the loop could go round without
        // end. It sets no errno, so EIO is reported for it.
        if (put <= 0) {
            job->result->error = put < 0 ? errno : EIO;
            fail(job, kPngWriteFailed, "write failed");
        }
        done += static_cast<std::size_t>(put);
    }
}

void on_flush(png_structp png) { (void)png; }

// What a longjmp out of libpng means.
PngMarkStatus failure_status(const Job* job) {
    // The order matters: a status set by fail comes first, then the budget flag, because a refused
    // allocation also leaves a message about memory that would otherwise read as kPngNoMemory.
    if (job->failure != kPngMarked) return job->failure;
    if (job->over_budget) return kPngTooLarge;
    const char* text = job->result->message;
    // The first letter is left out so that both "Out of memory" and "out of memory" match.
    if (std::strstr(text, "ut of memory") != nullptr) return kPngNoMemory;
    if (std::strstr(text, "chunk cache") != nullptr || std::strstr(text, "too large") != nullptr ||
        std::strstr(text, "exceeds") != nullptr) {
        return kPngTooLarge;
    }
    return kPngDamaged;
}

// Opens a fresh reader at the first chunk and reads up to the image data. mark_streamed calls it
// again for its second reading, so it sets everything that a reader needs and leaves the photo's
// facts in job->source alone.
void start_reading(Job* job) {
    job->read = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, job, on_error, on_warning, job,
                                         on_malloc, on_free);
    if (job->read == nullptr) fail(job, kPngNoMemory, "no memory for libpng");
    job->read_info = png_create_info_struct(job->read);
    if (job->read_info == nullptr) fail(job, kPngNoMemory, "no memory for libpng");
    png_set_read_fn(job->read, job, on_read);
    // With benign errors not allowed, libpng raises them as errors, so a flaw it would otherwise
    // pass over ends the run.
    png_set_benign_errors(job->read, 0);
    // Critical chunks keep libpng's default, an error on a bad checksum; ancillary chunks, which
    // by default would be dropped with a warning, are made an error as well.
    png_set_crc_action(job->read, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_set_chunk_cache_max(job->read, kMaxChunks);
    png_set_chunk_malloc_max(job->read, static_cast<png_alloc_size_t>(kPngMaxLibraryBytes));
    // A count of 0 sets the rule for chunks libpng does not know. The next call adds the ancillary
    // ones it does know, so both kinds end up unparsed in one list; the critical chunks such as
    // PLTE are still parsed.
    png_set_keep_unknown_chunks(job->read, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_keep_unknown_chunks(job->read, PNG_HANDLE_CHUNK_ALWAYS, kKnownAncillary,
                                static_cast<int>(kKnownAncillaryCount));
    job->in_offset = 8;
    png_set_sig_bytes(job->read, 8);
    png_read_info(job->read, job->read_info);
}

// May be called again when nothing is open, as run_png does after any outcome. It must come before
// the job is freed, since on_free looks the job up for each block it releases.
void stop_reading(Job* job) {
    if (job->read != nullptr) png_destroy_read_struct(&job->read, &job->read_info, nullptr);
    job->read = nullptr;
    job->read_info = nullptr;
}

// A null signal means that nobody can stop the run. Otherwise any value but 0 leaves through fail,
// so the usual cleanup follows.
void check_stop(Job* job) {
    if (job->stop_signal != nullptr && job->stop_signal->load() != 0) {
        fail(job, kPngStopped, "stopped");
    }
}

// ---- samples and pixels -------------------------------------------------------------------

unsigned sample(const unsigned char* row, std::size_t i, int depth) {
    if (depth == 16) return unsigned{row[2 * i]} << 8 | row[2 * i + 1];
    if (depth == 8) return row[i];
    const std::size_t bit = i * static_cast<std::size_t>(depth);
    const unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit % 8);
    return row[bit / 8] >> shift & ((1u << depth) - 1);
}

void put_sample(unsigned char* row, std::size_t i, int depth, unsigned value) {
    if (depth == 16) {
        row[2 * i] = static_cast<unsigned char>(value >> 8);
        row[2 * i + 1] = static_cast<unsigned char>(value & 0xFF);
        return;
    }
    if (depth == 8) {
        row[i] = static_cast<unsigned char>(value);
        return;
    }
    const std::size_t bit = i * static_cast<std::size_t>(depth);
    const unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit % 8);
    // Only this sample's bits are replaced. Its neighbours in the byte stay, which is what lets
    // mark_row change single pixels of a packed row in place.
    const unsigned mask = ((1u << depth) - 1) << shift;
    row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~mask) | (value << shift & mask));
}

// 255 / (2^depth - 1): a grey level of 1, 2 or 4 bits times this is its 8-bit value.
unsigned level_step(int depth) { return depth >= 8 ? 1 : 255 / ((1u << depth) - 1); }

// The units pixels are blended in: 16 bits for 16-bit samples, else 8.
unsigned full_value(const Source& source) { return source.depth == 16 ? 65535 : 255; }

Pixel read_pixel(const Source& s, const unsigned char* row, std::size_t x) {
    Pixel p{{0, 0, 0}, full_value(s), 0};
    const std::size_t at = x * static_cast<std::size_t>(s.channels);
    switch (s.colour_type) {
        case PNG_COLOR_TYPE_PALETTE: {
            p.index = sample(row, at, s.depth);
            // An index past the palette keeps the values set above: black and opaque.
            if (p.index < static_cast<unsigned>(s.palette_size)) {
                p.c[0] = s.palette[p.index].red;
                p.c[1] = s.palette[p.index].green;
                p.c[2] = s.palette[p.index].blue;
                p.a = s.palette_alpha[p.index];
            }
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
            const unsigned v = sample(row, at, s.depth);
            // Example: 2-bit grey has step 85, so the level 2 becomes 170. At 8 and 16 bits the
            // step is 1 and the sample stays as it is.
            p.c[0] = p.c[1] = p.c[2] = v * level_step(s.depth);
            if (s.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
                p.a = sample(row, at + 1, s.depth);
            } else if (s.has_key && v == s.key[0]) {
                p.a = 0;
            }
            break;
        }
        default: {
            // Samples of RGB pictures have 8 or 16 bits in PNG, so they are in blending units
            // already and need no scaling.
            for (std::size_t k = 0; k < 3; ++k) p.c[k] = sample(row, at + k, s.depth);
            if (s.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
                p.a = sample(row, at + 3, s.depth);
            } else if (s.has_key && p.c[0] == s.key[0] && p.c[1] == s.key[1] &&
                       p.c[2] == s.key[2]) {
                p.a = 0;
            }
            break;
        }
    }
    return p;
}

// The blend of the logo's pixel `bgr` (blue, green, red) into `p`, colour only; 16-bit samples
// as mark_png.h defines it.
Pixel blend_pixel(const Job* job, Pixel p, const unsigned char* bgr, bool sixteen) {
    const unsigned char* blend = job->placement.laid.blend;
    // The logo's bytes run blue, green, red, so red (k = 0) takes bgr[2]. Alpha and index stay the
    // photo's, which means the index no longer fits the new colour; put_pixel looks blended pixels
    // up by colour instead.
    for (int k = 0; k < 3; ++k) p.c[k] = blend_sample(blend, p.c[k], bgr[2 - k], sixteen);
    return p;
}

// ---- the result's format ------------------------------------------------------------------

// A palette colour and its alpha in 32 bits, plus one in 64 so that opaque white is not 0.
std::uint64_t packed(const Pixel& p) {
    // Used for palette pictures alone, whose four values are 8 bits each. Transparent black packs
    // to 0 and so gets key 1, leaving 0 to mark a free slot.
    return std::uint64_t{p.c[0] << 24 | p.c[1] << 16 | p.c[2] << 8 | p.a} + 1;
}

std::uint32_t first_slot(std::uint64_t key) {
    // Multiplicative hashing: the product is cut to its low 32 bits and the top 10 of these give a
    // slot from 0 to 1023, the size of the table.
    return static_cast<std::uint32_t>(key * 2654435761u) >> 22;
}

// The result palette's index of colour `p`, or -1 when it has none.
int find_entry(const Outcome& out, std::uint64_t key) {
    // Linear probing, wrapping at 1024. Nothing is ever removed from the table, so the first free
    // slot proves that the key is absent.
    for (std::uint32_t slot = first_slot(key);; slot = (slot + 1) & 1023) {
        if (out.slot_key[slot] == 0) return -1;
        if (out.slot_key[slot] == key) return out.slot_index[slot];
    }
}

// Adds entry `index` for `key` unless an earlier entry has that colour.
void add_entry(Outcome* out, std::uint64_t key, int index) {
    std::uint32_t slot = first_slot(key);
    while (out->slot_key[slot] != 0) {
        // When a palette lists one colour twice, its first index is the one that blended pixels
        // get.
        if (out->slot_key[slot] == key) return;
        slot = (slot + 1) & 1023;
    }
    out->slot_key[slot] = key;
    out->slot_index[slot] = static_cast<std::uint16_t>(index);
}

// Starts the result as a copy of the photo's format facts. It needs read_source to be done and
// must come before any weighing, which adds to the palette and sets the flags cleared here.
void start_outcome(Job* job) {
    const Source& s = job->source;
    Outcome* out = &job->outcome;
    std::memset(out, 0, sizeof *out);
    out->palette_size = s.palette_size;
    std::memcpy(out->palette, s.palette, sizeof s.palette);
    std::memcpy(out->palette_alpha, s.palette_alpha, sizeof s.palette_alpha);
    if (s.colour_type != PNG_COLOR_TYPE_PALETTE) return;
    // The photo's entries keep their places and new ones are appended, so an index in the photo's
    // rows, or in its bKGD chunk, still means the same colour in the result.
    for (int i = 0; i < s.palette_size; ++i) {
        const Pixel p{{s.palette[i].red, s.palette[i].green, s.palette[i].blue},
                      s.palette_alpha[i], 0};
        add_entry(out, packed(p), i);
    }
}

// What blending `p` into `q` says of the result's format.
void weigh(Job* job, const Pixel& p, const Pixel& q) {
    // The flags are only ever raised here, so the order of rows and pixels does not change the
    // format; it does decide the order in which colours are appended to the palette.
    const Source& s = job->source;
    Outcome* out = &job->outcome;
    const bool grey = q.c[0] == q.c[1] && q.c[1] == q.c[2];
    if (s.colour_type == PNG_COLOR_TYPE_GRAY || s.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (!grey) out->colour = true;
        // Asked of the first colour alone: if the three differ, the picture becomes colour and
        // leaves the small depths anyway.
        if (q.c[0] % level_step(s.depth) != 0) out->levels = true;
    }
    if (s.has_key) {
        const unsigned step = level_step(s.depth);
        const bool keyed = s.colour_type == PNG_COLOR_TYPE_GRAY
                               ? grey && q.c[0] == s.key[0] * step
                               : q.c[0] == s.key[0] && q.c[1] == s.key[1] && q.c[2] == s.key[2];
        // Under the key a decoder shows every pixel of that colour as transparent. The key can
        // stay only if each blended pixel is the key colour exactly when it was transparent
        // before. Example: 2-bit grey with key 1 means 85; an opaque pixel blended to 85 would
        // vanish, so alpha is needed.
        if (keyed != (p.a == 0)) out->key_changes = true;
    }
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE && !out->overflow) {
        const std::uint64_t key = packed(q);
        if (find_entry(*out, key) >= 0) return;
        // A PNG palette holds 256 entries at most. After the overflow is noted the palette is no
        // longer extended, as settle_outcome turns the picture into RGB or RGBA.
        if (out->palette_size == 256) {
            out->overflow = true;
            return;
        }
        const int index = out->palette_size++;
        out->palette[index].red = static_cast<png_byte>(q.c[0]);
        out->palette[index].green = static_cast<png_byte>(q.c[1]);
        out->palette[index].blue = static_cast<png_byte>(q.c[2]);
        out->palette_alpha[index] = static_cast<unsigned char>(q.a);
        add_entry(out, key, index);
    }
}

// Weighs the lit pixels of stored row `y`.
void weigh_row(Job* job, const unsigned char* row, std::int64_t y) {
    const Placement& at = job->placement;
    // Rows outside the logo's window decide nothing about the format.
    if (y < at.y0 || y >= at.y1) return;
    const bool sixteen = job->source.depth == 16;
    for (std::int64_t x = at.x0; x < at.x1; ++x) {
        const unsigned char* bgr = logo_pixel(job->placement, x, y);
        if (bgr == nullptr) continue;
        const Pixel p = read_pixel(job->source, row, static_cast<std::size_t>(x));
        weigh(job, p, blend_pixel(job, p, bgr, sixteen));
    }
}

int smallest_index_depth(int depth, int entries) {
    while (depth < 8 && entries > (1 << depth)) depth *= 2;
    // Starts from the photo's depth and so does not shrink it. Example: depth 2 with 5 entries
    // goes to 4, since 2 bits index 4 entries and 4 bits index 16.
    return depth;
}

// Turns what weighing found into the result's format. It must run before allocate_rows and
// start_writing, which use its row size, depth and colour type. Where nothing was weighed the
// flags are all clear and the photo's format comes out unchanged.
void settle_outcome(Job* job) {
    const Source& s = job->source;
    Outcome* out = &job->outcome;
    unsigned* changes = &job->result->changes;
    out->colour_type = s.colour_type;
    out->depth = s.depth;
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        if (out->overflow) {
            bool alpha = false;
            // The photo's own entries are enough to look at: a blended colour carries the alpha of
            // the pixel under it, so the appended ones bring no new transparency.
            for (int i = 0; i < s.palette_size; ++i) alpha = alpha || s.palette_alpha[i] != 255;
            out->colour_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            out->depth = 8;
            *changes |= kPngPaletteBecameColour;
        } else if (out->palette_size > s.palette_size) {
            *changes |= kPngPaletteGrew;
            out->depth = smallest_index_depth(s.depth, out->palette_size);
        }
    } else {
        const bool grey =
            s.colour_type == PNG_COLOR_TYPE_GRAY || s.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
        const bool alpha = (s.colour_type & PNG_COLOR_MASK_ALPHA) != 0 || out->key_changes;
        const bool colour = !grey || out->colour;
        // PNG's colour types are sums of these bits: grey is 0, RGB 2, grey with alpha 4 and RGBA
        // 6. The palette bit is not set here, as palette pictures took the other branch.
        out->colour_type = (colour ? PNG_COLOR_MASK_COLOR : 0) | (alpha ? PNG_COLOR_MASK_ALPHA : 0);
        // PNG allows colour and alpha samples at 8 or 16 bits only, and a grey off its levels
        // needs finer steps, so each of the three cases takes a small depth to 8.
        if (s.depth < 8 && (out->colour || out->levels || out->key_changes)) out->depth = 8;
        if (grey && out->colour) *changes |= kPngGreyBecameColour;
        if (out->key_changes) *changes |= kPngKeyBecameAlpha;
    }
    if (out->depth != s.depth && s.depth < 8) *changes |= kPngDepthGrew;
    switch (out->colour_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: out->channels = 2; break;
        case PNG_COLOR_TYPE_RGB: out->channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: out->channels = 4; break;
        default: out->channels = 1; break;
    }
    // Rounded up to whole bytes: 10 pixels of one 2-bit channel are 20 bits, (20 + 7) / 8 = 3
    // bytes.
    out->rowbytes = (std::size_t{s.width} * static_cast<std::size_t>(out->channels) *
                         static_cast<std::size_t>(out->depth) + 7) / 8;
    job->result->colour_type_out = out->colour_type;
    job->result->bit_depth_out = out->depth;
}

// Whether the photo's rows can be changed in place and written as they are. A palette that only
// gained entries at the same depth still counts as the same layout.
bool same_layout(const Job* job) {
    return job->outcome.colour_type == job->source.colour_type &&
           job->outcome.depth == job->source.depth;
}

void put_pixel(const Job* job, unsigned char* row, std::size_t x, const Pixel& p, bool blended) {
    const Outcome& out = job->outcome;
    const std::size_t at = x * static_cast<std::size_t>(out.channels);
    switch (out.colour_type) {
        case PNG_COLOR_TYPE_PALETTE: {
            // The lookup relies on weigh having seen this very pixel with the same blend, which
            // entered its colour. A pixel outside the logo keeps its own index, even where an
            // earlier entry has the same colour.
            const int index = blended ? find_entry(out, packed(p)) : static_cast<int>(p.index);
            put_sample(row, at, out.depth, static_cast<unsigned>(index));
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
            // Undoes read_pixel's scaling: at 2 bits 170 / 85 = 2. The division is exact because
            // settle_outcome keeps a small depth only when every blended value lies on a level.
            put_sample(row, at, out.depth, p.c[0] / level_step(out.depth));
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            put_sample(row, at, out.depth, p.c[0]);
            put_sample(row, at + 1, out.depth, p.a);
            break;
        default:
            for (std::size_t k = 0; k < 3; ++k) put_sample(row, at + k, out.depth, p.c[k]);
            if (out.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
                put_sample(row, at + 3, out.depth, p.a);
            }
            break;
    }
}

// Stored row `y` of the photo, `in`, as the result's row, `out` (`in` itself when the layout
// is the same, changed in place).
void mark_row(const Job* job, unsigned char* in, std::int64_t y, unsigned char* out) {
    const Placement& at = job->placement;
    const bool in_band = y >= at.y0 && y < at.y1;
    const bool sixteen = job->source.depth == 16;
    // With the same layout only lit pixels are touched, so all other bits of the row, padding
    // included, stay the photo's. `out` is not used and may be null.
    if (same_layout(job)) {
        if (!in_band) return;
        for (std::int64_t x = at.x0; x < at.x1; ++x) {
            const unsigned char* bgr = logo_pixel(job->placement, x, y);
            if (bgr == nullptr) continue;
            const auto column = static_cast<std::size_t>(x);
            put_pixel(job, in, column,
                      blend_pixel(job, read_pixel(job->source, in, column), bgr, sixteen), true);
        }
        return;
    }
    // put_sample keeps the other bits of a byte, so the row must start at zero, or bits left from
    // the previous row would stay in the padding at its end.
    std::memset(out, 0, job->outcome.rowbytes);
    for (std::size_t x = 0; x < job->source.width; ++x) {
        const Pixel p = read_pixel(job->source, in, x);
        const auto column = static_cast<std::int64_t>(x);
        const unsigned char* bgr = in_band && column >= at.x0 && column < at.x1
                                       ? logo_pixel(at, column, y)
                                       : nullptr;
        if (bgr == nullptr) {
            put_pixel(job, out, x, p, false);
        } else {
            put_pixel(job, out, x, blend_pixel(job, p, bgr, sixteen), true);
        }
    }
}

// ---- chunks -------------------------------------------------------------------------------

bool named(const png_byte* name, const char* text) { return std::memcmp(name, text, 4) == 0; }

unsigned be16(const png_byte* at) { return unsigned{at[0]} << 8 | at[1]; }

void put_be16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xFF);
}

// The Orientation of an eXIf chunk's first directory: 1..8, or 0 when it has none this reads.
int exif_orientation(const png_byte* data, std::size_t size) {
    // Some writers put the JPEG-style prefix before the TIFF header. It is skipped because the
    // offsets in the directory count from the TIFF header.
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) return 0;
    const bool big = data[0] == 'M' && data[1] == 'M';
    if (!big && !(data[0] == 'I' && data[1] == 'I')) return 0;
    auto u16 = [&](std::size_t at) {
        return big ? unsigned{data[at]} << 8 | data[at + 1] : unsigned{data[at + 1]} << 8 | data[at];
    };
    auto u32 = [&](std::size_t at) {
        return big ? std::uint32_t{u16(at)} << 16 | u16(at + 2)
                   : std::uint32_t{u16(at + 2)} << 16 | u16(at);
    };
    if (u16(2) != 42) return 0;
    const std::uint32_t directory = u32(4);
    // The size is at least 8 here, so the subtraction cannot wrap, and the two bytes of the entry
    // count are sure to lie in the data.
    if (directory > size - 2) return 0;
    const unsigned entries = u16(directory);
    int orientation = 0;
    for (unsigned e = 0; e < entries; ++e) {
        const std::size_t at = directory + 2 + std::size_t{e} * 12;
        // Entries have 12 bytes: tag, type, count and value. One that runs past the data makes the
        // whole directory unreadable, and an orientation already found is given up with it.
        if (at + 12 > size) return 0;
        if (u16(at) != 0x0112) continue;
        // The tag must be a single 16-bit value (type 3, count 1) and appear once. The loop runs
        // on after a match so that a second one is noticed.
        if (orientation != 0 || u16(at + 2) != 3 || u32(at + 4) != 1) return 0;
        const unsigned value = u16(at + 8);
        if (value < 1 || value > 8) return 0;
        orientation = static_cast<int>(value);
    }
    return orientation;
}

// The largest colour profile inflated from an iCCP chunk; a larger one is blended without.
const std::size_t kMaxProfileBytes = std::size_t{16} << 20;

// The profile of an iCCP chunk (a name, its NUL, the method 0, the zlib stream) into the job;
// none where it is not whole and sound.
void inflate_profile(Job* job, const png_unknown_chunk& chunk) {
    const unsigned char* name_end =
        static_cast<const unsigned char*>(std::memchr(chunk.data, 0, chunk.size));
    if (name_end == nullptr || job->profile != nullptr) return;
    // Two bytes past the name: its NUL and the method. The test on the next line also keeps
    // name_end[1] inside the chunk. Example: a 5-byte chunk with its NUL at index 4 gives start 6,
    // more than 5, and is left.
    const std::size_t start = static_cast<std::size_t>(name_end - chunk.data) + 2;
    if (start > chunk.size || name_end[1] != 0) return;
    // The stream's own memory is not on the job, so nothing between inflateInit and inflateEnd may
    // leave by longjmp.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return;
    stream.next_in = chunk.data + start;
    stream.avail_in = static_cast<uInt>(chunk.size - start);
    std::size_t capacity = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        // The buffer is grown when it is full, from 4096 bytes by doubling up to the limit. Over
        // the limit, or with no memory, the loop stops with status Z_OK, which the check after it
        // takes as unfinished.
        if (stream.total_out == capacity) {
            const std::size_t grown = capacity == 0 ? 4096 : 2 * capacity;
            auto* more = grown <= kMaxProfileBytes
                             ? static_cast<unsigned char*>(std::realloc(job->profile, grown))
                             : nullptr;
            if (more == nullptr) break;
            job->profile = more;
            capacity = grown;
        }
        stream.next_out = job->profile + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    job->profile_size = stream.total_out;
    inflateEnd(&stream);
    // Part of a profile is of no use: unless the stream reached its end, the buffer is released
    // and the photo is laid as one without a profile.
    if (status != Z_STREAM_END) {
        std::free(job->profile);
        job->profile = nullptr;
        job->profile_size = 0;
    }
}

// What the reader's chunks before the image data say of the photo: its colour key or palette
// alpha, its orientation; refuses animations and unknown critical chunks.
void read_chunks(Job* job) {
    Source* s = &job->source;
    png_unknown_chunkp list = nullptr;
    const int count = png_get_unknown_chunks(job->read, job->read_info, &list);
    job->chunks_before_data = count;
    for (int i = 0; i < count; ++i) {
        const png_unknown_chunk& chunk = list[i];
        // A capital first letter (bit 0x20 clear) marks a chunk that a decoder must understand.
        // The ones libpng handles itself are not in this list.
        if ((chunk.name[0] & 0x20) == 0) fail(job, kPngNotSupported, "an unknown critical chunk");
        if (named(chunk.name, "acTL")) fail(job, kPngNotSupported, "an animated PNG");
        if (named(chunk.name, "eXIf") && !job->result->orientation_from_exif) {
            const int orientation = exif_orientation(chunk.data, chunk.size);
            if (orientation != 0) {
                job->result->orientation = orientation;
                job->result->orientation_from_exif = true;
            }
        }
        if (named(chunk.name, "iCCP")) inflate_profile(job, chunk);
        if (!named(chunk.name, "tRNS")) continue;
        if (s->colour_type == PNG_COLOR_TYPE_PALETTE) {
            // The palette's tRNS may be shorter than the palette. Entries past its end keep the
            // 255 that read_source filled in, which is opaque, as the format says.
            s->trns_length = static_cast<int>(chunk.size < 256 ? chunk.size : 256);
            for (int k = 0; k < s->trns_length; ++k) s->palette_alpha[k] = chunk.data[k];
        } else if (s->colour_type == PNG_COLOR_TYPE_GRAY && chunk.size == 2) {
            s->has_key = true;
            s->key[0] = be16(chunk.data);
        } else if (s->colour_type == PNG_COLOR_TYPE_RGB && chunk.size == 6) {
            s->has_key = true;
            for (int k = 0; k < 3; ++k) s->key[k] = be16(chunk.data + 2 * k);
        }
    }
}

void read_source(Job* job) {
    Source* s = &job->source;
    std::memset(s, 0, sizeof *s);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(job->read, job->read_info, &width, &height, &depth, &colour_type, &interlace,
                 nullptr, nullptr);
    s->width = width;
    s->height = height;
    s->depth = depth;
    s->colour_type = colour_type;
    s->interlace = interlace;
    s->channels = png_get_channels(job->read, job->read_info);
    s->rowbytes = png_get_rowbytes(job->read, job->read_info);
    // Must come before read_chunks, which overwrites the first entries from tRNS.
    std::memset(s->palette_alpha, 255, sizeof s->palette_alpha);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(job->read, job->read_info, &palette, &entries) != 0 && entries > 0) {
        s->palette_size = entries < 256 ? entries : 256;
        std::memcpy(s->palette, palette, sizeof(png_color) * static_cast<std::size_t>(s->palette_size));
        s->has_suggested_palette = colour_type != PNG_COLOR_TYPE_PALETTE;
    }
    // A default for a photo without a readable orientation; read_chunks replaces it when an eXIf
    // chunk has one.
    if (job->result->orientation == 0) job->result->orientation = 1;
    read_chunks(job);
    job->result->colour_type_in = colour_type;
    job->result->bit_depth_in = depth;
    job->result->interlaced = interlace != PNG_INTERLACE_NONE;
    // Orientations 5 to 8 include a quarter turn, which swaps the sides: a stored 4000 x 3000 with
    // orientation 6 is shown as 3000 x 4000.
    const bool turned = job->result->orientation >= 5;
    job->result->width = turned ? height : width;
    job->result->height = turned ? width : height;
}

// The significant bits of the photo's channels (sBIT) as the result's channels have them.
std::size_t rewrite_sbit(const Job* job, const png_unknown_chunk& chunk, unsigned char* to) {
    const Source& s = job->source;
    const Outcome& out = job->outcome;
    const bool grey_in = (s.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const std::size_t colours_in = grey_in ? 1 : 3;
    const bool alpha_in = (s.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    // A chunk whose length does not fit the photo's colour type gives 0, and pass_chunks then
    // drops it. A palette photo counts as three colours.
    if (chunk.size != colours_in + (alpha_in ? 1 : 0)) return 0;
    const bool grey_out = (out.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    std::size_t n = 0;
    // Grey that became colour repeats its one value. Example: 4-bit grey with sBIT 4 becoming RGBA
    // gives 4, 4, 4 and, for the new alpha channel, the full 8.
    for (std::size_t k = 0; k < (grey_out ? 1u : 3u); ++k) to[n++] = chunk.data[grey_in ? 0 : k];
    if ((out.colour_type & PNG_COLOR_MASK_ALPHA) != 0) {
        to[n++] = alpha_in ? chunk.data[colours_in] : static_cast<unsigned char>(out.depth);
    }
    return n;
}

// A grey or RGB value of the photo's (its key, its background) as the result's samples.
std::size_t rewrite_value(const Job* job, const png_unknown_chunk& chunk, unsigned char* to) {
    const Source& s = job->source;
    const Outcome& out = job->outcome;
    // The same scaling the pixels get, so that the value still matches them: a 4-bit grey
    // background of 9 becomes 9 * 17 = 153 at 8 bits.
    const unsigned scale = out.depth == s.depth ? 1 : level_step(s.depth);
    const bool grey_out = (out.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {  // bKGD's index
        // An index outside the palette names no colour, so the chunk is dropped.
        if (chunk.size != 1 || chunk.data[0] >= s.palette_size) return 0;
        const png_color& c = s.palette[chunk.data[0]];
        put_be16(to, c.red);
        put_be16(to + 2, c.green);
        put_be16(to + 4, c.blue);
        return 6;
    }
    const bool grey_in = (s.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    if (chunk.size != (grey_in ? 2u : 6u)) return 0;
    for (std::size_t k = 0; k < (grey_out ? 1u : 3u); ++k) {
        put_be16(to + 2 * k, be16(chunk.data + (grey_in ? 0 : 2 * k)) * scale);
    }
    return grey_out ? 2 : 6;
}

// The palette's tRNS with the added entries, or 0 when the photo's stays as it is.
std::size_t rewrite_palette_alpha(const Job* job, unsigned char* to) {
    const Outcome& out = job->outcome;
    int length = 0;
    for (int i = 0; i < out.palette_size; ++i) {
        if (out.palette_alpha[i] != 255) length = i + 1;
    }
    // Entries past the end of tRNS are opaque, so a longer one is needed only when an appended
    // entry is not. Example: tRNS of 3 and a new entry 12 with alpha 128 need 13 bytes. A palette
    // photo without tRNS has only opaque entries and gains no others, so no chunk has to be made
    // up.
    if (length <= job->source.trns_length) return 0;
    std::memcpy(to, out.palette_alpha, static_cast<std::size_t>(length));
    return static_cast<std::size_t>(length);
}

bool kept_unsafe(const png_byte* name) {
    for (const char* kept : kKeptUnsafe) {
        if (named(name, kept)) return true;
    }
    return false;
}

// The reader's chunks from `first` on handed to the writer, each kept, rewritten or dropped;
// one at a time, as the writer copies each.
void pass_chunks(Job* job, int first) {
    png_unknown_chunkp list = nullptr;
    const int count = png_get_unknown_chunks(job->read, job->read_info, &list);
    const Source& s = job->source;
    const Outcome& out = job->outcome;
    const bool same = same_layout(job);
    const bool alpha_out = (out.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const bool palette_changed = s.colour_type == PNG_COLOR_TYPE_PALETTE &&
                                 (out.colour_type != s.colour_type ||
                                  out.palette_size != s.palette_size);
    for (int i = first; i < count; ++i) {
        png_unknown_chunk chunk = list[i];
        const png_byte* name = chunk.name;
        bool keep = true;
        if (named(name, "tRNS")) {
            if (alpha_out) {
                // Not counted as dropped: put_pixel writes the transparency into the alpha
                // samples, so nothing is lost.
                if ((s.colour_type & PNG_COLOR_MASK_ALPHA) == 0) continue;  // in the samples now
                keep = false;
            } else if (out.colour_type == PNG_COLOR_TYPE_PALETTE) {
                const std::size_t n = rewrite_palette_alpha(job, job->rewritten);
                if (n != 0) {
                    chunk.data = job->rewritten;
                    chunk.size = n;
                }
            } else if (!same) {
                // Reached when a grey key stays valid but the samples changed, by depth or by
                // becoming colour: key 5 at 4 bits becomes 85, repeated for the three colours in
                // RGB.
                chunk.size = rewrite_value(job, chunk, job->rewritten);
                chunk.data = job->rewritten;
                keep = chunk.size != 0;
            }
        } else if (named(name, "bKGD") || named(name, "sBIT")) {
            // With a palette result both chunks stay right as they are: bKGD is an index, and the
            // old entries kept their places; sBIT speaks of the palette's 8-bit colours, whatever
            // the index depth.
            if (!same && out.colour_type != PNG_COLOR_TYPE_PALETTE) {
                chunk.size = named(name, "sBIT") ? rewrite_sbit(job, chunk, job->rewritten)
                                                 : rewrite_value(job, chunk, job->rewritten);
                chunk.data = job->rewritten;
                keep = chunk.size != 0;
            }
        } else if (named(name, "hIST")) {
            // hIST has one count for each palette entry, so it no longer fits a palette that grew
            // or went away.
            keep = !palette_changed;
        } else if (named(name, "iCCP")) {
            // A profile made for grey cannot describe RGB samples. `colour` is raised for grey
            // photos alone, so the profiles of other photos stay.
            keep = !out.colour;
        } else if ((name[3] & 0x20) == 0 && !kept_unsafe(name)) {
            keep = false;
        }
        if (keep) {
            // `chunk` is a copy of the list's entry and carries its location along, by which
            // libpng writes it before the palette, before the image data or after it.
            png_set_unknown_chunks(job->write, job->write_info, &chunk, 1);
        } else {
            ++job->result->chunks_dropped;
            job->result->changes |= kPngChunksDropped;
        }
    }
}

// ---- the passes ---------------------------------------------------------------------------

void start_writing(Job* job) {
    job->write = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, job, on_error, on_warning, job,
                                           on_malloc, on_free);
    if (job->write == nullptr) fail(job, kPngNoMemory, "no memory for libpng");
    job->write_info = png_create_info_struct(job->write);
    if (job->write_info == nullptr) fail(job, kPngNoMemory, "no memory for libpng");
    png_set_write_fn(job->write, job, on_write, on_flush);
    // Without this libpng would judge unknown chunks by its own defaults when writing; which ones
    // go out is settled in pass_chunks.
    png_set_keep_unknown_chunks(job->write, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    const Source& s = job->source;
    const Outcome& out = job->outcome;
    png_set_IHDR(job->write, job->write_info, s.width, s.height, out.depth, out.colour_type,
                 s.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (out.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(job->write, job->write_info, out.palette, out.palette_size);
    } else if (s.has_suggested_palette && (out.colour_type & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_PLTE(job->write, job->write_info, s.palette, s.palette_size);
    }
    // The chunks must be on the writer's info before png_write_info, which writes those that
    // belong ahead of the image data.
    pass_chunks(job, 0);
    png_write_info(job->write, job->write_info);
}

void finish_writing(Job* job) {
    // Reads the chunks after the image data into the reader's list and checks the file to its end,
    // so damage there still fails the run.
    png_read_end(job->read, job->read_info);
    pass_chunks(job, job->chunks_before_data);
    png_write_end(job->write, job->write_info);
}

void allocate_rows(Job* job) {
    job->in_row = static_cast<unsigned char*>(std::malloc(job->source.rowbytes));
    job->out_row = static_cast<unsigned char*>(std::malloc(job->outcome.rowbytes + 1));
    if (job->in_row == nullptr || job->out_row == nullptr) fail(job, kPngNoMemory, "no memory");
}

// A picture whose format does not depend on the blend: RGB and RGBA without a colour key.
bool format_known(const Source& s) {
    return (s.colour_type == PNG_COLOR_TYPE_RGB || s.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) &&
           !s.has_key;
}

// Marks a picture row by row with one row held at a time. The output starts only in the last
// reading, because the header needs the final format and cannot be changed later.
void mark_streamed(Job* job) {
    if (!format_known(job->source) && job->placement.x1 > job->placement.x0) {
        // The first reading finds the result's format; the file is then read again.
        job->in_row = static_cast<unsigned char*>(std::malloc(job->source.rowbytes));
        if (job->in_row == nullptr) fail(job, kPngNoMemory, "no memory");
        for (png_uint_32 y = 0; y < job->source.height; ++y) {
            if (y % kStopCheckRows == 0) check_stop(job);
            png_read_row(job->read, job->in_row, nullptr);
            weigh_row(job, job->in_row, y);
        }
        // Reads on to the end chunk, so for a photo read twice any damage is found before the
        // first byte of the result is written.
        png_read_end(job->read, job->read_info);
        // A libpng reader cannot go back, so it is replaced by a new one. The photo's facts, its
        // profile and the count of chunks before the data stay from the first reading.
        stop_reading(job);
        std::free(job->in_row);
        // Cleared because run_png frees this pointer too, and the new reader may fail before
        // allocate_rows sets it again.
        job->in_row = nullptr;
        start_reading(job);
    }
    settle_outcome(job);
    allocate_rows(job);
    start_writing(job);
    const bool same = same_layout(job);
    for (png_uint_32 y = 0; y < job->source.height; ++y) {
        if (y % kStopCheckRows == 0) check_stop(job);
        png_read_row(job->read, job->in_row, nullptr);
        mark_row(job, job->in_row, y, job->out_row);
        png_write_row(job->write, same ? job->in_row : job->out_row);
    }
    finish_writing(job);
}

// An interlaced file gives its rows in several passes, so the picture is held whole. That also
// lets the weighing go over the held rows, with no second reading.
void mark_held(Job* job) {
    const Source& s = job->source;
    if (static_cast<std::uint64_t>(s.rowbytes) * s.height >
        static_cast<std::uint64_t>(job->max_held)) {
        fail(job, kPngTooLarge, "an interlaced picture over the memory it may be held in");
    }
    job->held = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*) * s.height));
    if (job->held == nullptr) fail(job, kPngNoMemory, "no memory");
    job->held[0] = static_cast<unsigned char*>(std::malloc(s.rowbytes * s.height));
    if (job->held[0] == nullptr) fail(job, kPngNoMemory, "no memory for the picture");
    for (png_uint_32 y = 1; y < s.height; ++y) job->held[y] = job->held[y - 1] + s.rowbytes;
    // Must be set before png_read_update_info; png_read_image then makes all the passes and leaves
    // complete rows.
    png_set_interlace_handling(job->read);
    png_read_update_info(job->read, job->read_info);
    png_read_image(job->read, job->held);
    check_stop(job);
    if (!format_known(s)) {
        for (png_uint_32 y = 0; y < s.height; ++y) weigh_row(job, job->held[y], y);
    }
    settle_outcome(job);
    allocate_rows(job);
    start_writing(job);
    const int passes = png_set_interlace_handling(job->write);
    const bool same = same_layout(job);
    if (same) {
        // Blended once, ahead of the passes. Done inside their loop, each pass would blend the
        // logo into rows that already have it.
        for (png_uint_32 y = 0; y < s.height; ++y) mark_row(job, job->held[y], y, nullptr);
    }
    // libpng wants every row in every pass and picks that pass's pixels itself. For a changed
    // layout each pass builds the row anew from the held one, which stays untouched, so the passes
    // agree.
    for (int pass = 0; pass < passes; ++pass) {
        check_stop(job);
        for (png_uint_32 y = 0; y < s.height; ++y) {
            if (!same) mark_row(job, job->held[y], y, job->out_row);
            png_write_row(job->write, same ? job->held[y] : job->out_row);
        }
    }
    finish_writing(job);
}

// The call proper. The only function with libpng's setjmp: it holds no object with a
// destructor, and everything it allocates is in `job`, which mark_png releases.
PngMarkStatus run(Job* job) {
    // setjmp gives 0 when called directly; any fail or libpng error comes back here with 1. It
    // must precede the first libpng call, as on_error jumps to it.
    if (setjmp(job->escape) != 0) return failure_status(job);
    start_reading(job);
    read_source(job);
    // mark_png_takes ends here, with the header and leading chunks checked. Its layout is null and
    // must not be reached below.
    if (job->header_only) return kPngMarked;
    if (!lay_logo(*job->layout, job->source.width, job->source.height, job->result->orientation,
                  PhotoProfile{job->profile, job->profile_size}, &job->placement)) {
        return kPngNoMemory;
    }
    const Placement& at = job->placement;
    // Counted up front over the logo's window, so the count does not depend on how often a row is
    // read or written later; an empty window leaves 0.
    for (std::int64_t sy = at.y0; sy < at.y1; ++sy) {
        for (std::int64_t sx = at.x0; sx < at.x1; ++sx) {
            if (logo_pixel(at, sx, sy) != nullptr) ++job->result->blended_pixels;
        }
    }
    start_outcome(job);
    if (job->source.interlace != PNG_INTERLACE_NONE) {
        mark_held(job);
    } else {
        mark_streamed(job);
    }
    return kPngMarked;
}

// mark_png and mark_png_takes: the signature read, then the job run as far as it is asked.
PngMarkStatus run_png(int in_fd, const LogoLayout* layout, std::int64_t max_bytes, int out_fd,
                      const std::atomic<int>* stop_signal, PngMarkResult* result) {
    // Clearing the result comes first because later steps rely on it: note on an empty message,
    // read_source on orientation 0, and the flags and counts on starting from 0.
    std::memset(result, 0, sizeof *result);
    unsigned char signature[8];
    std::size_t have = 0;
    while (have < sizeof signature) {
        const ssize_t got =
            pread(in_fd, signature + have, sizeof signature - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result->error = errno;
            return kPngReadFailed;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // Only the bytes that are there are compared. An empty file is not a PNG; one of 3 bytes that
    // match the signature's start is a PNG cut short.
    if (have == 0 || std::memcmp(signature, kSignature, have) != 0) return kPngNotPng;
    if (have < sizeof signature) return kPngCutShort;
    auto* job = static_cast<Job*>(std::calloc(1, sizeof(Job)));
    if (job == nullptr) return kPngNoMemory;
    job->in_fd = in_fd;
    job->out_fd = out_fd;
    job->layout = layout;
    job->header_only = layout == nullptr;
    // The smaller of the caller's limit and the built-in one; 0 or less means that only the
    // built-in one holds.
    job->max_held = max_bytes > 0 && max_bytes < kPngMaxHeldBytes ? max_bytes : kPngMaxHeldBytes;
    job->stop_signal = stop_signal;
    job->result = result;
    job->failure = kPngMarked;
    const PngMarkStatus status = run(job);
    // The reader and writer go before the job, because freeing their memory calls on_free, which
    // updates the job's account.
    stop_reading(job);
    if (job->write != nullptr) png_destroy_write_struct(&job->write, &job->write_info);
    std::free(job->in_row);
    std::free(job->out_row);
    std::free(job->profile);
    // held[0] may be read only if the row table was made; it is null itself when the block for the
    // rows could not be had.
    if (job->held != nullptr) std::free(job->held[0]);
    std::free(job->held);
    std::free(job);
    return status;
}

}  // namespace

PngMarkStatus mark_png(int in_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                       const std::atomic<int>* stop_signal, PngMarkResult* result) {
    return run_png(in_fd, &layout, max_bytes, out_fd, stop_signal, result);
}

PngMarkStatus mark_png_takes(int in_fd, PngMarkResult* result) {
    // The null layout is what makes the run stop after the header. The output descriptor of -1 is
    // not used, since that stop comes before any writer exists.
    return run_png(in_fd, nullptr, 0, -1, nullptr, result);
}
