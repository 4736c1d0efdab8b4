// A TIFF photo marked in its own format with libtiff (see mark_tiff.h).
#include "picture/mark_tiff.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include "picture/logo_placement.h"

namespace {

// Names of the private tags made known to the writer, each "Tag N"; past this many, a tag
// unknown to libtiff is left out.
const int kMaxNamedTags = 512;

struct Job;

// A copy of bytes written outside the pieces' data (the header, directories and the tags'
// values): libtiff reads its directories back to link the next one, and the output may be open
// for writing only.
struct Kept {
    Kept* next;
    std::int64_t at;
    std::int64_t size;
    unsigned char bytes[1];
};

// One end of the copy as libtiff reaches it: offsets from `base` of the descriptor.
struct Io {
    Job* job;
    int fd;
    std::int64_t base;
    std::int64_t pos;
    std::int64_t end;  // the input's size; the output's bytes so far
    bool output;
    bool in_pieces;  // writing pieces' data: not kept
    Kept* kept;
};

struct Job {
    const LogoLayout* layout;  // nullptr: mark_tiff_takes
    std::int64_t max_bytes;
    const std::atomic<int>* stop_signal;
    TiffMarkResult* result;
    Io in_io;
    Io out_io;
    TIFF* in;
    TIFF* out;
    TiffMarkStatus failure;  // set where the cause is known before libtiff's error follows
    bool libtiff_failed;
    bool read_warned;
    Placement placement;
    // The first page.
    std::uint32_t width, height;
    std::uint16_t bits, samples, photometric, planar, compression;
    bool tiled;
    std::uint32_t rows_per_strip, tile_width, tile_height;
    bool grey;
    bool colour_out;  // grey becomes RGB
    unsigned char* in_piece;
    unsigned char* out_piece;
    unsigned char* raw;
    std::int64_t raw_size;
    unsigned char* check;  // a later page's pieces decoded
    std::int64_t check_size;
    int named_tags;
    char names[kMaxNamedTags][16];
};

void note(Job* job, const char* text) {
    if (job->result->message[0] != '\0') return;
    std::snprintf(job->result->message, sizeof job->result->message, "%s", text);
}

TiffMarkStatus refuse(Job* job, TiffMarkStatus status, const char* text) {
    note(job, text);
    if (job->failure == kTiffMarked) job->failure = status;
    return job->failure;
}

// ---- libtiff's input, output and messages -------------------------------------------------

// The output's bytes [pos, pos + size) from the copies kept of them.
tmsize_t read_kept(Io* io, unsigned char* data, tmsize_t size) {
    for (const Kept* k = io->kept; k != nullptr; k = k->next) {
        if (io->pos >= k->at && io->pos + size <= k->at + k->size) {
            std::memcpy(data, k->bytes + (io->pos - k->at), static_cast<std::size_t>(size));
            io->pos += size;
            return size;
        }
    }
    io->job->result->error = EIO;
    refuse(io->job, kTiffWriteFailed, "libtiff read back bytes it had not written");
    return -1;
}

tmsize_t on_read(thandle_t handle, void* data, tmsize_t size) {
    Io* io = static_cast<Io*>(handle);
    if (io->output) return read_kept(io, static_cast<unsigned char*>(data), size);
    // Nothing is read past the file's end (which a damaged directory may point far beyond, where
    // pread would refuse the offset as invalid rather than give the end of the file).
    if (io->pos >= io->end) return 0;
    if (size > io->end - io->pos) size = static_cast<tmsize_t>(io->end - io->pos);
    auto* bytes = static_cast<unsigned char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t got = pread(io->fd, bytes + done, static_cast<std::size_t>(size - done),
                                  static_cast<off_t>(io->base + io->pos));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            io->job->result->error = errno;
            refuse(io->job, io->output ? kTiffWriteFailed : kTiffReadFailed, "read failed");
            return -1;
        }
        if (got == 0) break;
        done += got;
        io->pos += got;
    }
    return done;
}

tmsize_t on_write(thandle_t handle, void* data, tmsize_t size) {
    Io* io = static_cast<Io*>(handle);
    if (!io->output) return -1;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!io->in_pieces && size > 0) {
        auto* k = static_cast<Kept*>(std::malloc(sizeof(Kept) + static_cast<std::size_t>(size)));
        if (k == nullptr) {
            refuse(io->job, kTiffNoMemory, "no memory for a directory");
            return -1;
        }
        k->next = io->kept;
        k->at = io->pos;
        k->size = size;
        std::memcpy(k->bytes, bytes, static_cast<std::size_t>(size));
        io->kept = k;
    }
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(io->fd, bytes + done, static_cast<std::size_t>(size - done),
                                   static_cast<off_t>(io->base + io->pos));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            io->job->result->error = put < 0 ? errno : EIO;
            refuse(io->job, kTiffWriteFailed, "write failed");
            return -1;
        }
        done += put;
        io->pos += put;
    }
    if (io->pos > io->end) io->end = io->pos;
    return done;
}

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    Io* io = static_cast<Io*>(handle);
    std::int64_t from = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->end : 0;
    if (offset > static_cast<toff_t>(INT64_MAX - from)) return static_cast<toff_t>(-1);
    io->pos = from + static_cast<std::int64_t>(offset);
    return static_cast<toff_t>(io->pos);
}

int on_close(thandle_t) { return 0; }

toff_t on_size(thandle_t handle) { return static_cast<toff_t>(static_cast<Io*>(handle)->end); }

int on_map(thandle_t, void**, toff_t*) { return 0; }

void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Job* job = static_cast<Job*>(user);
    job->libtiff_failed = true;
    if (job->result->message[0] == '\0') {
        char text[160];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(job->result->message, sizeof job->result->message, "%s: %s",
                      module != nullptr ? module : "libtiff", text);
    }
    return 1;
}

// A warning while reading says the file is not as it should be, and refuses it; but for a tag
// libtiff does not know, which it reads as it is and which is kept.
int on_read_warning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Job* job = static_cast<Job*>(user);
    char text[160];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strncmp(text, "Unknown field with tag", 22) == 0) return 1;
    job->read_warned = true;
    if (job->result->message[0] == '\0') {
        std::snprintf(job->result->message, sizeof job->result->message, "%s: %s",
                      module != nullptr ? module : "libtiff", text);
    }
    return 1;
}

// The writer's warnings say nothing of the photo.
int on_write_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What a failed libtiff call means.
TiffMarkStatus failure_status(Job* job) {
    if (job->failure != kTiffMarked) return job->failure;
    const char* text = job->result->message;
    if (std::strstr(text, "beyond the") != nullptr && std::strstr(text, "limit") != nullptr) {
        return job->failure = kTiffTooLarge;
    }
    // libtiff asks for no memory at all for a directory of no entries, and calls that a failed
    // allocation: the file is damaged, not the machine short of memory.
    if (std::strstr(text, "emory") != nullptr && std::strstr(text, "(0 elements") == nullptr) {
        return job->failure = kTiffNoMemory;
    }
    // A directory, or strips' byte counts (which libtiff calls bogus when they reach past the
    // end of the file), that the file ends before.
    if (std::strstr(text, "Cannot read") != nullptr || std::strstr(text, "Can not read") != nullptr ||
        std::strstr(text, "Read error") != nullptr ||
        std::strstr(text, "Bogus \"StripByteCounts\"") != nullptr) {
        return job->failure = kTiffCutShort;
    }
    return job->failure = kTiffDamaged;
}

// Whether the input is still sound after a call on it that reported `ok`.
bool sound(Job* job, bool ok) { return ok && !job->read_warned && !job->libtiff_failed; }

void check_stop(Job* job) {
    if (job->stop_signal != nullptr && job->stop_signal->load() != 0) {
        refuse(job, kTiffStopped, "stopped");
    }
}

// ---- tags ----------------------------------------------------------------------------------

enum TagKind { kU16, kU32, kFloat, kDouble, kPair, kFloats, kExtra, kColourMap, kTransfer,
               kTables, kDroppedList, kDroppedText };

struct StandardTag {
    ttag_t tag;
    TagKind kind;
};

// The tags libtiff keeps in fields of its own (not among the custom values it lists), in an
// order in which each can be set: the compression before the predictor and tables, depth and
// samples before what depends on them.
const StandardTag kStandardTags[] = {
    {TIFFTAG_SUBFILETYPE, kU32},      {TIFFTAG_IMAGEWIDTH, kU32},
    {TIFFTAG_IMAGELENGTH, kU32},      {TIFFTAG_IMAGEDEPTH, kU32},
    {TIFFTAG_BITSPERSAMPLE, kU16},    {TIFFTAG_SAMPLESPERPIXEL, kU16},
    {TIFFTAG_EXTRASAMPLES, kExtra},   {TIFFTAG_SAMPLEFORMAT, kU16},
    {TIFFTAG_COMPRESSION, kU16},      {TIFFTAG_PHOTOMETRIC, kU16},
    {TIFFTAG_PLANARCONFIG, kU16},     {TIFFTAG_ROWSPERSTRIP, kU32},
    {TIFFTAG_TILEWIDTH, kU32},        {TIFFTAG_TILELENGTH, kU32},
    {TIFFTAG_TILEDEPTH, kU32},        {TIFFTAG_PREDICTOR, kU16},
    {TIFFTAG_JPEGTABLES, kTables},    {TIFFTAG_THRESHHOLDING, kU16},
    {TIFFTAG_FILLORDER, kU16},        {TIFFTAG_ORIENTATION, kU16},
    {TIFFTAG_MINSAMPLEVALUE, kU16},   {TIFFTAG_MAXSAMPLEVALUE, kU16},
    {TIFFTAG_SMINSAMPLEVALUE, kDouble}, {TIFFTAG_SMAXSAMPLEVALUE, kDouble},
    {TIFFTAG_XRESOLUTION, kFloat},    {TIFFTAG_YRESOLUTION, kFloat},
    {TIFFTAG_RESOLUTIONUNIT, kU16},   {TIFFTAG_XPOSITION, kFloat},
    {TIFFTAG_YPOSITION, kFloat},      {TIFFTAG_PAGENUMBER, kPair},
    {TIFFTAG_HALFTONEHINTS, kPair},   {TIFFTAG_YCBCRSUBSAMPLING, kPair},
    {TIFFTAG_YCBCRPOSITIONING, kU16}, {TIFFTAG_REFERENCEBLACKWHITE, kFloats},
    {TIFFTAG_COLORMAP, kColourMap},   {TIFFTAG_TRANSFERFUNCTION, kTransfer},
    {TIFFTAG_SUBIFD, kDroppedList},   {TIFFTAG_INKNAMES, kDroppedText},
};

void dropped(Job* job) {
    ++job->result->tags_dropped;
    job->result->changes |= kTiffTagsDropped;
}

// The result's value of a first page's tag where it differs from the photo's: grey become RGB.
bool override_u16(const Job* job, bool first, ttag_t tag, std::uint16_t* value) {
    if (!first || !job->colour_out) return false;
    if (tag == TIFFTAG_PHOTOMETRIC) *value = PHOTOMETRIC_RGB;
    else if (tag == TIFFTAG_SAMPLESPERPIXEL) *value = static_cast<std::uint16_t>(job->samples + 2);
    else return false;
    return true;
}

bool copy_standard_tag(Job* job, bool first, const StandardTag& t) {
    TIFF* in = job->in;
    TIFF* out = job->out;
    switch (t.kind) {
        case kU16: {
            std::uint16_t v = 0;
            const bool set = TIFFGetField(in, t.tag, &v) == 1;
            if (!override_u16(job, first, t.tag, &v) && !set) return true;
            return TIFFSetField(out, t.tag, v) == 1;
        }
        case kU32: {
            std::uint32_t v = 0;
            if (TIFFGetField(in, t.tag, &v) != 1) return true;
            return TIFFSetField(out, t.tag, v) == 1;
        }
        case kFloat: {
            float v = 0;
            if (TIFFGetField(in, t.tag, &v) != 1) return true;
            return TIFFSetField(out, t.tag, static_cast<double>(v)) == 1;
        }
        case kDouble: {
            double v = 0;
            if (TIFFGetField(in, t.tag, &v) != 1) return true;
            return TIFFSetField(out, t.tag, v) == 1;
        }
        case kPair: {
            std::uint16_t a = 0, b = 0;
            if (TIFFGetField(in, t.tag, &a, &b) != 1) return true;
            return TIFFSetField(out, t.tag, a, b) == 1;
        }
        case kFloats: {
            float* v = nullptr;
            if (TIFFGetField(in, t.tag, &v) != 1) return true;
            return TIFFSetField(out, t.tag, v) == 1;
        }
        case kExtra: {
            std::uint16_t count = 0;
            std::uint16_t* v = nullptr;
            if (TIFFGetField(in, t.tag, &count, &v) != 1) return true;
            return TIFFSetField(out, t.tag, count, v) == 1;
        }
        case kColourMap: {
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (TIFFGetField(in, t.tag, &r, &g, &b) != 1) return true;
            return TIFFSetField(out, t.tag, r, g, b) == 1;
        }
        case kTransfer: {
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (TIFFGetField(in, t.tag, &r, &g, &b) != 1) return true;
            if (first && job->colour_out) {  // a grey transfer function
                dropped(job);
                return true;
            }
            return TIFFSetField(out, t.tag, r, g, b) == 1;
        }
        case kTables: {
            std::uint32_t count = 0;
            void* v = nullptr;
            if (TIFFGetField(in, t.tag, &count, &v) != 1) return true;
            return TIFFSetField(out, t.tag, count, v) == 1;
        }
        case kDroppedList: {
            std::uint16_t count = 0;
            std::uint64_t* v = nullptr;
            if (TIFFGetField(in, t.tag, &count, &v) == 1) dropped(job);
            return true;
        }
        case kDroppedText: {
            char* v = nullptr;
            if (TIFFGetField(in, t.tag, &v) == 1) dropped(job);
            return true;
        }
    }
    return true;
}

// Makes a tag the writer does not know known to it, as the reader has it.
bool make_known(Job* job, const TIFFField* field) {
    const ttag_t tag = TIFFFieldTag(field);
    if (TIFFFindField(job->out, tag, TIFF_ANY) != nullptr) return true;
    if (job->named_tags == kMaxNamedTags) return false;
    char* name = job->names[job->named_tags++];
    std::snprintf(name, sizeof job->names[0], "Tag %u", static_cast<unsigned>(tag));
    TIFFFieldInfo info{tag,
                       static_cast<short>(TIFFFieldReadCount(field)),
                       static_cast<short>(TIFFFieldWriteCount(field)),
                       TIFFFieldDataType(field),
                       FIELD_CUSTOM,
                       1,
                       static_cast<unsigned char>(TIFFFieldPassCount(field)),
                       name};
    return TIFFMergeFieldInfo(job->out, &info, 1) == 0;
}

// One of the reader's custom values (any tag but those in kStandardTags) given to the writer,
// with its type and count.
bool copy_custom_tag(Job* job, const TIFFField* field) {
    TIFF* in = job->in;
    TIFF* out = job->out;
    const ttag_t tag = TIFFFieldTag(field);
    if (!make_known(job, field)) return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (TIFFFieldPassCount(field) != 0) {
        void* data = nullptr;
        if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
            std::uint32_t count = 0;
            if (TIFFGetField(in, tag, &count, &data) != 1) return true;
            return TIFFSetField(out, tag, count, data) == 1;
        }
        std::uint16_t count = 0;
        if (TIFFGetField(in, tag, &count, &data) != 1) return true;
        return TIFFSetField(out, tag, count, data) == 1;
    }
    if (type == TIFF_ASCII || TIFFFieldReadCount(field) != 1) {
        void* data = nullptr;
        if (TIFFGetField(in, tag, &data) != 1) return true;
        return TIFFSetField(out, tag, data) == 1;
    }
    union {
        std::uint8_t u8;
        std::uint16_t u16;
        std::uint32_t u32;
        std::uint64_t u64;
        float f;
        double d;
    } v;
    std::memset(&v, 0, sizeof v);
    if (TIFFGetField(in, tag, &v) != 1) return true;
    const int size = TIFFFieldSetGetSize(field);
    switch (type) {
        case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT: case TIFF_DOUBLE:
            return TIFFSetField(out, tag, size == 8 ? v.d : static_cast<double>(v.f)) == 1;
        default:
            break;
    }
    switch (size) {
        case 1: return TIFFSetField(out, tag, static_cast<int>(v.u8)) == 1;
        case 2: return TIFFSetField(out, tag, static_cast<int>(v.u16)) == 1;
        case 4: return TIFFSetField(out, tag, v.u32) == 1;
        case 8: return TIFFSetField(out, tag, v.u64) == 1;
        default: return false;
    }
}

// Every custom value of the reader's directory but `skip_a` and `skip_b` (0: none; tag 0 is a
// GPS directory's version, copied as any other) given to the writer; those it will not take
// are counted.
void copy_custom_tags(Job* job, ttag_t skip_a, ttag_t skip_b, bool drop_profile) {
    const int count = TIFFGetTagListCount(job->in);
    for (int i = 0; i < count; ++i) {
        const ttag_t tag = TIFFGetTagListEntry(job->in, i);
        if (tag != 0 && (tag == skip_a || tag == skip_b)) continue;
        if (tag == TIFFTAG_ICCPROFILE && drop_profile) {
            dropped(job);
            continue;
        }
        const TIFFField* field = TIFFFieldWithTag(job->in, tag);
        if (field == nullptr || !copy_custom_tag(job, field)) {
            job->libtiff_failed = false;  // the writer's complaint: the tag alone is left out
            job->result->message[0] = '\0';
            dropped(job);
        }
    }
}

// The EXIF or GPS directory the page points to through `tag`, read and written again as a
// directory of the result's; its offset there in *offset (0: the page has none).
TiffMarkStatus copy_sub_directory(Job* job, int page, ttag_t tag, std::uint64_t* offset) {
    *offset = 0;
    std::uint64_t at = 0;
    if (TIFFGetField(job->in, tag, &at) != 1) return kTiffMarked;
    const bool exif = tag == TIFFTAG_EXIFIFD;
    if (!sound(job, (exif ? TIFFReadEXIFDirectory(job->in, at)
                          : TIFFReadGPSDirectory(job->in, at)) == 1)) {
        return failure_status(job);
    }
    if ((exif ? TIFFCreateEXIFDirectory(job->out) : TIFFCreateGPSDirectory(job->out)) != 0) {
        return refuse(job, kTiffNoMemory, "the writer could not start a directory");
    }
    copy_custom_tags(job, exif ? TIFFTAG_INTEROPERABILITYIFD : 0, 0, false);
    // When none of its tags could be kept the directory is left out, and the page's pointer to
    // it with it (counted): libtiff writes no directory without entries.
    if (TIFFGetTagListCount(job->out) == 0) {
        dropped(job);
    } else if (TIFFWriteCustomDirectory(job->out, offset) != 1) {
        return failure_status(job);
    }
    TIFFFreeDirectory(job->out);
    TIFFCreateDirectory(job->out);
    if (!sound(job, TIFFSetDirectory(job->in, static_cast<tdir_t>(page)) == 1)) {
        return failure_status(job);
    }
    return kTiffMarked;
}

// The tags of the reader's current directory, page `page`, given to the writer.
TiffMarkStatus copy_tags(Job* job, int page) {
    std::uint64_t exif = 0, gps = 0;
    TiffMarkStatus status = copy_sub_directory(job, page, TIFFTAG_EXIFIFD, &exif);
    if (status == kTiffMarked) status = copy_sub_directory(job, page, TIFFTAG_GPSIFD, &gps);
    if (status != kTiffMarked) return status;
    const bool first = page == 0;
    for (const StandardTag& t : kStandardTags) {
        if (!copy_standard_tag(job, first, t)) {
            return refuse(job, kTiffNotSupported, "a tag the writer does not take");
        }
    }
    copy_custom_tags(job, TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD, first && job->colour_out);
    if (exif != 0) TIFFSetField(job->out, TIFFTAG_EXIFIFD, exif);
    if (gps != 0) TIFFSetField(job->out, TIFFTAG_GPSIFD, gps);
    return kTiffMarked;
}

// ---- the first page's pieces ---------------------------------------------------------------

// A strip or tile of one plane: stored columns [x0, x1) of rows [y0, y1), `stride` bytes a row
// in its buffer.
struct Piece {
    std::uint32_t index;
    int plane;
    std::int64_t x0, x1, y0, y1;
    std::size_t stride;
};

std::uint32_t pieces_per_plane(const Job* job) {
    if (!job->tiled) {
        return (job->height + job->rows_per_strip - 1) / job->rows_per_strip;
    }
    const std::uint32_t across = (job->width + job->tile_width - 1) / job->tile_width;
    const std::uint32_t down = (job->height + job->tile_height - 1) / job->tile_height;
    return across * down;
}

Piece piece_at(const Job* job, std::uint32_t index) {
    const std::uint32_t per_plane = pieces_per_plane(job);
    Piece p{index, static_cast<int>(index / per_plane), 0, 0, 0, 0, 0};
    const std::uint32_t k = index % per_plane;
    const std::size_t sample_bytes = job->bits / 8;
    const std::size_t per_pixel =
        job->planar == PLANARCONFIG_SEPARATE ? sample_bytes : sample_bytes * job->samples;
    if (!job->tiled) {
        p.x1 = job->width;
        p.y0 = std::int64_t{k} * job->rows_per_strip;
        p.y1 = p.y0 + job->rows_per_strip;
        p.stride = per_pixel * job->width;
    } else {
        const std::uint32_t across = (job->width + job->tile_width - 1) / job->tile_width;
        p.x0 = std::int64_t{k % across} * job->tile_width;
        p.x1 = p.x0 + job->tile_width;
        p.y0 = std::int64_t{k / across} * job->tile_height;
        p.y1 = p.y0 + job->tile_height;
        p.stride = per_pixel * job->tile_width;
    }
    if (p.y1 > job->height) p.y1 = job->height;
    return p;
}

// Whether the logo's band reaches piece `p`'s colour samples.
bool in_band(const Job* job, const Piece& p) {
    const Placement& at = job->placement;
    if (job->planar == PLANARCONFIG_SEPARATE && p.plane >= (job->grey ? 1 : 3)) return false;
    return p.y0 < at.y1 && at.y0 < p.y1 && p.x0 < at.x1 && at.x0 < p.x1 && at.x0 < at.x1;
}

unsigned get(const unsigned char* at, bool sixteen) {
    if (!sixteen) return *at;
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

void put(unsigned char* at, bool sixteen, unsigned value) {
    if (!sixteen) {
        *at = static_cast<unsigned char>(value);
        return;
    }
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(at, &v, 2);
}

std::size_t sample_bytes(const Job* job) { return job->bits / 8u; }

// The bytes of one pixel in the photo's pieces.
std::size_t pixel_bytes(const Job* job) {
    return job->planar == PLANARCONFIG_SEPARATE ? sample_bytes(job)
                                                : sample_bytes(job) * job->samples;
}

// Visits the lit pixels of piece `p`, whose bytes are `data` at `per_pixel` bytes a pixel and
// p.stride a row: f(first sample of the pixel, logo's blue, green, red).
template <typename F>
void for_lit_pixels(const Job* job, const Piece& p, unsigned char* data, std::size_t per_pixel,
                    F f) {
    const Placement& at = job->placement;
    const std::int64_t y0 = p.y0 > at.y0 ? p.y0 : at.y0;
    const std::int64_t y1 = p.y1 < at.y1 ? p.y1 : at.y1;
    const std::int64_t x0 = p.x0 > at.x0 ? p.x0 : at.x0;
    std::int64_t x1 = p.x1 < at.x1 ? p.x1 : at.x1;
    if (x1 > job->width) x1 = job->width;
    for (std::int64_t y = y0; y < y1; ++y) {
        unsigned char* row = data + static_cast<std::size_t>(y - p.y0) * p.stride;
        for (std::int64_t x = x0; x < x1; ++x) {
            const unsigned char* bgr = logo_pixel(at, x, y);
            if (bgr != nullptr) f(row + static_cast<std::size_t>(x - p.x0) * per_pixel, bgr);
        }
    }
}

// Blends `channels` samples from each lit pixel of `data` on, the first under the logo's
// channel `first_channel` (0 red, 1 green, 2 blue) and on; whether any sample changed.
bool blend_piece(const Job* job, const Piece& p, unsigned char* data, std::size_t per_pixel,
                 int channels, int first_channel) {
    const bool sixteen = job->bits == 16;
    const std::size_t sb = sample_bytes(job);
    const unsigned char* blend = job->placement.laid.blend;
    bool changed = false;
    for_lit_pixels(job, p, data, per_pixel, [&](unsigned char* at, const unsigned char* bgr) {
        for (int k = 0; k < channels; ++k) {
            unsigned char* sample = at + static_cast<std::size_t>(k) * sb;
            const unsigned v = get(sample, sixteen);
            const unsigned r = blend_sample(blend, v, bgr[2 - first_channel - k], sixteen);
            if (r == v) continue;
            put(sample, sixteen, r);
            changed = true;
        }
    });
    return changed;
}

// Whether a grey piece stays grey under the logo.
bool stays_grey(const Job* job, const Piece& p, unsigned char* data) {
    const bool sixteen = job->bits == 16;
    const unsigned char* blend = job->placement.laid.blend;
    bool grey = true;
    for_lit_pixels(job, p, data, pixel_bytes(job), [&](unsigned char* at, const unsigned char* bgr) {
        const unsigned v = get(at, sixteen);
        const unsigned r = blend_sample(blend, v, bgr[2], sixteen);
        if (blend_sample(blend, v, bgr[1], sixteen) != r ||
            blend_sample(blend, v, bgr[0], sixteen) != r) {
            grey = false;
        }
    });
    return grey;
}

TiffMarkStatus read_piece(Job* job, const Piece& p, tmsize_t* bytes) {
    *bytes = job->tiled ? TIFFReadEncodedTile(job->in, p.index, job->in_piece, -1)
                        : TIFFReadEncodedStrip(job->in, p.index, job->in_piece, -1);
    if (!sound(job, *bytes > 0)) return failure_status(job);
    return kTiffMarked;
}

TiffMarkStatus write_piece(Job* job, std::uint32_t index, unsigned char* data, tmsize_t bytes) {
    job->out_io.in_pieces = true;
    const tmsize_t put = job->tiled ? TIFFWriteEncodedTile(job->out, index, data, bytes)
                                    : TIFFWriteEncodedStrip(job->out, index, data, bytes);
    job->out_io.in_pieces = false;
    if (put < 0 || job->libtiff_failed) {
        return job->failure != kTiffMarked ? job->failure
                                           : refuse(job, kTiffWriteFailed, "the encoder failed");
    }
    ++job->result->pieces_marked;
    return kTiffMarked;
}

// Decodes piece `index` of the reader's directory into `into` (of the directory's strip or tile
// size), only to see it decode: a piece carried as stored is read through its codec first, so
// that a damaged one refuses the photo as it would under the logo. *decoded: its bytes decoded.
TiffMarkStatus verify_piece(Job* job, std::uint32_t index, unsigned char* into,
                            tmsize_t* decoded) {
    *decoded = job->tiled ? TIFFReadEncodedTile(job->in, index, into, -1)
                          : TIFFReadEncodedStrip(job->in, index, into, -1);
    if (!sound(job, *decoded > 0)) return failure_status(job);
    return kTiffMarked;
}

// Piece `in_index` of the reader's directory carried as stored to piece `out_index` of the
// writer's; `decoded` is its bytes decoded (0: not known). An uncompressed piece is carried as
// far as its pixels go: stored bytes after them are no part of the picture, and carried they
// give the pieces unequal byte counts, which libtiff's reader calls wrong in an uncompressed page.
TiffMarkStatus copy_raw(Job* job, std::uint32_t in_index, std::uint32_t out_index,
                        tmsize_t decoded) {
    auto size = static_cast<tmsize_t>(TIFFGetStrileByteCount(job->in, in_index));
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(job->in, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE && decoded > 0 && size > decoded) size = decoded;
    if (size > job->raw_size) return refuse(job, kTiffTooLarge, "a strip over the memory cap");
    tmsize_t got = 0;
    if (size > 0) {
        got = job->tiled ? TIFFReadRawTile(job->in, in_index, job->raw, size)
                         : TIFFReadRawStrip(job->in, in_index, job->raw, size);
        if (!sound(job, got == size)) return failure_status(job);
    }
    job->out_io.in_pieces = true;
    const tmsize_t put = job->tiled ? TIFFWriteRawTile(job->out, out_index, job->raw, got)
                                    : TIFFWriteRawStrip(job->out, out_index, job->raw, got);
    job->out_io.in_pieces = false;
    if (put != got || job->libtiff_failed) {
        return job->failure != kTiffMarked ? job->failure
                                           : refuse(job, kTiffWriteFailed, "write failed");
    }
    return kTiffMarked;
}

// The first page's pieces under the logo: whether grey stays grey.
TiffMarkStatus weigh(Job* job) {
    const std::uint32_t per_plane = pieces_per_plane(job);
    for (std::uint32_t i = 0; i < per_plane && !job->colour_out; ++i) {
        const Piece p = piece_at(job, i);
        if (!in_band(job, p)) continue;
        check_stop(job);
        if (job->failure != kTiffMarked) return job->failure;
        tmsize_t bytes = 0;
        const TiffMarkStatus status = read_piece(job, p, &bytes);
        if (status != kTiffMarked) return status;
        if (!stays_grey(job, p, job->in_piece)) job->colour_out = true;
    }
    return kTiffMarked;
}

// A grey piece written as RGB: contiguous, the three colours then the extra samples of each
// pixel; separate, the grey plane as three colour planes and each extra plane after them.
TiffMarkStatus write_coloured(Job* job, const Piece& p, tmsize_t bytes) {
    const std::uint32_t per_plane = pieces_per_plane(job);
    const std::uint32_t k = p.index % per_plane;
    const std::size_t sb = sample_bytes(job);
    if (job->planar == PLANARCONFIG_SEPARATE) {
        if (p.plane > 0) {
            tmsize_t decoded = 0;
            const TiffMarkStatus status = verify_piece(job, p.index, job->in_piece, &decoded);
            if (status != kTiffMarked) return status;
            const std::uint32_t plane = static_cast<std::uint32_t>(p.plane);
            return copy_raw(job, p.index, (plane + 2u) * per_plane + k, decoded);
        }
        for (int c = 0; c < 3; ++c) {
            std::memcpy(job->out_piece, job->in_piece, static_cast<std::size_t>(bytes));
            blend_piece(job, p, job->out_piece, sb, 1, c);
            const TiffMarkStatus status =
                write_piece(job, static_cast<std::uint32_t>(c) * per_plane + k, job->out_piece,
                            bytes);
            if (status != kTiffMarked) return status;
        }
        return kTiffMarked;
    }
    const std::size_t in_pixel = sb * job->samples;
    const std::size_t out_pixel = sb * (job->samples + 2u);
    const std::size_t pixels = static_cast<std::size_t>(bytes) / in_pixel;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char* from = job->in_piece + i * in_pixel;
        unsigned char* to = job->out_piece + i * out_pixel;
        for (std::size_t c = 0; c < 3; ++c) std::memcpy(to + c * sb, from, sb);
        std::memcpy(to + 3 * sb, from + sb, in_pixel - sb);
    }
    Piece q = p;
    q.stride = p.stride / in_pixel * out_pixel;
    blend_piece(job, q, job->out_piece, out_pixel, 3, 0);
    return write_piece(job, p.index, job->out_piece, static_cast<tmsize_t>(pixels * out_pixel));
}

TiffMarkStatus mark_pieces(Job* job) {
    const std::uint32_t count = job->tiled ? TIFFNumberOfTiles(job->in)
                                           : TIFFNumberOfStrips(job->in);
    const bool separate = job->planar == PLANARCONFIG_SEPARATE;
    for (std::uint32_t i = 0; i < count; ++i) {
        check_stop(job);
        if (job->failure != kTiffMarked) return job->failure;
        const Piece p = piece_at(job, i);
        TiffMarkStatus status = kTiffMarked;
        if (job->colour_out && !(separate && p.plane > 0)) {
            tmsize_t bytes = 0;
            status = read_piece(job, p, &bytes);
            if (status == kTiffMarked) status = write_coloured(job, p, bytes);
        } else if (job->colour_out) {
            status = write_coloured(job, p, 0);
        } else if (in_band(job, p)) {
            tmsize_t bytes = 0;
            status = read_piece(job, p, &bytes);
            // Grey that stays grey: its red blend stands for the three, which agree.
            const int channels = job->grey || separate ? 1 : 3;
            if (status == kTiffMarked &&
                blend_piece(job, p, job->in_piece, pixel_bytes(job), channels,
                            separate ? p.plane : 0)) {
                status = write_piece(job, i, job->in_piece, bytes);
            } else if (status == kTiffMarked) {
                status = copy_raw(job, i, i, bytes);
                ++job->result->pieces_copied;
            }
        } else {
            tmsize_t decoded = 0;
            status = verify_piece(job, i, job->in_piece, &decoded);
            if (status == kTiffMarked) status = copy_raw(job, i, i, decoded);
            ++job->result->pieces_copied;
        }
        if (status != kTiffMarked) return status;
    }
    return kTiffMarked;
}

// ---- pages ---------------------------------------------------------------------------------

// Whether every strip or tile of the reader's directory lies within the file; the largest one's
// size in *largest.
TiffMarkStatus check_pieces(Job* job, std::int64_t* largest) {
    const std::uint32_t count = TIFFIsTiled(job->in) ? TIFFNumberOfTiles(job->in)
                                                     : TIFFNumberOfStrips(job->in);
    *largest = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = TIFFGetStrileOffset(job->in, i);
        const std::uint64_t size = TIFFGetStrileByteCount(job->in, i);
        if (job->libtiff_failed || job->read_warned) return failure_status(job);
        if (at > static_cast<std::uint64_t>(job->in_io.end) ||
            size > static_cast<std::uint64_t>(job->in_io.end) - at) {
            return refuse(job, kTiffCutShort, "a strip or tile lies past the end of the file");
        }
        if (static_cast<std::int64_t>(size) > *largest) *largest = static_cast<std::int64_t>(size);
    }
    return kTiffMarked;
}

bool over_cap(const Job* job, std::int64_t bytes) {
    return job->max_bytes > 0 && bytes > job->max_bytes;
}

TiffMarkStatus hold_raw(Job* job, std::int64_t largest) {
    if (largest <= job->raw_size) return kTiffMarked;
    if (over_cap(job, largest)) return refuse(job, kTiffTooLarge, "a strip over the memory cap");
    std::free(job->raw);
    job->raw = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(largest)));
    job->raw_size = job->raw == nullptr ? 0 : largest;
    if (job->raw == nullptr) return refuse(job, kTiffNoMemory, "no memory for a strip");
    return kTiffMarked;
}

// What the first page is; kTiffNotSupported for a kind not taken.
TiffMarkStatus describe_first_page(Job* job) {
    TIFF* in = job->in;
    TiffMarkResult* r = job->result;
    std::uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    std::uint16_t sub_count = 0;
    void* subs = nullptr;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &job->width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &job->height);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &job->bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &job->samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &job->planar);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &job->compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(in, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(in, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &job->photometric) != 1) {
        return refuse(job, kTiffNotSupported, "no photometric tag");
    }
    job->tiled = TIFFIsTiled(in) != 0;
    if (job->tiled) {
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &job->tile_width);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &job->tile_height);
    } else {
        TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &job->rows_per_strip);
        if (job->rows_per_strip == 0 || job->rows_per_strip > job->height) {
            job->rows_per_strip = job->height;
        }
    }
    r->width = job->width;
    r->height = job->height;
    r->compression = job->compression;
    r->photometric_in = r->photometric_out = job->photometric;
    r->bits_per_sample = job->bits;
    r->samples_in = r->samples_out = job->samples;
    r->separate_planes = job->planar == PLANARCONFIG_SEPARATE;
    r->tiled = job->tiled;
    r->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    if (!sound(job, true)) return failure_status(job);
    switch (job->compression) {
        case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: case COMPRESSION_PACKBITS:
            break;
        default:
            return refuse(job, kTiffNotSupported, "a compression not taken");
    }
    job->grey = job->photometric == PHOTOMETRIC_MINISBLACK;
    if (!job->grey && job->photometric != PHOTOMETRIC_RGB) {
        return refuse(job, kTiffNotSupported, "a photometric not taken");
    }
    if (job->bits != 8 && job->bits != 16) return refuse(job, kTiffNotSupported, "a depth not taken");
    if (format != SAMPLEFORMAT_UINT) return refuse(job, kTiffNotSupported, "samples not unsigned");
    const int colours = job->grey ? 1 : 3;
    if (job->samples < colours || job->samples - colours != extra_count) {
        return refuse(job, kTiffNotSupported, "samples not matching the photometric");
    }
    for (std::uint16_t i = 0; i < extra_count; ++i) {
        if (extra[i] == EXTRASAMPLE_ASSOCALPHA) {
            return refuse(job, kTiffNotSupported, "associated alpha");
        }
    }
    if (TIFFGetField(in, TIFFTAG_SUBIFD, &sub_count, &subs) == 1 && sub_count > 0) {
        return refuse(job, kTiffNotSupported, "SubIFDs");
    }
    if (job->width == 0 || job->height == 0 || (job->tiled && (job->tile_width == 0 ||
                                                               job->tile_height == 0))) {
        return refuse(job, kTiffDamaged, "no pixels");
    }
    return kTiffMarked;
}

// The buffers of one piece in and out, under the cap.
TiffMarkStatus hold_pieces(Job* job) {
    const tmsize_t in_size = job->tiled ? TIFFTileSize(job->in) : TIFFStripSize(job->in);
    if (in_size <= 0) return failure_status(job);
    const std::int64_t out_size = std::int64_t{in_size} * (job->samples + 2) / job->samples;
    std::int64_t largest = 0;
    TiffMarkStatus status = check_pieces(job, &largest);
    if (status != kTiffMarked) return status;
    if (over_cap(job, in_size + out_size + largest)) {
        return refuse(job, kTiffTooLarge, "a strip or tile over the memory cap");
    }
    job->in_piece = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(in_size)));
    job->out_piece = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(out_size)));
    if (job->in_piece == nullptr || job->out_piece == nullptr) {
        return refuse(job, kTiffNoMemory, "no memory for a strip");
    }
    return hold_raw(job, largest);
}

TiffMarkStatus copy_later_page(Job* job, int page) {
    check_stop(job);
    if (job->failure != kTiffMarked) return job->failure;
    if (!sound(job, TIFFSetDirectory(job->in, static_cast<tdir_t>(page)) == 1)) {
        return failure_status(job);
    }
    std::int64_t largest = 0;
    TiffMarkStatus status = check_pieces(job, &largest);
    if (status == kTiffMarked) status = hold_raw(job, largest);
    if (status == kTiffMarked) status = copy_tags(job, page);
    if (status != kTiffMarked) return status;
    job->tiled = TIFFIsTiled(job->in) != 0;
    // Its pieces are decoded to see that they decode where libtiff has their codec.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(job->in, TIFFTAG_COMPRESSION, &compression);
    const bool verify = TIFFIsCODECConfigured(compression) != 0;
    if (verify) {
        const tmsize_t size = job->tiled ? TIFFTileSize(job->in) : TIFFStripSize(job->in);
        if (size <= 0) return failure_status(job);
        if (over_cap(job, size + largest)) {
            return refuse(job, kTiffTooLarge, "a strip or tile over the memory cap");
        }
        if (size > job->check_size) {
            std::free(job->check);
            job->check = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
            job->check_size = job->check == nullptr ? 0 : size;
            if (job->check == nullptr) return refuse(job, kTiffNoMemory, "no memory for a strip");
        }
    }
    const std::uint32_t count = job->tiled ? TIFFNumberOfTiles(job->in)
                                           : TIFFNumberOfStrips(job->in);
    for (std::uint32_t i = 0; i < count; ++i) {
        tmsize_t decoded = 0;
        status = verify ? verify_piece(job, i, job->check, &decoded) : kTiffMarked;
        if (status == kTiffMarked) status = copy_raw(job, i, i, decoded);
        if (status != kTiffMarked) return status;
    }
    if (TIFFWriteDirectory(job->out) != 1) return failure_status(job);
    ++job->result->pages_copied;
    return kTiffMarked;
}

// Marks the photo; with `takes_only`, only opens it and looks at its first page.
TiffMarkStatus run(Job* job, bool takes_only) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return kTiffNoMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, job);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_read_warning, job);
    if (job->max_bytes > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, job->max_bytes);
    // 'm': no mapping (the descriptor is read); 'c': the strips as stored, not cut into smaller
    // ones, so that their size and rows per strip are the photo's.
    job->in = TIFFClientOpenExt("photo", "rmc", &job->in_io, on_read, on_write, on_seek, on_close,
                                on_size, on_map, on_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!sound(job, job->in != nullptr)) return failure_status(job);
    job->result->pages = static_cast<int>(TIFFNumberOfDirectories(job->in));
    if (!sound(job, TIFFSetDirectory(job->in, 0) == 1)) return failure_status(job);
    TiffMarkStatus status = describe_first_page(job);
    if (takes_only) return status;
    if (status == kTiffMarked) status = hold_pieces(job);
    if (status != kTiffMarked) return status;
    // The profile stays libtiff's, as long as the photo is open.
    std::uint32_t profile_size = 0;
    void* profile = nullptr;
    if (TIFFGetField(job->in, TIFFTAG_ICCPROFILE, &profile_size, &profile) != 1) {
        profile = nullptr;
        profile_size = 0;
    }
    if (!lay_logo(*job->layout, job->width, job->height, job->result->orientation,
                  PhotoProfile{static_cast<const unsigned char*>(profile), profile_size},
                  &job->placement)) {
        return kTiffNoMemory;
    }
    if (job->grey) status = weigh(job);
    if (status != kTiffMarked) return status;
    if (job->colour_out) {
        job->result->changes |= kTiffGreyBecameColour;
        job->result->photometric_out = PHOTOMETRIC_RGB;
        job->result->samples_out = job->samples + 2;
    }

    options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return kTiffNoMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, job);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_write_warning, job);
    char mode[5] = {'w', TIFFIsBigEndian(job->in) ? 'b' : 'l', 0, 0, 0};
    if (TIFFIsBigTIFF(job->in)) mode[2] = '8';
    job->out = TIFFClientOpenExt("result", mode, &job->out_io, on_read, on_write, on_seek,
                                 on_close, on_size, on_map, on_unmap, options);
    TIFFOpenOptionsFree(options);
    if (job->out == nullptr) return failure_status(job);
    status = copy_tags(job, 0);
    if (status == kTiffMarked) status = mark_pieces(job);
    if (status != kTiffMarked) return status;
    if (TIFFWriteDirectory(job->out) != 1) return failure_status(job);
    for (int page = 1; page < job->result->pages; ++page) {
        status = copy_later_page(job, page);
        if (status != kTiffMarked) return status;
    }
    return kTiffMarked;
}

// The first bytes of a TIFF file: the byte order, then 42 (classic) or 43 (big).
bool tiff_header(const unsigned char* b, std::size_t have) {
    static const unsigned char kForms[4][4] = {
        {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    for (const auto& form : kForms) {
        if (std::memcmp(b, form, have < 4 ? have : 4) == 0) return true;
    }
    return false;
}

}  // namespace

namespace {

// mark_tiff, or with `out_fd` -1 mark_tiff_takes.
TiffMarkStatus start(int in_fd, const LogoLayout* layout, std::int64_t max_bytes, int out_fd,
                     const std::atomic<int>* stop_signal, TiffMarkResult* result) {
    std::memset(result, 0, sizeof *result);
    unsigned char header[8];
    std::size_t have = 0;
    while (have < sizeof header) {
        const ssize_t got =
            pread(in_fd, header + have, sizeof header - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result->error = errno;
            return kTiffReadFailed;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have == 0 || !tiff_header(header, have)) return kTiffNotTiff;
    if (have < sizeof header) return kTiffCutShort;
    struct stat info;
    if (fstat(in_fd, &info) != 0) {
        result->error = errno;
        return kTiffReadFailed;
    }
    const off_t start = out_fd < 0 ? 0 : lseek(out_fd, 0, SEEK_CUR);
    if (start < 0) {
        result->error = errno;
        return kTiffWriteFailed;
    }
    auto* job = static_cast<Job*>(std::calloc(1, sizeof(Job)));
    if (job == nullptr) return kTiffNoMemory;
    job->layout = layout;
    job->max_bytes = max_bytes;
    job->stop_signal = stop_signal;
    job->result = result;
    job->failure = kTiffMarked;
    job->in_io = Io{job, in_fd, 0, 0, static_cast<std::int64_t>(info.st_size), false, false,
                    nullptr};
    job->out_io = Io{job, out_fd, static_cast<std::int64_t>(start), 0, 0, true, false, nullptr};
    TiffMarkStatus status = run(job, out_fd < 0);
    if (job->out != nullptr) {
        TIFFFlush(job->out);
        if (status == kTiffMarked && (job->libtiff_failed || job->failure != kTiffMarked)) {
            status = failure_status(job);
        }
        TIFFClose(job->out);
    }
    if (job->in != nullptr) TIFFClose(job->in);
    if (status == kTiffMarked && out_fd >= 0 &&
        lseek(out_fd, start + job->out_io.end, SEEK_SET) < 0) {
        result->error = errno;
        status = kTiffWriteFailed;
    }
    std::free(job->in_piece);
    std::free(job->out_piece);
    std::free(job->raw);
    std::free(job->check);
    while (job->out_io.kept != nullptr) {
        Kept* next = job->out_io.kept->next;
        std::free(job->out_io.kept);
        job->out_io.kept = next;
    }
    std::free(job);
    return status;
}

}  // namespace

TiffMarkStatus mark_tiff(int in_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                         const std::atomic<int>* stop_signal, TiffMarkResult* result) {
    return start(in_fd, &layout, max_bytes, out_fd, stop_signal, result);
}

TiffMarkStatus mark_tiff_takes(int in_fd, std::int64_t max_bytes, TiffMarkResult* result) {
    return start(in_fd, nullptr, max_bytes, -1, nullptr, result);
}
