// Fuzz target: the fuzz input is a photo's bytes, decoded by decode_picture as the batch decodes a
// photo for --convert: a PNG, WebP or TIFF by its own library where it takes the kind
// (decode_direct.h), anything else and what those leave by the imaging library. The outcome is
// a status of decode.h's list, never the stop (none is sent); a decoded picture is a whole 24-bit
// file of the size its record claims: its header the classic 54 bytes with that width and
// height, its rows as long as the width says, their filler and the added columns black. The
// input's file stays as it was.
//
// The decoder is started once a process, with the library's limits set low before it starts
// (its environment variables, which its policy can only lower further): a header that declares
// a large picture is then refused or left to a small budget, not decoded at length.
//
// Memory: the fuzzer caps the process's resident memory itself. The replay, built without the
// address sanitizer (whose shadow and quarantine would count), checks after each input that
// the process never held more than kMostResidentKib: the inputs are a few KiB, their pictures at
// most the limits above, and a decoder that allocates and clears what a header merely declares
// (a chunk of 2 GiB in a file of 300 bytes) is a fault even where the allocation succeeds.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "picture/decode.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLOK_FUZZ_DECODE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVLOK_FUZZ_DECODE_ASAN 1
#endif

namespace {

Decoder* decoder = nullptr;

// The process's peak resident memory stayed within kMostResidentKib (without the sanitizer).
void check_resident() {
#ifndef TAVLOK_FUZZ_DECODE_ASAN
    const long kMostResidentKib = 1024L * 1024;  // 1 GiB
    struct rusage usage;
    fuzz_check(getrusage(RUSAGE_SELF, &usage) == 0, "getrusage");
    fuzz_check(usage.ru_maxrss <= kMostResidentKib, "a decode held more than 1 GiB");
#endif
}

std::uint32_t le32(const unsigned char* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

unsigned le16(const unsigned char* at) { return unsigned{at[0]} | unsigned{at[1]} << 8; }

// A decoded picture is the file its record describes, as said at the top.
void check_picture(const DecodedPicture& picture) {
    fuzz_check(picture.data != nullptr, "decoded without a buffer");
    fuzz_check(picture.width > 0 && picture.height > 0, "decoded to an empty picture");
    fuzz_check(picture.added_columns >= 0 && picture.added_columns < picture.width,
               "added columns out of range");
    const std::int64_t stride = 3 * std::int64_t{picture.width} + picture.row_padding;
    fuzz_check(picture.row_padding == (4 - 3 * std::int64_t{picture.width} % 4) % 4,
               "filler is not what the width calls for");
    fuzz_check(picture.size == 54 + stride * picture.height, "size is not the rows' size");
    const unsigned char* h = picture.data;
    fuzz_check(h[0] == 'B' && h[1] == 'M' && le32(h + 2) == picture.size && le32(h + 10) == 54 &&
                   le32(h + 14) == 40 && le32(h + 18) == static_cast<std::uint32_t>(picture.width) &&
                   le32(h + 22) == static_cast<std::uint32_t>(picture.height) &&
                   le16(h + 26) == 1 && le16(h + 28) == 24 && le32(h + 30) == 0,
               "header is not the record's 24-bit header");
    fuzz_check(picture.format != nullptr && picture.format[0] != '\0', "no format named");
    fuzz_check(picture.frames >= 1, "no frame counted");
    // Every row's end, from the first added column on, is black; reading it reaches the last
    // byte of the buffer the record claims.
    const std::int64_t black = 3 * std::int64_t{picture.width - picture.added_columns};
    for (std::int64_t y = 0; y < picture.height; ++y) {
        const unsigned char* row = h + 54 + y * stride;
        for (std::int64_t x = black; x < stride; ++x) {
            fuzz_check(row[x] == 0, "added columns or filler not black");
        }
    }
}

// Decodes `data` as a photo and checks the outcome, as said at the top.
void check_decode(const std::uint8_t* data, std::size_t size) {
    const int photo = memory_file(data, size);
    const std::atomic<int> no_stop{0};
    DecodedPicture picture;
    std::string message;
    const DecodeStatus status =
        decode_picture(decoder, photo, kDecodePhoto, &no_stop, &picture, &message);
    fuzz_check(status >= kDecoded && status <= kDecodeOverPolicy, "status out of range");
    fuzz_check(status != kDecodeStopped, "stopped without a stop signal");
    if (status == kDecoded) check_picture(picture);
    fuzz_check(status != kDecodeFailed || !message.empty(), "failed without saying why");
    fuzz_check(memory_file_holds(photo, data, size), "photo changed");
    std::free(picture.data);
    ::close(photo);
    check_resident();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    const char* limits[][2] = {{"MAGICK_MEMORY_LIMIT", "32MiB"}, {"MAGICK_MAP_LIMIT", "64MiB"},
                               {"MAGICK_DISK_LIMIT", "64MiB"},   {"MAGICK_AREA_LIMIT", "4MP"},
                               {"MAGICK_WIDTH_LIMIT", "4096"},   {"MAGICK_HEIGHT_LIMIT", "4096"}};
    for (const auto& limit : limits) fuzz_check(::setenv(limit[0], limit[1], 1) == 0, "setenv");
    decoder = start_decoder();
    fuzz_check(decoder != nullptr, "the decoder did not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_decode(data, size);
    // A PNG whose chunk CRCs the change broke, or a WebP whose RIFF size is no longer its length,
    // reaches only a refusal: decoded once more with those made right, so that changed headers
    // and chunks reach the decoders.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool is_png = size >= sizeof png && std::memcmp(data, png, sizeof png) == 0;
    const bool is_riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0;
    if (!is_png && !is_riff) return 0;
    auto* repaired = static_cast<std::uint8_t*>(std::malloc(size));
    fuzz_check(repaired != nullptr, "out of memory");
    std::memcpy(repaired, data, size);
    bool changed = false;
    if (is_png) changed = repair_png_crcs(repaired, size);
    if (is_riff && le32(data + 4) != size - 8 && size - 8 <= 0xFFFFFFFFu) {
        const auto riff = static_cast<std::uint32_t>(size - 8);
        for (int k = 0; k < 4; ++k) repaired[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
        changed = true;
    }
    if (changed) check_decode(repaired, size);
    std::free(repaired);
    return 0;
}
