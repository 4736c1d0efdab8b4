#include "bmp/bmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmp/file_io.h"

// Every text this file prints, exactly as printed (puts adds the newline); bmp.h exports them.
const char kBmpOpenFailedLoad[] = "Chyba: soubor nelze otevrit\n";
const char kBmpOpenFailedSave[] = "Chyba: soubor nelze otevrit";
const char kBmpNoMemory[] = "Chyba: nelze alokovat pamet";
const char kBmpHeaderUnreadable[] = "Chyba: nelze nacist hlavicku";
const char kBmpUnknownFormat[] = "Chyba: neznamy/spatny format";
const char kBmpNotRecognised[] = "Chyba: nerozeznan format";
const char kBmpLengthMismatch[] = "Chyba: deklarovana velikost neodpovida skutecne";
const char kBmpDataUnreadable[] = "Chyba: nelze nacist data";
const char kBmpWriteFailed[] = "Chyba: nelze zapsat data";

namespace {

// Header offsets. The loader reads the declared size, width and height; decode_bmp_header
// reads the rest for those who want to know what a file holds.
const int kSizeOffset = 2;
const int kPixelOffsetOffset = 10;
const int kInfoSizeOffset = 14;
const int kWidthOffset = 18;
const int kHeightOffset = 22;
const int kPlanesOffset = 26;
const int kBitCountOffset = 28;
const int kCompressionOffset = 30;
const int kColoursUsedOffset = 46;
// Where the oldest, 12-byte information header (kBmpCoreInfoSize) has its 16-bit fields.
const int kCoreHeightOffset = 20;
const int kCorePlanesOffset = 22;
const int kCoreBitCountOffset = 24;

// The size of a huge page on x86-64 and most other 64-bit systems.
const std::size_t kHugePageBytes = std::size_t{2} << 20;
// From this size on, a buffer smaller than a huge page takes a whole one: taking 2 MiB into use at
// once (one fault, the kernel clearing 2 MiB) costs less than the 64 or more faults of a fresh
// 4 KiB page each that the whole-file read takes otherwise; below it, more (docs/benchmarks.md).
const std::size_t kSmallestHugePageBuffer = std::size_t{256} << 10;

// Linux moves at most about 2 GiB per read or write, and Windows counts the bytes of one call in
// a 32-bit int; ask for no more than 1 GiB per call.
const std::int64_t kMaxTransfer = 0x40000000;

std::uint32_t read_u32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t read_u16le(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0] | p[1] << 8);
}

void line_out(const char* text) { std::puts(text); }

}  // namespace

unsigned char* allocate_image_buffer(std::size_t size) {
    void* buffer = nullptr;
    if (size >= kSmallestHugePageBuffer) {
        buffer = file_io::allocate_for_huge_pages(size < kHugePageBytes ? kHugePageBytes : size,
                                                  kHugePageBytes);
    }
    // The alignment can cost up to a huge page of address space beyond the buffer; in a 32-bit
    // address space the largest images may fit only without it.
    if (buffer == nullptr) buffer = std::malloc(size);
    return static_cast<unsigned char*>(buffer);
}

namespace {

// Repeats `read_part(done, want)`, a read of at most `want` bytes to follow the `done` bytes read
// so far, through short reads and interrupted calls, until `count` bytes have come, the file
// ends or a read fails (-1).
template <typename ReadPart>
std::int64_t read_repeatedly(std::int64_t count, ReadPart read_part) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t want = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        file_io::TransferResult got = read_part(done, static_cast<file_io::TransferCount>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

}  // namespace

std::int64_t read_fully(int fd, unsigned char* buffer, std::int64_t count) {
    return read_repeatedly(count, [&](std::int64_t done, file_io::TransferCount want) {
        return ::read(fd, buffer + done, want);
    });
}

std::int64_t read_fully_at(int fd, unsigned char* buffer, std::int64_t count,
                           std::int64_t offset) {
    return read_repeatedly(count, [&](std::int64_t done, file_io::TransferCount want) {
        return file_io::read_at(fd, buffer + done, want, offset + done);
    });
}

std::int64_t write_fully(int fd, const unsigned char* buffer, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t want = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        file_io::TransferResult put =
            ::write(fd, buffer + done, static_cast<file_io::TransferCount>(want));
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) return -1;  // no progress: treat as a failed write rather than spin
        done += put;
    }
    return done;
}

namespace {

// Opens an input for reading, unless stat says it is a FIFO: then *fifo is set and nothing is
// opened, since opening a FIFO lets a writer that waits to open it go on, and closing it again
// would kill that writer with SIGPIPE. A name that stat cannot follow is opened all the same, so
// that the open's own error is the one reported.
int open_unless_fifo(const char* name, bool* fifo) {
    file_io::FileStatus status;
    *fifo = file_io::status_of_name(name, &status) == 0 && status.fifo;
    if (*fifo) return -1;
    return file_io::open_for_reading(name);
}

// What fstat says of `fd`: its kind and the length it reports; kBmpOtherKind and -1 when it
// cannot say.
BmpOpenStatus status_of_open_file(int fd) {
    file_io::StatRecord st;
    if (file_io::stat_descriptor(fd, &st) != 0) return BmpOpenStatus{kBmpOtherKind, -1};
    return BmpOpenStatus{bmp_file_kind(static_cast<std::uint32_t>(st.st_mode)),
                         static_cast<std::int64_t>(st.st_size)};
}

// How many of the header's bytes may be read: all 54, except from a regular file that reports
// fewer (fstat's length is all a regular file is read for, so that a /proc file that reports 0 is
// never read and cannot make the loader wait).
std::int64_t header_bytes_to_read(const BmpOpenStatus& status) {
    if (status.kind == kBmpRegularFile && status.length < kBmpHeaderBytes) {
        return status.length < 0 ? 0 : status.length;
    }
    return kBmpHeaderBytes;
}

// The file's length as the position of its end, or -1 when it cannot be found, or when a regular
// file's end lies beyond what fstat reports.
std::int64_t input_length(int fd, const BmpOpenStatus& status) {
    const std::int64_t end = file_io::seek(fd, 0, SEEK_END);
    if (end >= 0 && status.kind == kBmpRegularFile && end > status.length) return -1;
    return end;
}

}  // namespace

BmpFileKind bmp_file_kind(std::uint32_t mode) {
    const file_io::FileStatus status = file_io::status_from_mode(mode, 0);
    return status.regular  ? kBmpRegularFile
           : status.fifo   ? kBmpFifo
           : status.device ? kBmpDevice
           : status.folder ? kBmpFolder
                           : kBmpOtherKind;
}

int open_input_file(const char* name) {
    file_io::FileStatus status;
    if (file_io::status_of_name(name, &status) == 0 && status.fifo) {
        errno = ESPIPE;
        return -1;
    }
    return file_io::open_for_reading_unfinished(name);
}

int open_input_known_not_fifo(const char* name) {
    return file_io::open_for_reading_unfinished(name);
}

int finish_opening_input(int fd, BmpFileKind kind) {
    return file_io::finish_opening(fd, kind == kBmpRegularFile);
}

int load_bmp(const char* name, BmpImage* image) {
    // A FIFO is refused as a file that cannot be read at a position, which it is, without being
    // opened; a device opens at once and the header read below refuses it or not.
    bool fifo = false;
    int fd = open_unless_fifo(name, &fifo);
    if (fifo) {
        line_out(kBmpHeaderUnreadable);
        line_out(kBmpNotRecognised);
        return -1;
    }
    if (fd < 0) {
        line_out(kBmpOpenFailedLoad);
        return -1;
    }
    int status = read_bmp_header(fd, image);
    if (status != 0) {
        line_out(kBmpNotRecognised);
    } else {
        status = read_bmp_data(fd, image);
    }
    ::close(fd);
    return status;
}

SizeRuleResult infer_layout(std::int32_t declared_size, std::int32_t width, std::int32_t height,
                            BmpLayout* layout) {
    // All in 64-bit so that 65535 x 65535 x 3 cannot wrap.
    const std::int64_t s = declared_size;
    const std::int64_t w = width;
    const std::int64_t h = height;
    *layout = BmpLayout{0, 0, 0};
    // A height of 0 leaves nothing to divide the padding by; it is refused as a size no
    // geometry explains, whatever the declared size.
    if (h == 0) return kHeightZero;
    std::int64_t lead;
    std::int64_t bpp;
    if (w * h + kBmpPalettedLead <= s && s <= (w + 3) * h + kBmpPalettedLead) {
        lead = kBmpPalettedLead;
        bpp = 1;
    } else if (3 * w * h + kBmpTrueColourLead <= s && s <= 3 * (w * h + h) + kBmpTrueColourLead) {
        lead = kBmpTrueColourLead;
        bpp = 3;
    } else {
        return kNoLayoutWindow;
    }
    // Inside a window the dividend lies between 0 and 3 * H, so the padding is 0 to 3.
    const std::int64_t padding = (s - lead - w * h * bpp) / h;
    *layout = BmpLayout{static_cast<std::int32_t>(bpp), static_cast<std::int32_t>(lead),
                        static_cast<std::int32_t>(padding)};
    return lead + h * (w * bpp + padding) == s ? kLayoutFound : kLayoutInconsistent;
}

void decode_bmp_header(const unsigned char* header, BmpHeaderFields* fields) {
    fields->signature[0] = header[0];
    fields->signature[1] = header[1];
    fields->declared_size = static_cast<std::int32_t>(read_u32le(header + kSizeOffset));
    fields->pixel_offset = read_u32le(header + kPixelOffsetOffset);
    fields->info_size = read_u32le(header + kInfoSizeOffset);
    fields->width = read_u16le(header + kWidthOffset);
    fields->height = read_u16le(header + kHeightOffset);
    if (fields->info_size == kBmpCoreInfoSize) {
        fields->picture_width = read_u16le(header + kWidthOffset);
        fields->picture_height = static_cast<std::int16_t>(read_u16le(header + kCoreHeightOffset));
        fields->planes = static_cast<std::uint32_t>(read_u16le(header + kCorePlanesOffset));
        fields->bit_count = static_cast<std::uint32_t>(read_u16le(header + kCoreBitCountOffset));
        fields->compression = 0;
        fields->colours_used = 0;
        return;
    }
    fields->picture_width = static_cast<std::int32_t>(read_u32le(header + kWidthOffset));
    fields->picture_height = static_cast<std::int32_t>(read_u32le(header + kHeightOffset));
    fields->planes = static_cast<std::uint32_t>(read_u16le(header + kPlanesOffset));
    fields->bit_count = static_cast<std::uint32_t>(read_u16le(header + kBitCountOffset));
    fields->compression = read_u32le(header + kCompressionOffset);
    fields->colours_used = read_u32le(header + kColoursUsedOffset);
}

int read_bmp_header(int fd, BmpImage* image) {
    // The header buffer lives only inside this call.
    unsigned char* header = static_cast<unsigned char*>(std::malloc(kBmpHeaderBytes));
    if (header == nullptr) {
        line_out(kBmpNoMemory);
        return -1;
    }
    if (file_io::seek(fd, 0, SEEK_SET) != 0 ||
        header_bytes_to_read(status_of_open_file(fd)) < kBmpHeaderBytes ||
        read_fully(fd, header, kBmpHeaderBytes) != kBmpHeaderBytes) {
        std::free(header);
        line_out(kBmpHeaderUnreadable);
        return -1;
    }
    BmpHeaderFields fields;
    decode_bmp_header(header, &fields);
    std::free(header);
    image->size = fields.declared_size;
    image->width = fields.width;
    image->height = fields.height;
    BmpLayout layout;
    const SizeRuleResult rule = infer_layout(image->size, image->width, image->height, &layout);
    image->bytes_per_pixel = layout.bytes_per_pixel;
    image->row_padding = layout.row_padding;
    if (rule == kHeightZero || rule == kNoLayoutWindow) line_out(kBmpUnknownFormat);
    return rule == kLayoutFound ? 0 : -1;
}

int read_bmp_data(int fd, BmpImage* image) {
    std::int64_t length = input_length(fd, status_of_open_file(fd));
    if (length < 0 || length != image->size) {
        line_out(kBmpLengthMismatch);
        return -1;
    }
    // The buffer belongs to the image from here on, also when the read below fails.
    image->data = allocate_image_buffer(static_cast<std::size_t>(image->size));
    if (image->data == nullptr) {
        line_out(kBmpNoMemory);
        return -1;
    }
    // A read that ends early (the file shrank after the length test) counts as failed: nothing
    // half-read may reach the output.
    if (file_io::seek(fd, 0, SEEK_SET) != 0 ||
        read_fully(fd, image->data, image->size) != image->size) {
        line_out(kBmpDataUnreadable);
        return -1;
    }
    return 0;
}

int read_open_file_facts(int fd, BmpFileFacts* facts) {
    return read_open_file_facts_given(fd, status_of_open_file(fd), facts);
}

namespace {

void start_facts(const BmpOpenStatus& status, BmpFileFacts* facts) {
    *facts = BmpFileFacts{};
    facts->length = -1;
    facts->kind = status.kind;
    if (status.length >= 0) facts->stat_length = status.length;
}

// A regular file can always be read at a position, and its end is where fstat has just said:
// the header is read where it lies, without a seek, and the position is left where it was, for
// the caller's own reads. `count` bytes from the start go to `into` (at most the length, at least
// the header's bytes within it), the header's among them.
int regular_file_facts(int fd, const BmpOpenStatus& status, unsigned char* into,
                       std::int64_t count, std::int64_t* got, BmpFileFacts* facts) {
    const std::int64_t read = read_fully_at(fd, into, count, 0);
    *got = read < 0 ? 0 : read;
    if (read < 0) facts->read_error = errno;
    facts->header_bytes = std::min(*got, header_bytes_to_read(status));
    if (into != facts->header) {
        std::memcpy(facts->header, into, static_cast<std::size_t>(facts->header_bytes));
    }
    facts->length = status.length;
    return facts->header_bytes == kBmpHeaderBytes ? 0 : -1;
}

}  // namespace

int read_open_file_facts_ahead(int fd, const BmpOpenStatus& status, unsigned char* ahead,
                               std::int64_t ahead_bytes, std::int64_t* ahead_got,
                               BmpFileFacts* facts) {
    *ahead_got = 0;
    if (status.kind != kBmpRegularFile) return read_open_file_facts_given(fd, status, facts);
    start_facts(status, facts);
    return regular_file_facts(fd, status, ahead, std::min(status.length, ahead_bytes), ahead_got,
                              facts);
}

int read_open_file_facts_given(int fd, const BmpOpenStatus& status, BmpFileFacts* facts) {
    start_facts(status, facts);
    if (status.kind == kBmpRegularFile) {
        std::int64_t got = 0;
        return regular_file_facts(fd, status, facts->header, header_bytes_to_read(status), &got,
                                  facts);
    }
    // The loader's steps: seek to the start, the header (within fstat's length), the end.
    if (file_io::seek(fd, 0, SEEK_SET) != 0) {
        facts->seek_error = errno;
        return -1;
    }
    facts->header_bytes = read_fully(fd, facts->header, header_bytes_to_read(status));
    if (facts->header_bytes < 0) {
        facts->read_error = errno;
        facts->header_bytes = 0;
    }
    facts->length = input_length(fd, status);
    return facts->header_bytes == kBmpHeaderBytes && facts->length >= 0 ? 0 : -1;
}

int read_file_facts(const char* name, BmpFileFacts* facts) {
    *facts = BmpFileFacts{};
    facts->length = -1;
    bool fifo = false;
    int fd = open_unless_fifo(name, &fifo);
    if (fifo) {
        facts->kind = kBmpFifo;
        facts->seek_error = ESPIPE;
        return -1;
    }
    if (fd < 0) {
        facts->open_error = errno;
        return -1;
    }
    const int status = read_open_file_facts(fd, facts);
    ::close(fd);
    return status;
}

int save_buffer(const char* name, const unsigned char* buffer, std::int32_t count) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | file_io::kBinaryMode,
                    file_io::kNewFileMode);
    if (fd < 0) {
        line_out(kBmpOpenFailedSave);
        return -1;
    }
    int status = 0;
    if (count < 0 || write_fully(fd, buffer, count) != count) {
        line_out(kBmpWriteFailed);
        status = -1;
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0 && status == 0) {
        line_out(kBmpWriteFailed);
        status = -1;
    }
    return status;
}

void keep_standard_descriptors_taken() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free number: this one.
        const int taken = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (taken >= 0 && taken != fd) ::close(taken);
    }
#endif
}
