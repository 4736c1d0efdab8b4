// BMP image files: moving whole images between files and memory.
//
// load_bmp reads three numbers from a file's 54-byte header (declared size, low 16 bits of width
// and height), infers from them whether the file is 8-bit paletted or 24-bit and how many filler
// bytes end each row, checks that the file is exactly as long as declared, and reads the whole
// file, header included, into one buffer. No other header field is looked at.
// save_buffer writes a byte buffer out as a file, creating or emptying it.
// Every operation prints its own "Chyba: ..." lines on standard output and returns 0 or -1.
// The image buffer belongs to its BmpImage and lives until the process ends; it comes from
// allocate_image_buffer and may be released with std::free.
#ifndef TAVLOK_BMP_BMP_H
#define TAVLOK_BMP_BMP_H

#include <cstddef>
#include <cstdint>

struct BmpImage {
    unsigned char* data;          // the whole file, exactly `size` bytes, header included
    std::int32_t size;            // declared file size, equal to the file's length
    std::int32_t width;           // 0..65535
    std::int32_t height;          // 1..65535 after a successful load
    std::int32_t bytes_per_pixel; // 1 (paletted) or 3 (24-bit)
    std::int32_t row_padding;     // filler bytes after each stored row, 0..3
};

// A buffer for `size` bytes of a whole file, or nullptr when no memory is left; release it with
// std::free. A buffer of 2 MiB or more starts on a 2 MiB boundary, and where the system offers
// transparent huge pages its whole 2 MiB pages are marked for them, so that the first write into
// the buffer (the whole-file read) takes its memory into use 2 MiB at a time instead of 4 KiB.
// When no aligned buffer can be had (in a 32-bit address space, near the largest sizes), and
// elsewhere, it is a plain allocation.
unsigned char* allocate_image_buffer(std::size_t size);

// Opens `name` read-only, checks its header and reads it whole into `image`.
int load_bmp(const char* name, BmpImage* image);

// Reads the 54-byte header from the start of `fd` and fills size, width, height,
// bytes_per_pixel and row_padding. Prints the inner message of a refusal, if it has one.
int read_bmp_header(int fd, BmpImage* image);

// Checks the file's length against image->size and reads the whole file into a new buffer
// stored in image->data (kept there even when the read fails).
int read_bmp_data(int fd, BmpImage* image);

// Creates or empties `name` (new files get mode 0600) and writes `count` bytes of `buffer`.
// The buffer is only read.
int save_buffer(const char* name, const unsigned char* buffer, std::int32_t count);

// Transfer loops used by the loader and the saver: they repeat short transfers and calls
// interrupted by a signal until `count` bytes have moved, the file ends or an error occurs.
// They return the number of bytes moved, or -1 on an error.
std::int64_t read_fully(int fd, unsigned char* buffer, std::int64_t count);
std::int64_t write_fully(int fd, const unsigned char* buffer, std::int64_t count);

#endif
