// The decoding of decode.h with ImageMagick's MagickWand: the same library, and the same steps,
// as the `convert` command of tavlok-check's fix lines.
#include "batch/decode.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <unistd.h>

#include <wand/MagickWand.h>

#include "bmp/bmp.h"
#include "check/fixes.h"

namespace {

const std::int64_t kMaxSide = 65535;
const std::int32_t kInfoHeaderBytes = 40;

// The formats taken, by their first bytes, and the coder ImageMagick is told to use for each, so
// that no other coder (nor any delegate program) ever sees a photo.
struct Format {
    const char* name;   // as the report names it
    const char* coder;  // ImageMagick's coder
};

bool identify_format(const unsigned char* h, std::size_t n, Format* format) {
    if (n >= 2 && h[0] == 'B' && h[1] == 'M') {
        *format = Format{"BMP", "BMP"};
    } else if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
        *format = Format{"JPEG", "JPEG"};
    } else if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
        *format = Format{"PNG", "PNG"};
    } else if (n >= 4 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) {
        *format = Format{"TIFF", "TIFF"};
    } else if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
        *format = Format{"WebP", "WEBP"};
    } else if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
        *format = Format{"GIF", "GIF"};
    } else {
        return false;
    }
    return true;
}

void put_u16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8 & 0xFF);
}

void put_u32(unsigned char* at, std::uint32_t value) {
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

// The 54-byte header of a classic 24-bit file; `header` is the caller's.
void write_header(unsigned char* header, std::int64_t size, std::int32_t width,
                  std::int32_t height) {
    std::memset(header, 0, kBmpHeaderBytes);
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, static_cast<std::uint32_t>(size));
    put_u32(header + 10, kBmpHeaderBytes);
    put_u32(header + 14, kInfoHeaderBytes);
    put_u32(header + 18, static_cast<std::uint32_t>(width));
    put_u32(header + 22, static_cast<std::uint32_t>(height));
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    put_u32(header + 34, static_cast<std::uint32_t>(size - kBmpHeaderBytes));
    put_u32(header + 38, 2835);  // 72 dots per inch
    put_u32(header + 42, 2835);
}

// The library's description of what went wrong, without the name of the descriptor it read.
std::string wand_error(MagickWand* wand) {
    ExceptionType severity = UndefinedException;
    char* text = MagickGetException(wand, &severity);
    std::string message = text != nullptr && text[0] != '\0' ? text : "cannot be decoded";
    if (text != nullptr) MagickRelinquishMemory(text);
    const std::size_t quote = message.find(" `");
    if (quote != std::string::npos) message.resize(quote);
    return message;
}

// Whether the read left a warning that the picture is damaged (a JPEG cut short, say), which
// ImageMagick reports without failing the read.
bool read_found_damage(MagickWand* wand) {
    return MagickGetExceptionType(wand) == CorruptImageWarning;
}

// The picture in the wand, made 8-bit colour as the fix's conversion makes it: for a logo, its
// transparency flattened onto black first (-background black -alpha remove), then for either
// -type TrueColor. Returns false when the library refuses.
bool make_true_colour(MagickWand* wand, DecodeRole role, bool has_alpha) {
    if (role == kDecodeLogo && has_alpha) {
        PixelWand* black = NewPixelWand();
        const bool flattened = black != nullptr && PixelSetColor(black, "black") != MagickFalse &&
                               MagickSetImageBackgroundColor(wand, black) != MagickFalse &&
                               MagickSetImageAlphaChannel(wand, RemoveAlphaChannel) != MagickFalse;
        if (black != nullptr) DestroyPixelWand(black);
        if (!flattened) return false;
    }
    return MagickSetImageType(wand, TrueColorType) != MagickFalse;
}

// Fills the rows of `picture` (its header written, its buffer the caller's) from the wand:
// stored row y is picture row height - 1 - y; added columns and filler bytes are 0 (black).
bool export_rows(MagickWand* wand, std::int64_t picture_width, DecodedPicture* picture) {
    const std::int64_t stride = 3 * std::int64_t{picture->width} + picture->row_padding;
    for (std::int64_t y = 0; y < picture->height; ++y) {
        unsigned char* row = picture->data + kBmpHeaderBytes + y * stride;
        const std::int64_t from = picture->height - 1 - y;
        if (MagickExportImagePixels(wand, 0, from, static_cast<std::size_t>(picture_width), 1,
                                    "BGR", CharPixel, row) == MagickFalse) {
            return false;
        }
        std::memset(row + 3 * picture_width, 0,
                    static_cast<std::size_t>(stride - 3 * picture_width));
    }
    return true;
}

// Bytes of the library's pixel memory a picture of `pixels` pixels takes: 16 bits for each of
// four channels, and 16 more for the index of a palette or the black of CMYK.
const std::int64_t kCacheBytesPerPixel = 10;

}  // namespace

// The library's pixel memory of this process: `budget` (its memory limit), of which `in_use` is
// taken by the decodes in progress, `decoding` of them.
struct Decoder {
    std::mutex lock;
    std::condition_variable freed;
    std::int64_t budget;
    std::int64_t in_use;
    int decoding;
};

namespace {

// Waits until `bytes` fit under the budget beside the decodes in progress, or none is in
// progress; takes them. False when the stop signal came first.
bool take_memory(Decoder* decoder, std::int64_t bytes, const std::atomic<int>* stop_signal) {
    std::unique_lock<std::mutex> hold(decoder->lock);
    while (decoder->decoding > 0 && decoder->in_use + bytes > decoder->budget) {
        if (stop_signal->load() != 0) return false;
        decoder->freed.wait_for(hold, std::chrono::milliseconds(50));
    }
    decoder->in_use += bytes;
    ++decoder->decoding;
    return true;
}

void give_memory(Decoder* decoder, std::int64_t bytes) {
    std::lock_guard<std::mutex> hold(decoder->lock);
    decoder->in_use -= bytes;
    --decoder->decoding;
    decoder->freed.notify_all();
}

// The picture's pixel count as its header gives it, without decoding it; 0 when unknown.
std::int64_t ping_pixels(const char* source) {
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return 0;
    std::int64_t pixels = 0;
    if (MagickPingImage(wand, source) != MagickFalse) {
        pixels = static_cast<std::int64_t>(MagickGetImageWidth(wand)) *
                 static_cast<std::int64_t>(MagickGetImageHeight(wand));
    }
    DestroyMagickWand(wand);
    return pixels;
}

// The decode proper, with its memory taken.
DecodeStatus decode_source(const char* source, DecodeRole role, DecodedPicture* picture,
                           std::string* message);

}  // namespace

bool decoder_built() { return true; }

std::string decoder_description() {
    std::size_t number = 0;
    const char* version = MagickGetVersion(&number);
    // "ImageMagick 6.9.11-60 Q16 x86_64 ...": the name, the version and the channel depth.
    std::string text = version != nullptr ? version : "ImageMagick";
    std::size_t end = 0;
    for (int word = 0; word < 3 && end != std::string::npos; ++word) {
        end = text.find(' ', end == 0 ? 0 : end + 1);
    }
    if (end != std::string::npos) text.resize(end);
    return text + " (MagickWand)";
}

Decoder* start_decoder() {
    MagickWandGenesis();
    // Each decode runs on its caller's thread: tavlok-batch's threads are the parallelism, and
    // the library's own threads on top of them would only compete with them.
    MagickSetResourceLimit(ThreadResource, 1);
    Decoder* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) return nullptr;
    decoder->budget = static_cast<std::int64_t>(MagickGetResourceLimit(MemoryResource));
    decoder->in_use = 0;
    decoder->decoding = 0;
    return decoder;
}

void stop_decoder(Decoder* decoder) {
    if (decoder == nullptr) return;
    delete decoder;
    MagickWandTerminus();
}

DecodeStatus decode_picture(Decoder* decoder, int fd, DecodeRole role,
                            const std::atomic<int>* stop_signal, DecodedPicture* picture,
                            std::string* message) {
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, ""};
    unsigned char head[16];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    Format format;
    if (got <= 0 || !identify_format(head, static_cast<std::size_t>(got), &format)) {
        return kDecodeNotSupported;
    }
    picture->format = format.name;
    // The library reads the descriptor's file, with the coder named (never guessed), and of a
    // GIF the first frame only.
    char source[64];
    std::snprintf(source, sizeof source, "%s:/proc/self/fd/%d[0]", format.coder, fd);
    const std::int64_t bytes = ping_pixels(source) * kCacheBytesPerPixel;
    if (!take_memory(decoder, bytes, stop_signal)) return kDecodeStopped;
    const DecodeStatus status = decode_source(source, role, picture, message);
    give_memory(decoder, bytes);
    return status;
}

namespace {

DecodeStatus decode_source(const char* source, DecodeRole role, DecodedPicture* picture,
                           std::string* message) {
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return kDecodeNoMemory;
    if (MagickReadImage(wand, source) == MagickFalse || read_found_damage(wand)) {
        *message = wand_error(wand);
        DestroyMagickWand(wand);
        return kDecodeFailed;
    }
    picture->had_alpha = MagickGetImageAlphaChannel(wand) != MagickFalse;
    if (MagickAutoOrientImage(wand) == MagickFalse ||
        !make_true_colour(wand, role, picture->had_alpha)) {
        *message = wand_error(wand);
        DestroyMagickWand(wand);
        return kDecodeFailed;
    }
    const std::int64_t width = static_cast<std::int64_t>(MagickGetImageWidth(wand));
    const std::int64_t height = static_cast<std::int64_t>(MagickGetImageHeight(wand));
    const std::int64_t padded = width >= 1 && height >= 1 && height <= kMaxSide
                                    ? overlaid_width_from(width, height)
                                    : 0;
    if (padded == 0) {
        DestroyMagickWand(wand);
        return kDecodeTooLarge;
    }
    const std::int64_t stride = (3 * padded + 3) / 4 * 4;
    picture->size = kBmpHeaderBytes + height * stride;
    picture->width = static_cast<std::int32_t>(padded);
    picture->height = static_cast<std::int32_t>(height);
    picture->row_padding = static_cast<std::int32_t>(stride - 3 * padded);
    picture->added_columns = static_cast<std::int32_t>(padded - width);
    picture->data = allocate_image_buffer(static_cast<std::size_t>(picture->size));
    if (picture->data == nullptr) {
        DestroyMagickWand(wand);
        return kDecodeNoMemory;
    }
    write_header(picture->data, picture->size, picture->width, picture->height);
    const bool exported = export_rows(wand, width, picture);
    if (!exported) *message = wand_error(wand);
    DestroyMagickWand(wand);
    if (!exported) {
        std::free(picture->data);
        picture->data = nullptr;
        return kDecodeFailed;
    }
    return kDecoded;
}

}  // namespace
