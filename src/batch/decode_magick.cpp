// The decoding of decode.h with ImageMagick's MagickWand: the same library, and the same steps,
// as the `convert` command of tavlok-check's fix lines.
#include "batch/decode.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <unistd.h>

#include <wand/MagickWand.h>

#include "batch/decode_jpeg.h"
#include "batch/layout.h"
#include "bmp/bmp.h"

namespace {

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

// The library's description of what went wrong, without the name of the descriptor it read;
// where it gives none (a picture beyond a limit of its policy, for some formats), `step`, what
// failed.
std::string wand_error(MagickWand* wand, const char* step) {
    ExceptionType severity = UndefinedException;
    char* text = MagickGetException(wand, &severity);
    std::string message = text != nullptr && text[0] != '\0'
                              ? std::string(text)
                              : std::string(step) + ", and ImageMagick gave no reason";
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

// Fills the rows of `picture` (laid out, its added columns and filler black) from the wand:
// stored row y is picture row height - 1 - y.
bool export_rows(MagickWand* wand, std::int64_t picture_width, DecodedPicture* picture) {
    for (std::int64_t y = 0; y < picture->height; ++y) {
        const std::int64_t from = picture->height - 1 - y;
        unsigned char* row = picture_pixel(picture, 0, y);
        if (MagickExportImagePixels(wand, 0, from, static_cast<std::size_t>(picture_width), 1,
                                    "BGR", CharPixel, row) == MagickFalse) {
            return false;
        }
    }
    return true;
}

// Bytes of the library's pixel memory a picture of `pixels` pixels takes: 16 bits for each of
// four channels, and 16 more for the index of a palette or the black of CMYK.
const std::int64_t kCacheBytesPerPixel = 10;

}  // namespace

// The library's pixel memory of this process: `budget` (its memory limit), of which `in_use` is
// taken by the decodes in progress, `decoding` of them; and its limits on a picture's sides.
struct Decoder {
    std::int64_t max_width;
    std::int64_t max_height;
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

// The chunks of a WebP file looked at for its frames: a file of more is hostile, and its count
// stops there.
const int kMaxWebpChunks = 1 << 16;

// The frames of an animated WebP: its ANMF chunks, from the RIFF chunks of the file open as
// `fd`; 1 for a still one. Reads 8 bytes a chunk, never the pictures.
std::int32_t webp_frames(int fd) {
    std::int32_t frames = 0;
    std::int64_t at = 12;
    unsigned char chunk[8];
    for (int chunks = 0;
         chunks < kMaxWebpChunks && pread(fd, chunk, sizeof chunk, at) == sizeof chunk;
         ++chunks) {
        if (std::memcmp(chunk, "ANMF", 4) == 0) ++frames;
        const std::int64_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 |
                                  static_cast<std::int64_t>(chunk[7]) << 24;
        // Each chunk's data is filled to an even length.
        at += 8 + size + (size & 1);
    }
    return frames > 1 ? frames : 1;
}

// The frames (pages) the file holds: for a GIF and a TIFF as the library's ping of all of them
// counts them, which reads their headers and none of their pixels; 1 where it cannot tell.
std::int32_t count_frames(int fd, const Format& format) {
    if (std::strcmp(format.coder, "WEBP") == 0) return webp_frames(fd);
    if (std::strcmp(format.coder, "GIF") != 0 && std::strcmp(format.coder, "TIFF") != 0) return 1;
    char every[64];
    std::snprintf(every, sizeof every, "%s:/proc/self/fd/%d", format.coder, fd);
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return 1;
    std::size_t frames = 1;
    if (MagickPingImage(wand, every) != MagickFalse) frames = MagickGetNumberImages(wand);
    DestroyMagickWand(wand);
    return frames > 1 ? static_cast<std::int32_t>(std::min<std::size_t>(frames, INT32_MAX)) : 1;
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
    decoder->max_width = static_cast<std::int64_t>(MagickGetResourceLimit(WidthResource));
    decoder->max_height = static_cast<std::int64_t>(MagickGetResourceLimit(HeightResource));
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
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
    unsigned char head[16];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    Format format;
    if (got <= 0 || !identify_format(head, static_cast<std::size_t>(got), &format)) {
        return kDecodeNotSupported;
    }
    picture->format = format.name;
    // The common JPEGs are decoded by libjpeg directly, as this library would decode them, but
    // outside its pixel memory and so without waiting for other decodes; the rest come here.
    if (std::strcmp(format.coder, "JPEG") == 0) {
        const DecodeStatus direct =
            decode_jpeg(fd, decoder->max_width, decoder->max_height, picture);
        if (direct != kDecodeNotSupported) return direct;
    }
    // The library reads the descriptor's file, with the coder named (never guessed), and of a
    // GIF the first frame only.
    char source[64];
    std::snprintf(source, sizeof source, "%s:/proc/self/fd/%d[0]", format.coder, fd);
    const std::int64_t bytes = ping_pixels(source) * kCacheBytesPerPixel;
    if (!take_memory(decoder, bytes, stop_signal)) return kDecodeStopped;
    const DecodeStatus status = decode_source(source, role, picture, message);
    give_memory(decoder, bytes);
    if (status == kDecoded) picture->frames = count_frames(fd, format);
    return status;
}

namespace {

DecodeStatus decode_source(const char* source, DecodeRole role, DecodedPicture* picture,
                           std::string* message) {
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return kDecodeNoMemory;
    if (MagickReadImage(wand, source) == MagickFalse || read_found_damage(wand)) {
        *message = wand_error(wand, "no picture was read from it");
        DestroyMagickWand(wand);
        return kDecodeFailed;
    }
    picture->had_alpha = MagickGetImageAlphaChannel(wand) != MagickFalse;
    if (MagickAutoOrientImage(wand) == MagickFalse ||
        !make_true_colour(wand, role, picture->had_alpha)) {
        *message = wand_error(wand, "its picture could not be made 24-bit colour");
        DestroyMagickWand(wand);
        return kDecodeFailed;
    }
    const std::int64_t width = static_cast<std::int64_t>(MagickGetImageWidth(wand));
    const std::int64_t height = static_cast<std::int64_t>(MagickGetImageHeight(wand));
    const DecodeStatus laid = lay_out_picture(width, height, picture);
    if (laid != kDecoded) {
        DestroyMagickWand(wand);
        return laid;
    }
    const bool exported = export_rows(wand, width, picture);
    if (!exported) *message = wand_error(wand, "its pixels could not be read out");
    DestroyMagickWand(wand);
    if (!exported) {
        std::free(picture->data);
        picture->data = nullptr;
        return kDecodeFailed;
    }
    return kDecoded;
}

}  // namespace
