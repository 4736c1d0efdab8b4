/*
 * Gives the fuzz targets their checks, files and logo. A failed check ends the process. Photo
 * bytes go into an unnamed memory file, a marking writes into another after a short lead, and the
 * result is read back without that lead. For pictures, the logo is built first, then two layouts
 * that point into it, then the callback wrapper, so logo and layouts must stay in place until the
 * marking returns. For BMP files, the loading rules are worked out separately here and compared
 * with the real loader, then the blended bytes with the untouched ones. The allocation recorder is
 * shared state, used as a start and free pair.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "overlay/blend_table.h"
#include "overlay/opacity.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call on the
// same line as the defined() check.
#define TAVLOK_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVLOK_FUZZ_ASAN 1
#endif
#ifdef TAVLOK_FUZZ_ASAN
// Declared here rather than through the sanitizer's header, which not every compiler ships; the
// runtimes of both compilers provide them.
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
// A result of 0 means the hooks were not installed.
int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
}
#endif

namespace {

const std::int64_t kHeaderBytes = 54;
// A BMP's 54 header bytes plus a palette of 256 entries of 4 bytes: 54 + 1024 = 1078.
const std::int64_t kPalettedLead = 1078;

// The bytes promote to int, so the result is 0 to 65535 and never negative: 0x34 0x12 gives
// 0x1234.
std::int64_t read_u16le(const std::uint8_t* p) { return p[0] | p[1] << 8; }

// The declared size as the header's signed 32-bit field holds it: a set top bit is negative.
std::int64_t read_declared_size(const std::uint8_t* p) {
    // Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 bits would
    // overflow an int.
    std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    // Four 0xFF bytes give 4294967295 - 4294967296 = -1.
    return u >= 0x80000000u ? static_cast<std::int64_t>(u) - 0x100000000LL
                            : static_cast<std::int64_t>(u);
}

void check_byte(unsigned char got, unsigned char want, std::int64_t offset, const char* what) {
    if (got == want) return;
    std::fprintf(stderr, "check failed: %s at offset %lld (%u, expected %u)\n", what,
                 static_cast<long long>(offset), got, want);
    std::abort();
}

#ifdef TAVLOK_FUZZ_ASAN
// The one piece of process-wide state in the fuzz code: the sanitizer's allocation hooks take no
// context of their own.
struct RecordedAllocations {
    bool hooked;
    // The hooks run for the whole process once installed; this flag decides whether they note
    // anything.
    bool recording;
    int count;
    // The first `count` entries are the blocks allocated since recording began and not yet freed,
    // in no particular order.
    const volatile void* blocks[16];
};
RecordedAllocations recorded;

void on_malloc(const volatile void* block, std::size_t) {
    if (!recorded.recording) return;
    // The limit is on blocks alive at once, since on_free gives entries back.
    fuzz_check(recorded.count < 16, "the tool allocated more blocks than expected");
    recorded.blocks[recorded.count++] = block;
}

// A block that is not found was allocated before recording began, and is ignored.
void on_free(const volatile void* block) {
    if (!recorded.recording) return;
    for (int i = 0; i < recorded.count; ++i) {
        if (recorded.blocks[i] == block) {
            // The last entry fills the gap: with A, B, C held, freeing A leaves C, B and a count
            // of 2.
            recorded.blocks[i] = recorded.blocks[--recorded.count];
            return;
        }
    }
}
#endif

}  // namespace

void quiet_stdout() {
    int null_fd = ::open("/dev/null", O_WRONLY);
    fuzz_check(null_fd >= 0 && ::dup2(null_fd, 1) == 1, "cannot send stdout to /dev/null");
    ::close(null_fd);
    // The first output makes stdio set up its stdout buffer now. Were that left to a printf during
    // recording, the buffer would be recorded and then freed under stdio.
    std::putchar('\n');
    std::fflush(stdout);
}

// Does nothing without the address sanitizer, and then nothing is freed by
// free_recorded_allocations either.
void start_recording_allocations() {
#ifdef TAVLOK_FUZZ_ASAN
    // The hooks stay installed between inputs, so they are installed once per process.
    if (!recorded.hooked) {
        fuzz_check(__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0,
                   "cannot install allocation hooks");
        recorded.hooked = true;
    }
    recorded.count = 0;
    recorded.recording = true;
#endif
}

void free_recorded_allocations() {
#ifdef TAVLOK_FUZZ_ASAN
    // Recording stops first: otherwise each free below would call on_free, which reorders the list
    // and lowers its count while the loop walks it, and blocks would be skipped.
    recorded.recording = false;
    for (int i = 0; i < recorded.count; ++i) std::free(const_cast<void*>(recorded.blocks[i]));
    recorded.count = 0;
#endif
}

// Works in builds with NDEBUG too, unlike assert; the abort is what the fuzzer reports as a crash
// for this input.
void fuzz_check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

void check_header_verdict(int takes, int status, int marked, int not_supported) {
    // A header check may take a photo whose marking then fails on later data, but a refusal must
    // be the very status that the marking gives.
    fuzz_check(takes == marked || takes == status,
               "the header's refusal differs from the marking's");
    // This one holds in both directions: a header verdict of `marked` with a marking that says
    // `not_supported` passes the check above and fails here.
    fuzz_check((takes == not_supported) == (status == not_supported),
               "the header's verdict and the marking differ on the pixel path");
}

// `path` receives the finished name, because mkdtemp replaces the six X characters in place; they
// must stay at the end of the template.
void make_scratch_folder(char* path, std::size_t capacity) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, or the folder would be made in the root directory.
    if (base == nullptr || base[0] == '\0') base = P_tmpdir;
    int n = std::snprintf(path, capacity, "%s/tavlok-fuzz-XXXXXX", base);
    // snprintf returns the length it needed, so a value of `capacity` or more means that the name
    // was cut.
    fuzz_check(n > 0 && static_cast<std::size_t>(n) < capacity, "scratch folder name too long");
    fuzz_check(::mkdtemp(path) != nullptr, "cannot make a scratch folder");
}

void scratch_name(char* path, std::size_t capacity, const char* folder, const char* leaf) {
    int n = std::snprintf(path, capacity, "%s/%s", folder, leaf);
    fuzz_check(n > 0 && static_cast<std::size_t>(n) < capacity, "scratch file name too long");
}

void write_scratch_file(const char* path, const std::uint8_t* bytes, std::size_t count) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzz_check(fd >= 0, "cannot create a scratch file");
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again until all are in.
    while (done < count) {
        ssize_t put = ::write(fd, bytes + done, count - done);
        fuzz_check(put > 0, "cannot write a scratch file");
        done += static_cast<std::size_t>(put);
    }
    fuzz_check(::close(fd) == 0, "cannot close a scratch file");
}

bool file_holds(const char* path, const std::uint8_t* bytes, std::size_t count) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    bool same = true;
    std::size_t done = 0;
    unsigned char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            // Reached at the end of the file or on a read error; an error, or a file shorter than
            // `count`, gives false.
            same = same && got == 0 && done == count;
            break;
        }
        std::size_t n = static_cast<std::size_t>(got);
        // The length test comes before memcmp, so a file longer than `count` never causes a read
        // past the end of `bytes`.
        same = same && done + n <= count && std::memcmp(chunk, bytes + done, n) == 0;
        done += n;
    }
    ::close(fd);
    return same;
}

// The caller closes the descriptor, which is returned at position 0. A count of 0 gives an empty
// file.
int memory_file(const std::uint8_t* bytes, std::size_t count) {
    const int fd = ::memfd_create("tavlok-fuzz", MFD_CLOEXEC);
    fuzz_check(fd >= 0, "cannot make a file without a name");
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, count - done);
        fuzz_check(put > 0, "cannot write a file without a name");
        done += static_cast<std::size_t>(put);
    }
    fuzz_check(::lseek(fd, 0, SEEK_SET) == 0, "cannot rewind a file without a name");
    return fd;
}

// Reads with pread, so the descriptor's position stays where it was. The caller frees the buffer.
unsigned char* memory_file_bytes(int fd, std::size_t* size) {
    struct stat about;
    fuzz_check(::fstat(fd, &about) == 0 && about.st_size >= 0, "cannot measure a file");
    *size = static_cast<std::size_t>(about.st_size);
    // The extra byte keeps an empty file from asking for malloc(0), which may return null and
    // would look like a lack of memory.
    auto* bytes = static_cast<unsigned char*>(std::malloc(*size + 1));
    fuzz_check(bytes != nullptr, "out of memory");
    std::size_t done = 0;
    while (done < *size) {
        const ssize_t got = ::pread(fd, bytes + done, *size - done, static_cast<off_t>(done));
        fuzz_check(got > 0, "cannot read a file");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

bool memory_file_holds(int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t size = 0;
    unsigned char* held = memory_file_bytes(fd, &size);
    // An empty input may come with a null pointer, which must not reach memcmp.
    const bool same = size == count && (count == 0 || std::memcmp(held, bytes, count) == 0);
    std::free(held);
    return same;
}

namespace {
// Stands before the result in each output file, so that a writer that rewinds or truncates the
// file is noticed.
const std::uint8_t kOutputLead[] = {'l', 'e', 'a', 'd'};
}

int output_file() {
    const int fd = memory_file(kOutputLead, sizeof kOutputLead);
    // The position is left after the lead, where the marking's first byte belongs.
    fuzz_check(::lseek(fd, 0, SEEK_END) == static_cast<off_t>(sizeof kOutputLead),
               "cannot seek a file without a name");
    return fd;
}

// Call it after the marking. A file of 104 bytes gives a size of 100 and the bytes after the lead;
// the caller frees the buffer.
unsigned char* output_written(int fd, std::size_t* size) {
    std::size_t all = 0;
    unsigned char* bytes = memory_file_bytes(fd, &all);
    fuzz_check(all >= sizeof kOutputLead && std::memcmp(bytes, kOutputLead, sizeof kOutputLead) == 0,
               "what the output held was overwritten");
    *size = all - sizeof kOutputLead;
    // The result is moved down over the lead, rather than returning a pointer past it, so that the
    // returned pointer can be freed.
    std::memmove(bytes, bytes + sizeof kOutputLead, *size);
    return bytes;
}

// Builds a 10 by 6 logo with 30 pixel bytes and 2 filler bytes in each row, and two views of it.
// Both views point into `*logo`, so a copied PictureLogo would still refer to the first one.
void make_picture_logo(PictureLogo* logo) {
    const int width = 10;
    const int height = 6;
    const int stride = 32;
    // Zeroing makes unset pixels black and leaves start and end both 0, an empty span, for rows
    // with nothing lit.
    std::memset(logo, 0, sizeof *logo);
    // Rows are stored bottom-up: row 0 is the logo's bottom row.
    auto put = [&](int x, int row, unsigned char blue, unsigned char green, unsigned char red) {
        unsigned char* p = logo->bytes + 54 + row * stride + 3 * x;
        p[0] = blue;
        p[1] = green;
        p[2] = red;
    };
    put(0, 0, 255, 255, 255);
    for (int x = 3; x < 8; ++x) put(x, 4, 30, 220, 250);
    put(9, 2, 128, 128, 128);
    // Blue and green are 0 here, so the row's span is the single byte 17: spans count bytes, not
    // pixels.
    put(5, 1, 0, 0, 200);
    std::int32_t lit_rows = 0;
    for (int row = 0; row < height; ++row) {
        const unsigned char* bytes = logo->bytes + 54 + row * stride;
        // `first` starts past the highest index and `last` at 0, so the first nonzero byte sets
        // both, and a `last` still 0 marks a dark row. Row 4, lit from pixel 3 to 7, gives 9 to
        // 24, the end not included.
        std::int32_t first = 3 * width;
        std::int32_t last = 0;
        for (std::int32_t i = 0; i < 3 * width; ++i) {
            if (bytes[i] == 0) continue;
            if (i < first) first = i;
            last = i + 1;
        }
        if (last == 0) continue;
        logo->lit_start[row] = first;
        logo->lit_end[row] = last;
        // Ends as the highest lit row plus one, here 5: dark row 3 is counted with its empty span,
        // while row 5 falls outside.
        lit_rows = row + 1;
    }
    // Without span arrays this view makes the marking look at each logo byte; the other view
    // differs in its spans alone.
    logo->pixels = MarkLogo{logo->bytes, width, height, stride - 3 * width, nullptr, nullptr, 0};
    logo->spans = logo->pixels;
    logo->spans.lit_start = logo->lit_start;
    logo->spans.lit_end = logo->lit_end;
    logo->spans.lit_rows = lit_rows;
}

// Splits the input's length into three choices: the remainder picks the corner, the quotient the
// margin, and the blend changes every 3 * kCornerCount lengths. Length 0 gives corner 0, the first
// margin and the built-in table. Neighbouring lengths thus reach different layouts, and the same
// input repeats the same one.
void choose_picture_layouts(const PictureLogo* logo, std::size_t size, PictureLayouts* layouts) {
    static const LogoMargin kMargins[3] = {{0, false}, {2, false}, {1000, true}};
    PictureLayout* layout = &layouts->spans;
    layout->logo = &logo->spans;
    layout->corner = static_cast<LogoCorner>(size % kCornerCount);
    layout->margin = kMargins[size / kCornerCount % 3];
    layout->blend = blend_detail::kTable.bytes;
    if (size / (3 * kCornerCount) % 2 == 1) {
        make_opacity_table(6000, layouts->opacity);
        // The table lives inside `*layouts`, and both layouts point to it, so the structure must
        // not be copied or go away before the marking ends.
        layout->blend = layouts->opacity;
    }
    // Copied after the blend is chosen, so the two layouts differ in the logo view alone and their
    // results can be compared byte for byte.
    layouts->pixels = *layout;
    layouts->pixels.logo = &logo->pixels;
}

namespace {

// Called back with the picture's size, from which the spot is worked out; `context` must be the
// PictureLayout given to picture_layout. The colour profile has no effect on this logo.
bool lay_picture_logo(const void* context, std::int64_t width, std::int64_t height,
                      const unsigned char* profile, std::size_t profile_size, LaidLogo* laid) {
    (void)profile;
    (void)profile_size;
    const auto* layout = static_cast<const PictureLayout*>(context);
    laid->logo = *layout->logo;
    laid->spot = place_logo_spot(width, height, laid->logo.width, laid->logo.height,
                                 layout->corner, layout->margin);
    laid->blend = layout->blend;
    return true;
}

}  // namespace

// Keeps the pointer, not a copy, so `layout` must outlive the marking.
LogoLayout picture_layout(const PictureLayout* layout) {
    return LogoLayout{lay_picture_logo, layout};
}

// Works out the row filler from the declared size rather than from the width. Width 10, height 6
// and size 246 give 54 + 6 * (30 + 2), so 3 bytes per pixel and a filler of 2.
ExpectedLoad expected_header(const std::uint8_t* header) {
    const std::int64_t s = read_declared_size(header + 2);
    const std::int64_t w = read_u16le(header + 18);
    const std::int64_t h = read_u16le(header + 22);
    ExpectedLoad refused{false, s, w, h, 0, 0};
    // With no rows, the size would match the lead alone at any filler.
    if (h == 0) return refused;
    // Whenever the size lies in the paletted window only the paletted layout is tried.
    const bool paletted = w * h + kPalettedLead <= s && s <= (w + 3) * h + kPalettedLead;
    const std::int64_t lead = paletted ? kPalettedLead : kHeaderBytes;
    const std::int64_t bpp = paletted ? 1 : 3;
    // As `h` is at least 1, at most one filler fits. For 10 by 6 the paletted window is 1138 to
    // 1156; 1144 gives filler 1, while 1140 fits none and is refused.
    for (std::int64_t p = 0; p <= 3; ++p) {
        if (lead + h * (w * bpp + p) == s) return ExpectedLoad{true, s, w, h, bpp, p};
    }
    return refused;
}

// A file under 54 bytes is refused before its header is read, and the declared size must equal the
// real length.
ExpectedLoad expected_load(const std::uint8_t* file, std::size_t length) {
    ExpectedLoad refused{false, 0, 0, 0, 0, 0};
    if (length < static_cast<std::size_t>(kHeaderBytes)) return refused;
    const ExpectedLoad e = expected_header(file);
    return e.accepted && e.size == static_cast<std::int64_t>(length) ? e : refused;
}

namespace {

void check_header_alone(const char* path, const std::uint8_t* file, std::size_t length) {
    if (length < static_cast<std::size_t>(kHeaderBytes)) return;
    int fd = ::open(path, O_RDONLY);
    fuzz_check(fd >= 0, "cannot open a scratch file");
    BmpImage header_only{};
    const int status = read_bmp_header(fd, &header_only);
    ::close(fd);
    const ExpectedLoad e = expected_header(file);
    fuzz_check(status == 0 || status == -1, "header status neither 0 nor -1");
    // The declared size may differ from the file's length here; that is refused by the full load,
    // through expected_load.
    fuzz_check((status == 0) == e.accepted, "header accepted or refused against the rules");
    if (status != 0) return;
    fuzz_check(header_only.size == e.size && header_only.width == e.width &&
                   header_only.height == e.height &&
                   header_only.bytes_per_pixel == e.bytes_per_pixel &&
                   header_only.row_padding == e.row_padding,
               "header geometry differs from the rules");
}

}  // namespace

// The file at `path` must hold exactly `file`. On success `image` keeps the loaded buffer, which
// is not freed here.
int load_and_check(const char* path, const std::uint8_t* file, std::size_t length,
                   BmpImage* image) {
    check_header_alone(path, file, length);
    *image = BmpImage{};
    const int status = load_bmp(path, image);
    const ExpectedLoad e = expected_load(file, length);
    fuzz_check(status == 0 || status == -1, "load status neither 0 nor -1");
    fuzz_check((status == 0) == e.accepted, "load accepted or refused against the rules");
    if (status != 0) return status;

    // What the walk relies on, stated on the record alone.
    const std::int64_t lead = image->bytes_per_pixel == 1 ? kPalettedLead : kHeaderBytes;
    fuzz_check(image->height >= 1 && image->height <= 65535, "height outside 1..65535");
    fuzz_check(image->width >= 0 && image->width <= 65535, "width outside 0..65535");
    fuzz_check(image->bytes_per_pixel == 1 || image->bytes_per_pixel == 3, "bytes per pixel");
    fuzz_check(image->row_padding >= 0 && image->row_padding <= 3, "filler outside 0..3");
    // The sum is done in 64 bits: 65535 rows of 65535 * 3 + 3 bytes come to 12884705280, beyond 32
    // bits.
    fuzz_check(lead + static_cast<std::int64_t>(image->height) *
                           (static_cast<std::int64_t>(image->width) * image->bytes_per_pixel +
                            image->row_padding) ==
                   static_cast<std::int64_t>(length),
               "length is not lead plus rows");
    fuzz_check(image->size == static_cast<std::int64_t>(length), "size is not the file length");
    fuzz_check(image->width == e.width && image->height == e.height &&
                   image->bytes_per_pixel == e.bytes_per_pixel &&
                   image->row_padding == e.row_padding,
               "geometry differs from the rules");
    fuzz_check(image->data != nullptr, "no buffer after a successful load");
#ifdef TAVLOK_FUZZ_ASAN
    // With an exact allocation, the sanitizer catches a read even one byte past the file's end.
    fuzz_check(__sanitizer_get_allocated_size(image->data) == length,
               "buffer size is not the file length");
#endif
    fuzz_check(length == 0 || std::memcmp(image->data, file, length) == 0,
               "buffer is not the file's bytes");
    return 0;
}

// `before` must be a copy taken ahead of the blending, and `after` must hold `before.size` bytes.
void check_overlay(const BmpImage& before, const unsigned char* after, const BmpImage& second) {
    // Unless both images are 24-bit, nothing may have been blended.
    if (before.bytes_per_pixel != 3 || second.bytes_per_pixel != 3) {
        for (std::int64_t i = 0; i < before.size; ++i) {
            check_byte(after[i], before.data[i], i, "image not 24-bit but a byte changed");
        }
        return;
    }
    const std::int64_t rows = before.height < second.height ? before.height : second.height;
    const std::int64_t pixels = before.width < second.width ? before.width : second.width;
    const std::int64_t main_stride =
        3 * static_cast<std::int64_t>(before.width) + before.row_padding;
    // The two images may differ in width and filler, so each offset needs its own image's row
    // length.
    const std::int64_t second_stride =
        3 * static_cast<std::int64_t>(second.width) + second.row_padding;
    for (std::int64_t i = 0; i < kHeaderBytes; ++i) {
        check_byte(after[i], before.data[i], i, "header byte changed");
    }
    for (std::int64_t y = 0; y < before.height; ++y) {
        for (std::int64_t j = 0; j < main_stride; ++j) {
            const std::int64_t at = kHeaderBytes + y * main_stride + j;
            // The overlap starts at the first stored row and byte. With widths 10 and 4, bytes 0
            // to 11 of a shared row are blended; the rest of the row and its filler must be
            // unchanged.
            if (y < rows && j < 3 * pixels) {
                const unsigned char b = second.data[kHeaderBytes + y * second_stride + j];
                check_byte(after[at], blend_channel(before.data[at], b), at, "overlap byte");
            } else {
                check_byte(after[at], before.data[at], at, "byte outside the overlap changed");
            }
        }
    }
}

// Corrects the bytes in place and returns whether any CRC byte changed, so that a caller can skip
// a second run on identical input.
bool repair_png_crcs(std::uint8_t* bytes, std::size_t size) {
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Builds the table for PNG's CRC-32, which handles the lowest bit first.
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    bool repaired = false;
    std::size_t at = 8;  // after the signature
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. Input too short for
    // one is left alone.
    while (at + 12 <= size) {
        const std::uint32_t length = std::uint32_t{bytes[at]} << 24 |
                                     std::uint32_t{bytes[at + 1]} << 16 |
                                     std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // Subtracting from `size` cannot wrap, thanks to the loop's condition, whereas adding a
        // huge length might. A chunk cut short ends the walk with its CRC as it was.
        if (length > size - at - 12) break;
        std::uint32_t crc = 0xFFFFFFFFu;
        // The CRC covers the type and the data but not the length field.
        for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
            crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
        }
        crc ^= 0xFFFFFFFFu;
        std::uint8_t* stored = bytes + at + 8 + length;
        for (int k = 0; k < 4; ++k) {
            const auto byte = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
            // The comparison must come before the store below, or no change would ever be seen.
            repaired = repaired || stored[k] != byte;
            stored[k] = byte;
        }
        // A first chunk with 13 data bytes moves `at` from 8 to 33.
        at += 12 + std::size_t{length};
    }
    return repaired;
}
