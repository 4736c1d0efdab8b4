// The decoding module's interface: tavlok-batch-decode.so (decode_module.cpp with
// decode_magick.cpp and the JPEG path) holds the imaging libraries, and tavlok-batch loads it
// the first time a decoder is needed (decode_loader.cpp), so that a batch that decodes nothing
// never loads them. The module exports one C function, kDecodeModuleEntry, which returns the
// table below. Its first two fields never change: the module's version of this interface, and
// the shape of the table it was built with, a number its build derived from the table's
// declaration and from the size and layout of what crosses it. A table of another version or
// another shape is refused before anything else in it is read, so that a module whose table
// changed while its version number did not is refused too.
#ifndef TAVLOK_PICTURE_DECODE_MODULE_H
#define TAVLOK_PICTURE_DECODE_MODULE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "picture/decode.h"
#include "picture/encode.h"
#include "picture/logo_colour.h"
#include "picture/mark_in_place.h"
#include "picture/sheet.h"

// Raised whenever this table or decode.h's types change; the program and the module of one
// build always agree. (Version 1 had no shape: its calls followed the version. Version 3 has
// the codes of pictures cut short, damaged or over the library's policy; version 4 the marking
// of photos in their own format, mark_in_place.h; version 5 PNG and WebP among those formats,
// the stop signal of a marking and what a result's line says of its format; version 6 TIFF
// among them and the pages a marking copied; version 7 the logo as a layout that the marker
// asks once it knows the picture's size; version 8 the resize of a logo, resize.h; version 9 the
// encoding of a decoded picture as a JPEG or PNG, encode.h, and the decoding of HEIF photos,
// heif.h; version 10 the thumbnails and the PNG of the contact sheet, sheet.h; version 11 the
// photo's colour profile in the marker's ask of the layout, and the logo converted into a
// profile's space, logo_colour.h; version 12 the profile that an encoded result copies from its
// photo, encode.h.)
constexpr std::uint32_t kDecodeModuleVersion = 12;

// The file name of the module and the name of its entry point.
#define TAVLOK_DECODE_MODULE_FILE "tavlok-batch-decode.so"
constexpr const char* kDecodeModuleEntry = "tavlok_batch_decode_module";

// The longest description or message the module gives, its terminating NUL included.
constexpr std::size_t kDecodeModuleTextSize = 4096;

// decode.h's, mark_in_place.h's, resize.h's, encode.h's, heif.h's, sheet.h's and logo_colour.h's
// functions as the module implements them. Only C types cross: the program and the module may each have a C++
// runtime of their own (tavlok-batch links its own in), so the texts are written into the
// caller's buffers of kDecodeModuleTextSize bytes, NUL-terminated and cut to fit; a decoded or
// resized picture's data is malloc'd and freed with std::free, the one C library's. The calls of
// the table, spelt once: the table is declared from this list, and its shape hashed from the
// list's text.
#define TAVLOK_DECODE_MODULE_CALLS                                                    \
    void (*description)(char* text);                                                 \
    Decoder* (*start)();                                                             \
    void (*stop)(Decoder* decoder);                                                  \
    DecodeStatus (*decode)(Decoder* decoder, int fd, DecodeRole role,                \
                           const std::atomic<int>* stop_signal, DecodedPicture* picture, \
                           char* message);                                           \
    MarkStatus (*mark_takes)(MarkFormat format, int photo_fd);                       \
    MarkStatus (*mark)(MarkFormat format, int photo_fd, const LogoLayout* layout,    \
                       std::int64_t max_bytes, const std::atomic<int>* stop_signal,  \
                       int out_fd, InPlaceReport* report);                           \
    DecodeStatus (*resize)(Decoder* decoder, const unsigned char* data,              \
                           std::int32_t width, std::int32_t height,                  \
                           std::int32_t row_padding, std::int64_t new_width,         \
                           std::int64_t new_height,                                  \
                           const std::atomic<int>* stop_signal,                      \
                           DecodedPicture* resized, char* message);          \
    EncodeStatus (*encode)(EncodeFormat format, const DecodedPicture* picture,       \
                           int photo_fd, std::int32_t quality, int out_fd,           \
                           EncodeReport* report);                                    \
    bool (*encodes)(EncodeFormat format);                                            \
    DecodeStatus (*decode_heif)(int fd, const std::atomic<int>* stop_signal,         \
                                DecodedPicture* picture, char* message);        \
    DecodeStatus (*thumbnail)(Decoder* decoder, int fd, std::int32_t box,            \
                              const std::atomic<int>* stop_signal, unsigned char* cell, \
                              std::int32_t* width, std::int32_t* height, char* message); \
    DecodeStatus (*write_png)(const unsigned char* rgb, std::int32_t width,          \
                              std::int32_t height, int out_fd, char* message);       \
    LogoColourStatus (*colour_logo)(const unsigned char* profile, std::size_t size,  \
                                    const unsigned char* pixels, std::int32_t width,  \
                                    std::int32_t height, std::int32_t row_padding,    \
                                    unsigned char* out);                               \
    bool (*copied_profile)(int photo_fd, unsigned char** profile, std::size_t* size);
#define TAVLOK_DECODE_MODULE_TEXT_OF(...) TAVLOK_DECODE_MODULE_TEXT_OF_(__VA_ARGS__)
#define TAVLOK_DECODE_MODULE_TEXT_OF_(...) #__VA_ARGS__

struct DecodeModule {
    std::uint32_t version;  // kDecodeModuleVersion of the module's build
    std::uint64_t shape;    // kDecodeModuleShape of the module's build
    TAVLOK_DECODE_MODULE_CALLS
};

// FNV-1a, of a text and of a number's eight bytes, at compile time.
constexpr std::uint64_t decode_module_hash_text(const char* text, std::uint64_t hash) {
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(*text)) * std::uint64_t{0x100000001b3};
    }
    return hash;
}
constexpr std::uint64_t decode_module_hash_number(std::uint64_t number, std::uint64_t hash) {
    for (int i = 0; i < 8; ++i, number >>= 8) {
        hash = (hash ^ (number & 0xFF)) * std::uint64_t{0x100000001b3};
    }
    return hash;
}

// The shape of a table whose calls are spelt `calls`, in this build: that text, and the sizes and
// places of what crosses the table, which the text does not show (decode.h's picture and codes,
// mark.h's logo and codes, the batch's report of a marking, the formats, the texts' buffers,
// encode.h's report and codes).
constexpr std::uint64_t decode_module_shape(const char* calls) {
    const std::uint64_t numbers[] = {
        sizeof(DecodeModule), alignof(DecodeModule), offsetof(DecodeModule, description),
        sizeof(DecodedPicture), alignof(DecodedPicture), offsetof(DecodedPicture, data),
        offsetof(DecodedPicture, size), offsetof(DecodedPicture, width),
        offsetof(DecodedPicture, height), offsetof(DecodedPicture, row_padding),
        offsetof(DecodedPicture, added_columns), offsetof(DecodedPicture, had_alpha),
        offsetof(DecodedPicture, format), offsetof(DecodedPicture, frames),
        sizeof(DecodeStatus), kDecodeOverPolicy,
        sizeof(DecodeRole), kDecodeLogo, kDecodeModuleTextSize, sizeof(std::atomic<int>),
        sizeof(MarkLogo), alignof(MarkLogo), offsetof(MarkLogo, data), offsetof(MarkLogo, width),
        offsetof(MarkLogo, height), offsetof(MarkLogo, row_padding),
        offsetof(MarkLogo, lit_start), offsetof(MarkLogo, lit_end), offsetof(MarkLogo, lit_rows),
        sizeof(LogoLayout), offsetof(LogoLayout, context), sizeof(LaidLogo),
        offsetof(LaidLogo, spot), offsetof(LaidLogo, blend), sizeof(LogoSpot),
        sizeof(InPlaceReport), alignof(InPlaceReport), offsetof(InPlaceReport, width),
        offsetof(InPlaceReport, height), offsetof(InPlaceReport, changed),
        offsetof(InPlaceReport, write_error), offsetof(InPlaceReport, changes),
        offsetof(InPlaceReport, dropped), offsetof(InPlaceReport, pages_copied),
        offsetof(InPlaceReport, quality),
        offsetof(InPlaceReport, limit_bytes), sizeof(MarkStatus), kMarkStopped,
        sizeof(MarkFormat), kMarkFormatCount, sizeof(EncodeReport), alignof(EncodeReport),
        offsetof(EncodeReport, exif_copied), offsetof(EncodeReport, icc_copied),
        offsetof(EncodeReport, quality), sizeof(EncodeStatus), kEncodeFailed,
        sizeof(EncodeFormat), kEncodeFormatCount, sizeof(LogoColourStatus),
        kLogoColourNotSupported};
    std::uint64_t hash = decode_module_hash_text(calls, 0xcbf29ce484222325u);
    for (const std::uint64_t number : numbers) hash = decode_module_hash_number(number, hash);
    return hash;
}
constexpr std::uint64_t kDecodeModuleShape =
    decode_module_shape(TAVLOK_DECODE_MODULE_TEXT_OF(TAVLOK_DECODE_MODULE_CALLS));

using DecodeModuleEntry = const DecodeModule* (*)();

#endif
