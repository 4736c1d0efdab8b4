// Shared pieces of the fuzz targets: quiet standard output, scratch files, and the checks that
// turn a broken promise of the loader or the walk into an abort the fuzzer reports.
//
// Every check prints what failed on standard error and aborts; nothing is recovered. Scratch
// files live in a folder made per call under $TMPDIR (or the system's temporary folder) and are
// removed before the call returns.
#ifndef TAVLOK_FUZZ_FUZZ_SUPPORT_H
#define TAVLOK_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>

#include "bmp/bmp.h"
#include "picture/mark_logo.h"

// The tool prints its messages on standard output; send them to the null device so that the
// fuzzer's own report stays readable and printing costs nothing.
// Also makes stdio allocate the stream's buffer now, outside any recorded stretch.
void quiet_stdout();

// The tool keeps its image buffers until the process ends, but a fuzzer calls it many thousand
// times in one process. Under the address sanitizer these two record the blocks allocated between
// them and free those still held at the end; elsewhere they do nothing (a replay of a few inputs
// may keep their buffers).
void start_recording_allocations();
void free_recorded_allocations();

// Aborts with `what` on standard error unless `ok`.
void fuzz_check(bool ok, const char* what);

// Checks a marker's verdict on a photo's header alone, `takes`, against the marking's `status`,
// both of the marker's status enumeration, in which `marked` and `not_supported` are the verdicts
// of a marked photo and of one left to the pixel path: the header check refuses a photo only as
// the marking does, and sends to the pixel path exactly the photos that the marking does.
void check_header_verdict(int takes, int status, int marked, int not_supported);

// A fresh folder for one call's files; `path` receives its name. Aborts when none can be made.
void make_scratch_folder(char* path, std::size_t capacity);

// `folder` + "/" + `leaf` into `path`; aborts when it does not fit.
void scratch_name(char* path, std::size_t capacity, const char* folder, const char* leaf);

// Creates `path` holding exactly `count` bytes of `bytes`; aborts on failure.
void write_scratch_file(const char* path, const std::uint8_t* bytes, std::size_t count);

// True when `path` exists and holds exactly `count` bytes equal to `bytes`.
bool file_holds(const char* path, const std::uint8_t* bytes, std::size_t count);

// A file without a name holding exactly `count` bytes of `bytes`, its offset at the start; the
// caller closes it. Aborts on failure.
int memory_file(const std::uint8_t* bytes, std::size_t count);

// A new buffer (std::free it) with the whole of the file open as `fd`, read from its start;
// *size its length. Aborts on failure.
unsigned char* memory_file_bytes(int fd, std::size_t* size);

// True when the file open as `fd` holds exactly `count` bytes equal to `bytes`.
bool memory_file_holds(int fd, const std::uint8_t* bytes, std::size_t count);

// A file without a name that already holds a few bytes, its offset after them, for a writer
// that writes at the descriptor's position; output_written gives what was written after them
// in a new buffer (std::free it), *size its length, and aborts when they were overwritten.
int output_file();
unsigned char* output_written(int fd, std::size_t* size);

// The logo of the picture targets: 10 x 6 pixels (2 filler bytes a row), black but for a bar, a
// few single pixels and a grey one, so that a small photo has blocks under lit pixels and blocks
// under black ones, and one smaller than the logo is covered. `spans` receives its lit spans as
// the batch finds them, `pixels` the same logo with every byte looked at.
struct PictureLogo {
    unsigned char bytes[54 + 6 * 32];
    std::int32_t lit_start[6];
    std::int32_t lit_end[6];
    MarkLogo spans;
    MarkLogo pixels;
};
void make_picture_logo(PictureLogo* logo);

// How the picture targets lay their logo, chosen by the input's length so that the fuzzer reaches
// every position: at position size % 9 (overlay/placement.h's order), with no margin, 2 pixels or
// 10% as (size / 9) % 3 says, cut at an edge it passes; with the transparent blend, or the blend
// at 60% when (size / 27) is odd. The targets mark twice, with the same position and blend:
// `spans` lays the logo with its lit spans, `pixels` with every byte looked at.
struct PictureLayout {
    const MarkLogo* logo;
    LogoCorner corner;
    LogoMargin margin;
    const unsigned char* blend;
};
struct PictureLayouts {
    PictureLayout spans;
    PictureLayout pixels;
    unsigned char opacity[256 * 256];
};
void choose_picture_layouts(const PictureLogo* logo, std::size_t size, PictureLayouts* layouts);

// The layout as the markers ask for it; `layout` must outlive the calls.
LogoLayout picture_layout(const PictureLayout* layout);

// Geometry a header calls for, worked out from its three numbers by trying every filler count
// rather than dividing; `accepted` is false when the loader must refuse it.
struct ExpectedLoad {
    bool accepted;
    std::int64_t size;  // the declared size as the header's signed 32-bit field holds it
    std::int64_t width;
    std::int64_t height;
    std::int64_t bytes_per_pixel;
    std::int64_t row_padding;
};
// For the 54 bytes at `header`, whatever the file's length.
ExpectedLoad expected_header(const std::uint8_t* header);
// For a whole file: its header must be accepted and its length be the declared size.
ExpectedLoad expected_load(const std::uint8_t* file, std::size_t length);

// Loads `path` (holding `file`, `length` bytes) and checks the outcome against expected_load:
// status, every field of the record, and a buffer that is the file byte for byte and no longer.
// Before that, checks read_bmp_header alone against expected_header, so that the arithmetic is
// tried with declared sizes far beyond any fuzz input's length as well.
// The caller frees image->data (which may be set after a failed read too).
int load_and_check(const char* path, const std::uint8_t* file, std::size_t length, BmpImage* image);

// After overlay_images on `after` (a copy of the loaded main image `before`, `second` being the
// loaded secondary image): header, filler and every byte outside the overlap are as loaded, and
// every byte inside it is the blend of the two bytes at its pixel. An image that is not 24-bit
// leaves the main buffer as loaded.
void check_overlay(const BmpImage& before, const unsigned char* after, const BmpImage& second);

// Sets the CRC of every whole chunk after a PNG's 8-byte signature in `bytes` (`size` of them);
// true when one was wrong. Almost every change a fuzzer makes inside a chunk breaks its CRC,
// which refuses the file at once: the targets try such an input once more repaired.
bool repair_png_crcs(std::uint8_t* bytes, std::size_t size);

#endif
