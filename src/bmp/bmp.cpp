#include "bmp/bmp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bmp/file_io.h"

namespace {

// Every text this file prints, exactly as printed (puts adds the newline).
const char kOpenFailedLoad[] = "Chyba: soubor nelze otevrit\n";
const char kOpenFailedSave[] = "Chyba: soubor nelze otevrit";
const char kNoMemory[] = "Chyba: nelze alokovat pamet";
const char kHeaderUnreadable[] = "Chyba: nelze nacist hlavicku";
const char kUnknownFormat[] = "Chyba: neznamy/spatny format";
const char kNotRecognised[] = "Chyba: nerozeznan format";
const char kLengthMismatch[] = "Chyba: deklarovana velikost neodpovida skutecne";
const char kDataUnreadable[] = "Chyba: nelze nacist data";
const char kWriteFailed[] = "Chyba: nelze zapsat data";

const int kHeaderBytes = 54;
const int kSizeOffset = 2;
const int kWidthOffset = 18;
const int kHeightOffset = 22;

const std::int64_t kPalettedLead = 1078;  // header and a 256-entry colour table
const std::int64_t kTrueColourLead = 54;  // header only

// The size of a huge page on x86-64 and most other 64-bit systems.
const std::size_t kHugePageBytes = std::size_t{2} << 20;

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
    if (size >= kHugePageBytes) buffer = file_io::allocate_for_huge_pages(size, kHugePageBytes);
    // The alignment can cost up to a huge page of address space beyond the buffer; in a 32-bit
    // address space the largest images may fit only without it.
    if (buffer == nullptr) buffer = std::malloc(size);
    return static_cast<unsigned char*>(buffer);
}

std::int64_t read_fully(int fd, unsigned char* buffer, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t want = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        file_io::TransferResult got =
            ::read(fd, buffer + done, static_cast<file_io::TransferCount>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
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

int load_bmp(const char* name, BmpImage* image) {
    int fd = ::open(name, O_RDONLY | file_io::kBinaryMode);
    if (fd < 0) {
        line_out(kOpenFailedLoad);
        return -1;
    }
    int status = read_bmp_header(fd, image);
    if (status != 0) {
        line_out(kNotRecognised);
    } else {
        status = read_bmp_data(fd, image);
    }
    ::close(fd);
    return status;
}

namespace {

// The geometry rules: S = L + H * (W * bytes_per_pixel + padding) for a padding of 0 to 3,
// the paletted layout taking precedence whenever S lies in its window. All in 64-bit so that
// 65535 x 65535 x 3 cannot wrap. Returns 0, or -1 after printing the message for "no window".
int infer_layout(std::int64_t s, std::int64_t w, std::int64_t h, BmpImage* image) {
    std::int64_t lead;
    std::int64_t bpp;
    // A height of 0 leaves nothing to divide the padding by; refuse it as a size no geometry
    // explains, whatever the declared size.
    if (h == 0) {
        line_out(kUnknownFormat);
        return -1;
    }
    if (w * h + kPalettedLead <= s && s <= (w + 3) * h + kPalettedLead) {
        lead = kPalettedLead;
        bpp = 1;
    } else if (3 * w * h + kTrueColourLead <= s && s <= 3 * (w * h + h) + kTrueColourLead) {
        lead = kTrueColourLead;
        bpp = 3;
    } else {
        line_out(kUnknownFormat);
        return -1;
    }
    std::int64_t padding = (s - lead - w * h * bpp) / h;
    image->bytes_per_pixel = static_cast<std::int32_t>(bpp);
    image->row_padding = static_cast<std::int32_t>(padding);
    if (lead + h * (w * bpp + padding) != s) return -1;
    return 0;
}

}  // namespace

int read_bmp_header(int fd, BmpImage* image) {
    // The header buffer lives only inside this call.
    unsigned char* header = static_cast<unsigned char*>(std::malloc(kHeaderBytes));
    if (header == nullptr) {
        line_out(kNoMemory);
        return -1;
    }
    if (file_io::seek(fd, 0, SEEK_SET) != 0 ||
        read_fully(fd, header, kHeaderBytes) != kHeaderBytes) {
        std::free(header);
        line_out(kHeaderUnreadable);
        return -1;
    }
    image->size = static_cast<std::int32_t>(read_u32le(header + kSizeOffset));
    image->width = read_u16le(header + kWidthOffset);
    image->height = read_u16le(header + kHeightOffset);
    std::free(header);
    return infer_layout(image->size, image->width, image->height, image);
}

int read_bmp_data(int fd, BmpImage* image) {
    std::int64_t length = file_io::seek(fd, 0, SEEK_END);
    if (length < 0 || length != image->size) {
        line_out(kLengthMismatch);
        return -1;
    }
    // The buffer belongs to the image from here on, also when the read below fails.
    image->data = allocate_image_buffer(static_cast<std::size_t>(image->size));
    if (image->data == nullptr) {
        line_out(kNoMemory);
        return -1;
    }
    // A read that ends early (the file shrank after the length test) counts as failed: nothing
    // half-read may reach the output.
    if (file_io::seek(fd, 0, SEEK_SET) != 0 ||
        read_fully(fd, image->data, image->size) != image->size) {
        line_out(kDataUnreadable);
        return -1;
    }
    return 0;
}

int save_buffer(const char* name, const unsigned char* buffer, std::int32_t count) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | file_io::kBinaryMode,
                    file_io::kNewFileMode);
    if (fd < 0) {
        line_out(kOpenFailedSave);
        return -1;
    }
    int status = 0;
    if (count < 0 || write_fully(fd, buffer, count) != count) {
        line_out(kWriteFailed);
        status = -1;
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0 && status == 0) {
        line_out(kWriteFailed);
        status = -1;
    }
    return status;
}
