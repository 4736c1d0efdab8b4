// TIFF photos decoded with libtiff directly (see decode_direct.h).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "picture/decode_direct.h"
#include "picture/layout.h"

namespace {

// The file as libtiff reads it: through the descriptor with pread, from a position of its own.
struct TiffIo {
    int fd;
    std::int64_t pos;
    std::int64_t end;
};

// Loops because pread may return fewer bytes than asked. It stops at the end of the file or at an
// error and returns what it has, so libtiff sees either case as a short read. The descriptor's own
// offset is never moved; only io->pos advances.
tmsize_t on_read(thandle_t handle, void* data, tmsize_t size) {
    TiffIo* io = static_cast<TiffIo*>(handle);
    unsigned char* bytes = static_cast<unsigned char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(io->fd, bytes + done, static_cast<std::size_t>(size - done),
                  static_cast<off_t>(io->pos));
        if (got <= 0) break;
        done += got;
        io->pos += got;
    }
    return done;
}

// The file is opened for reading only; zero bytes accepted would make libtiff treat a write as
// failed.
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

// Any whence other than SEEK_CUR and SEEK_END counts from the start. The offset is unsigned, so
// the test against INT64_MAX - from comes before the addition and keeps pos from overflowing; a
// refused seek leaves pos as it was. Positions past the end are accepted, and the next on_read
// there returns 0.
toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    TiffIo* io = static_cast<TiffIo*>(handle);
    const std::int64_t from = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->end : 0;
    if (offset > static_cast<toff_t>(INT64_MAX - from)) return static_cast<toff_t>(-1);
    io->pos = from + static_cast<std::int64_t>(offset);
    return static_cast<toff_t>(io->pos);
}

// The descriptor belongs to the caller of decode_tiff, so TIFFClose leaves it open.
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<toff_t>(static_cast<TiffIo*>(handle)->end); }
// Zero says that no mapping is available, so libtiff goes through on_read and on_unmap has nothing
// to release.
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// Any error or warning of libtiff leaves the picture to the library's path.
int on_trouble(TIFF*, void* user_data, const char*, const char*, va_list) {
    *static_cast<bool*>(user_data) = true;
    // A non-zero return tells libtiff the message is dealt with, so its global handlers are not
    // called and nothing is printed.
    return 1;
}

// The first page's layout, as far as the decode needs it.
struct TiffPage {
    std::int64_t width;
    std::int64_t height;
    int colours;       // 3 for RGB, 1 for grey
    int samples;       // a pixel's samples, its colours first
    int bytes;         // of a sample: 1 or 2
    bool separate;     // one plane a sample
    bool tiled;
    std::int64_t block_width;   // a tile's, or the picture's for strips
    std::int64_t block_height;  // a tile's, or the rows of a strip
    int orientation;
};

// Whether the first page is one decoded here; its layout in *page.
bool plain_page(TIFF* tiff, TiffPage* page) {
    std::uint16_t photometric = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t format = 0;
    std::uint16_t planes = 0;
    std::uint16_t compression = 0;
    std::uint16_t orientation = 0;
    std::uint16_t extras = 0;
    std::uint16_t* extra_kinds = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planes) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation) != 1) {
        return false;
    }
    // The array belongs to libtiff and is not freed here. With associated alpha the colours are
    // already multiplied by it, so copying them without the alpha, as put_block does, would darken
    // the picture.
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extra_kinds) == 1) {
        for (std::uint16_t i = 0; i < extras; ++i) {
            if (extra_kinds[i] == EXTRASAMPLE_ASSOCALPHA) return false;
        }
    }
    // Only lossless codecs are taken, whose output is the samples themselves with no colour
    // conversion.
    const bool codec = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                       compression == COMPRESSION_ADOBE_DEFLATE ||
                       compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS;
    const int colours = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK
                                                                 ? 1
                                                                 : 0;
    // At most one sample may follow the colours: RGB has 3 or 4 samples, grey 1 or 2. The
    // orientation range matters because read_tiff takes 5 and above as swapped sides, and the
    // sides must not be zero for the block loops to mean anything.
    if (colours == 0 || !codec || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT ||
        samples < colours || samples > colours + 1 || orientation < 1 || orientation > 8 ||
        width == 0 || height == 0) {
        return false;
    }
    page->width = width;
    page->height = height;
    page->colours = colours;
    page->samples = samples;
    page->bytes = bits / 8;
    page->separate = planes == PLANARCONFIG_SEPARATE;
    page->tiled = TIFFIsTiled(tiff) != 0;
    page->orientation = orientation;
    if (page->tiled) {
        std::uint32_t tile_width = 0;
        std::uint32_t tile_height = 0;
        if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width) != 1 ||
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height) != 1 || tile_width == 0 ||
            tile_height == 0) {
            return false;
        }
        page->block_width = tile_width;
        page->block_height = tile_height;
    } else {
        std::uint32_t rows = 0;
        // When the tag is absent the default is the largest 32-bit number, meaning one strip for
        // the whole picture. Cutting it to the height keeps the row steps in read_tiff and
        // put_block within the picture.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        page->block_width = width;
        page->block_height = rows == 0 || rows > height ? height : rows;
    }
    return true;
}

// What read_tiff() opens and allocates, for its caller to release.
struct TiffJob {
    TiffIo io;
    bool troubled;
    TIFF* tiff;
    unsigned char* blocks;  // one block (tile or strip) of each plane read
};

// Sample k of the pixel at `offset` (in samples) of a block's plane, as a byte.
inline unsigned char sample_byte(const unsigned char* plane, std::int64_t offset, int bytes) {
    if (bytes == 1) return plane[offset];
    std::uint16_t value = 0;
    std::memcpy(&value, plane + 2 * offset, 2);
    return byte_of_sample(value);
}

// The pixels of the block at (bx, by), its planes read into `planes`, into `picture`.
void put_block(const TiffPage& page, const unsigned char* const* planes, std::int64_t bx,
               std::int64_t by, DecodedPicture* picture) {
    // Tiles at the right and bottom edges reach past the picture, and only their part inside it is
    // copied. A picture 1000 wide with 256-wide tiles has its last column of tiles at bx = 768,
    // where across is 232.
    const std::int64_t across = page.width - bx < page.block_width ? page.width - bx
                                                                   : page.block_width;
    const std::int64_t down = page.height - by < page.block_height ? page.height - by
                                                                   : page.block_height;
    const int spread = page.separate ? 1 : page.samples;  // samples a pixel in one plane
    for (std::int64_t r = 0; r < down; ++r) {
        unsigned char* to = nullptr;
        std::ptrdiff_t step = 0;
        // The row's start and the signed step to its next pixel carry the whole orientation, so
        // the loop below walks the source left to right whichever way the pixels land.
        oriented_row(picture, page.orientation, page.width, page.height, by + r, &to, &step);
        to += step * bx;
        // Rows in the buffer are a full block_width apart even where fewer columns are copied;
        // using across here would skew the edge tiles.
        const std::int64_t row = r * page.block_width;
        for (std::int64_t c = 0; c < across; ++c, to += step) {
            // For interleaved RGB with one extra sample spread is 4, so pixel 10 starts at sample
            // 40 and its extra sample, 43, is never read. In separate planes pixel 10 is simply
            // sample 10.
            const std::int64_t at = (row + c) * spread;
            if (page.colours == 1) {
                const unsigned char grey = sample_byte(planes[0], at, page.bytes);
                to[0] = grey;
                to[1] = grey;
                to[2] = grey;
            } else if (page.separate) {
                // The result holds blue, green, red, while the planes come as red, green, blue, so
                // the order is reversed here and in the interleaved case below.
                to[0] = sample_byte(planes[2], at, page.bytes);
                to[1] = sample_byte(planes[1], at, page.bytes);
                to[2] = sample_byte(planes[0], at, page.bytes);
            } else {
                to[0] = sample_byte(planes[0], at + 2, page.bytes);
                to[1] = sample_byte(planes[0], at + 1, page.bytes);
                to[2] = sample_byte(planes[0], at, page.bytes);
            }
        }
    }
}

// Returns at the first problem without cleaning up: decode_tiff closes job->tiff and frees
// job->blocks on every path. The budget is asked before the large allocations, and the picture's
// content counts only when kDecoded is returned.
DecodeStatus read_tiff(TiffJob* job, DirectBudget* budget, DecodedPicture* picture) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return kDecodeNoMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_trouble, &job->troubled);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_trouble, &job->troubled);
    // libtiff keeps the pointers to job->io and job->troubled until TIFFClose, so the job must
    // outlive the handle. The "m" in the mode turns memory mapping off.
    job->tiff = TIFFClientOpenExt("photo", "rm", &job->io, on_read, on_write, on_seek, on_close,
                                  on_size, on_map, on_unmap, options);
    TIFFOpenOptionsFree(options);
    TiffPage page;
    // The handle is tested before plain_page uses it. A warning while opening is enough to decline
    // the file, even if libtiff returned a handle.
    if (job->tiff == nullptr || job->troubled || !plain_page(job->tiff, &page) ||
        page.width > budget->max_width || page.height > budget->max_height) {
        return kDecodeNotSupported;
    }
    // Orientations 5 to 8 swap the sides: a stored 4000 x 3000 picture with orientation 6 is laid
    // out 3000 wide and 4000 high.
    const bool turned = page.orientation >= 5;
    const std::int64_t block = static_cast<std::int64_t>(
        page.tiled ? TIFFTileSize64(job->tiff) : TIFFStripSize64(job->tiff));
    // Only colour planes are read; a separate extra plane is skipped. For separate planes the
    // block size covers one plane, so 8-bit RGB in 256 x 256 tiles needs 3 blocks of 65536 bytes,
    // and the interleaved form one block of 196608.
    const int planes = page.separate ? page.colours : 1;
    if (block <= 0 || block > std::numeric_limits<tmsize_t>::max()) return kDecodeNotSupported;
    const std::int64_t working = block * planes;
    if (!budget->take(budget->context,
                      direct_result_bytes(turned ? page.height : page.width,
                                          turned ? page.width : page.height) + working)) {
        return kDecodeStopped;
    }
    const DecodeStatus laid = reserve_picture(turned ? page.height : page.width,
                                              turned ? page.width : page.height, picture);
    if (laid != kDecoded) return laid;
    job->blocks = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(working)));
    if (job->blocks == nullptr) return kDecodeNoMemory;
    // Entries past the first are used only for separate RGB, the one case where three blocks are
    // allocated.
    const unsigned char* plane_starts[3] = {job->blocks, job->blocks + block,
                                            job->blocks + 2 * block};
    // Counts the planes in the file, the extra one included, unlike planes above. libtiff numbers
    // the blocks plane after plane, so dividing by the smaller count would make the later planes
    // start at the wrong block.
    const std::uint32_t plane_count =
        page.separate ? static_cast<std::uint32_t>(page.samples) : 1u;
    const std::uint32_t per_plane = page.tiled ? TIFFNumberOfTiles(job->tiff) / plane_count
                                               : TIFFNumberOfStrips(job->tiff) / plane_count;
    std::uint32_t index = 0;  // of the block in its plane
    for (std::int64_t by = 0; by < page.height; by += page.block_height) {
        // The bytes a block of these rows holds: a whole tile, or the strip's rows; a block
        // that decodes to fewer is damage the library's path reports.
        const std::int64_t rows = page.height - by < page.block_height ? page.height - by
                                                                       : page.block_height;
        const std::int64_t whole =
            page.tiled ? block
                        : static_cast<std::int64_t>(
                              TIFFVStripSize64(job->tiff, static_cast<std::uint32_t>(rows)));
        // The index runs on across the rows of blocks and is never reset. A 1000 x 600 picture in
        // 256 x 256 tiles has 4 across and 3 down, so per_plane is 12; the second tile of the
        // second row has index 5, and its green plane is block 12 + 5 = 17.
        for (std::int64_t bx = 0; bx < page.width; bx += page.block_width, ++index) {
            for (int s = 0; s < planes; ++s) {
                void* into = job->blocks + s * block;
                const std::uint32_t which = static_cast<std::uint32_t>(s) * per_plane + index;
                const tmsize_t size = static_cast<tmsize_t>(block);
                const tmsize_t got = page.tiled
                                         ? TIFFReadEncodedTile(job->tiff, which, into, size)
                                         : TIFFReadEncodedStrip(job->tiff, which, into, size);
                // The trouble flag is tested too because a codec can report damage and still
                // return a full block.
                if (got < whole || job->troubled) return kDecodeNotSupported;
            }
            put_block(page, plane_starts, bx, by, picture);
        }
    }
    blacken_filler(picture, turned ? page.height : page.width);
    // Counting walks the file's chain of directories and can itself report trouble, hence the
    // check after it. It comes last so that the decode stays on the first page.
    const tdir_t pages = TIFFNumberOfDirectories(job->tiff);
    if (job->troubled) return kDecodeNotSupported;
    picture->frames = pages > 1 ? static_cast<std::int32_t>(pages) : 1;
    return kDecoded;
}

}  // namespace

// Owns the job that libtiff's callbacks point into. Only regular files are taken, since on_seek
// and on_size depend on st_size being the real length.
DecodeStatus decode_tiff(int fd, DirectBudget* budget, DecodedPicture* picture) {
    struct stat about;
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return kDecodeNotSupported;
    TiffJob job{TiffIo{fd, 0, static_cast<std::int64_t>(about.st_size)}, false, nullptr,
                nullptr};
    const DecodeStatus status = read_tiff(&job, budget, picture);
    // The handle is closed while job.io still exists. Both members start null, so this cleanup
    // suits a return from any step of read_tiff.
    if (job.tiff != nullptr) TIFFClose(job.tiff);
    std::free(job.blocks);
    return status;
}
