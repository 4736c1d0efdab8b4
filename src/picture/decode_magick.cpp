// The decoding of decode.h with ImageMagick's MagickWand: the same library, and the same steps,
// as the `convert` command of tavlok-check's fix lines.
#include "picture/decode.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include <wand/MagickWand.h>

#include "picture/decode_direct.h"
#include "picture/decode_jpeg.h"
#include "picture/decode_memory.h"
#include "picture/layout.h"
#include "picture/resize.h"
#include "bmp/bmp.h"
#include "check/reasons.h"

namespace {

// The formats taken, by their first bytes, and the coder ImageMagick is told to use for each, so
// that no other coder (nor any delegate program) ever sees a photo.
struct Format {
    const char* name;   // as the report names it
    const char* coder;  // ImageMagick's coder
};

// A BMP file by its "BM"; the other formats as tavlok-check names them (identify_format), so
// that the files --convert is offered and the files decoded here are told apart by one rule.
bool format_of(const unsigned char* h, std::size_t n, Format* format) {
    if (n >= 2 && h[0] == 'B' && h[1] == 'M') {
        *format = Format{"BMP", "BMP"};
        return true;
    }
    const OtherFormat other = identify_format(h, static_cast<std::int64_t>(n));
    if (other.name == nullptr) return false;
    *format = Format{other.name, std::strcmp(other.name, "WebP") == 0 ? "WEBP" : other.name};
    return true;
}

// The library's words without the name of the descriptor it read ("... `/proc/self/fd/7' @
// coder.c/Function/123", "/proc/self/fd/7: Can not read ..."); where it gives none (a picture
// beyond a limit of its policy, for some formats), `step`, what failed.
std::string library_words(const char* text, const char* step) {
    std::string message = text != nullptr && text[0] != '\0'
                              ? std::string(text)
                              : std::string(step) + ", and ImageMagick gave no reason";
    const std::size_t quote = message.find(" `");
    if (quote != std::string::npos) message.resize(quote);
    const char kDescriptors[] = "/proc/self/fd/";
    if (message.compare(0, sizeof kDescriptors - 1, kDescriptors) == 0) {
        const std::size_t colon = message.find(": ");
        if (colon != std::string::npos) message.erase(0, colon + 2);
    }
    return message;
}

// The library's description of what went wrong with the wand's last step, `step` (as
// library_words takes it), and in *severity its kind. Some steps leave their words in the image
// rather than in the wand.
std::string wand_error(MagickWand* wand, const char* step, ExceptionType* severity) {
    ExceptionType kind = UndefinedException;
    char* text = MagickGetException(wand, &kind);
    std::string message = library_words(text, step);
    if (text != nullptr) MagickRelinquishMemory(text);
    const Image* image = GetImageFromMagickWand(wand);
    if (kind == UndefinedException && image != nullptr &&
        image->exception.severity != UndefinedException) {
        kind = image->exception.severity;
        message = library_words(image->exception.reason, step);
    }
    *severity = kind;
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

// Those bytes for a `width` x `height` picture (sides of 32 bits at most, as headers hold them),
// capped far below overflow; the sides are compared before they are multiplied.
std::int64_t cache_bytes(std::int64_t width, std::int64_t height) {
    const std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 4;
    const std::int64_t most_pixels = cap / kCacheBytesPerPixel;
    if (width > 0 && height > most_pixels / width) return cap;
    return width * height * kCacheBytesPerPixel;
}

std::uint32_t get_u16(const unsigned char* at) { return at[0] | std::uint32_t{at[1]} << 8; }
std::uint32_t get_u24(const unsigned char* at) { return get_u16(at) | std::uint32_t{at[2]} << 16; }
std::uint32_t get_u32(const unsigned char* at) { return get_u24(at) | std::uint32_t{at[3]} << 24; }

// The width and height a WebP file's first chunk gives (lossy VP8, lossless VP8L, or the VP8X
// canvas), from its first `n` bytes; false when they do not hold them.
bool webp_size(const unsigned char* h, std::size_t n, std::int64_t* width, std::int64_t* height) {
    if (n >= 30 && std::memcmp(h + 12, "VP8 ", 4) == 0 && h[23] == 0x9D && h[24] == 0x01 &&
        h[25] == 0x2A) {
        *width = get_u16(h + 26) & 0x3FFF;
        *height = get_u16(h + 28) & 0x3FFF;
    } else if (n >= 25 && std::memcmp(h + 12, "VP8L", 4) == 0 && h[20] == 0x2F) {
        const std::uint32_t bits = get_u32(h + 21);
        *width = (bits & 0x3FFF) + 1;
        *height = (bits >> 14 & 0x3FFF) + 1;
    } else if (n >= 30 && std::memcmp(h + 12, "VP8X", 4) == 0) {
        *width = std::int64_t{get_u24(h + 24)} + 1;
        *height = std::int64_t{get_u24(h + 27)} + 1;
    } else {
        return false;
    }
    return true;
}

// The width and height of a BMP file's information header (OS/2's of 12 bytes, or one of 16 bits
// or more); false when the first `n` bytes do not hold them.
bool bmp_size(const unsigned char* h, std::size_t n, std::int64_t* width, std::int64_t* height) {
    if (n < 26) return false;
    if (get_u32(h + 14) == 12) {
        *width = get_u16(h + 18);
        *height = get_u16(h + 20);
        return true;
    }
    *width = static_cast<std::int32_t>(get_u32(h + 18));
    const std::int64_t rows = static_cast<std::int32_t>(get_u32(h + 22));
    *height = rows < 0 ? -rows : rows;  // negative: stored top-down
    return *width >= 0;
}

// The width and height of a PNG file's IHDR chunk, its first; false when the first `n` bytes do
// not hold them.
bool png_size(const unsigned char* h, std::size_t n, std::int64_t* width, std::int64_t* height) {
    if (n < 24 || std::memcmp(h + 12, "IHDR", 4) != 0) return false;
    const auto big_endian = [](const unsigned char* at) {
        return std::int64_t{at[0]} << 24 | std::int64_t{at[1]} << 16 | std::int64_t{at[2]} << 8 |
               at[3];
    };
    *width = big_endian(h + 16);
    *height = big_endian(h + 20);
    return true;
}

// A picture's width and height as its header gives it, without decoding it: WebP's and BMP's
// read here (the library's ping decodes those whole), PNG's and GIF's too (their pings refuse a
// picture over the policy's limits, PNG's without a word), the others' by the library's ping;
// false when unknown.
bool header_size(const Format& format, const unsigned char* head, std::size_t n,
                 const char* source, std::int64_t* width, std::int64_t* height) {
    if (std::strcmp(format.coder, "WEBP") == 0) return webp_size(head, n, width, height);
    if (std::strcmp(format.coder, "BMP") == 0) return bmp_size(head, n, width, height);
    if (std::strcmp(format.coder, "PNG") == 0) return png_size(head, n, width, height);
    if (std::strcmp(format.coder, "GIF") == 0 && n >= 10) {
        // Its logical screen, which holds the first frame.
        *width = get_u16(head + 6);
        *height = get_u16(head + 8);
        return true;
    }
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return false;
    const bool pinged = MagickPingImage(wand, source) != MagickFalse;
    if (pinged) {
        *width = static_cast<std::int64_t>(MagickGetImageWidth(wand));
        *height = static_cast<std::int64_t>(MagickGetImageHeight(wand));
    }
    DestroyMagickWand(wand);
    return pinged;
}

std::string bytes_text(std::int64_t bytes) {
    const std::int64_t mebibyte = std::int64_t{1} << 20;
    if (bytes % (mebibyte << 10) == 0) return std::to_string(bytes / (mebibyte << 10)) + " GiB";
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string pixels_text(std::int64_t pixels) {
    if (pixels % 1000000 == 0) return std::to_string(pixels / 1000000) + " megapixels";
    return std::to_string(pixels) + " pixels";
}

}  // namespace

// The library's pixel memory of this process: `budget` (its memory limit), of which `in_use` is
// taken by the decodes in progress, `decoding` of them; and the other limits of its policy.
struct Decoder {
    std::int64_t max_width;
    std::int64_t max_height;
    std::int64_t max_area;
    std::int64_t max_map;
    std::int64_t max_disk;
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

// A direct decode's memory taken from the budget: `bytes`, -1 until it takes them.
struct BudgetTaken {
    Decoder* decoder;
    const std::atomic<int>* stop_signal;
    std::int64_t bytes;
};

bool take_budget(void* context, std::int64_t bytes) {
    BudgetTaken* taken = static_cast<BudgetTaken*>(context);
    if (taken->bytes >= 0 || !take_memory(taken->decoder, bytes, taken->stop_signal)) {
        return false;
    }
    taken->bytes = bytes;
    return true;
}

using DirectDecoder = DecodeStatus (*)(int fd, DirectBudget* budget, DecodedPicture* picture);

// The decoder of its own library for `format`, in a build that has it; nullptr for the others.
DirectDecoder direct_decoder(const Format& format) {
#ifdef TAVLOK_DECODE_PNG
    if (std::strcmp(format.coder, "PNG") == 0) return decode_png;
#endif
#ifdef TAVLOK_DECODE_WEBP
    if (std::strcmp(format.coder, "WEBP") == 0) return decode_webp;
#endif
#ifdef TAVLOK_DECODE_TIFF
    if (std::strcmp(format.coder, "TIFF") == 0) return decode_tiff;
#endif
    static_cast<void>(format);
    return nullptr;
}

// For a decode that failed with the library's words `words`: which limit of its resource policy
// the `width` x `height` picture (0 x 0 when unknown) is over, and the policy's value of it; ""
// when it is over none. Its coders do not always say so (a PNG over the limits fails without a
// word, a WebP over its side limits with an error of another kind), so the picture's size decides
// where it is known: a side over its limit whatever the failure; more pixel memory than its
// memory limit (the library then turns to its map and disk limits, which often cannot take it)
// when the library refused it for its resources (`resources`) or said nothing (`silent`).
std::string policy_limit(const Decoder* decoder, const std::string& words, std::int64_t width,
                         std::int64_t height, bool resources, bool silent) {
    const std::string policy = "over ImageMagick's resource policy: ";
    const std::string sides = "its width and height limits of " +
                              std::to_string(decoder->max_width) + " x " +
                              std::to_string(decoder->max_height);
    const std::string memory = "memory " + bytes_text(decoder->budget) + ", map " +
                               bytes_text(decoder->max_map) + ", area " +
                               pixels_text(decoder->max_area) + ", disk " +
                               bytes_text(decoder->max_disk);
    const bool known = width > 0 && height > 0;
    if (!known) {
        if (words.find("width or height") != std::string::npos) {
            return policy + words + ", " + sides;
        }
        return resources ? policy + words + "; its limits: " + sides + ", " + memory : "";
    }
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width > decoder->max_width || height > decoder->max_height) {
        return policy + size + ", over " + sides;
    }
    if (!(resources || silent) || cache_bytes(width, height) <= decoder->budget) return "";
    return policy + size + " need " + std::to_string(cache_bytes(width, height) >> 20) +
           " MiB of its pixel memory, more than its limits allow (" + memory + ")";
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

// Whether the file open as `fd` (its first `n` bytes `head`) ends before its format says it
// does: a PNG without its IEND chunk last, a WebP shorter than its RIFF header's length, a GIF
// without its trailer. Asked of a file the library failed on, whose words do not always say so
// (its PNG coder says nothing).
bool ends_early(int fd, const Format& format, const unsigned char* head, std::size_t n) {
    struct stat about;
    if (fstat(fd, &about) != 0) return false;
    const std::int64_t size = about.st_size;
    if (std::strcmp(format.coder, "WEBP") == 0) return n >= 8 && get_u32(head + 4) + 8 > size;
    const bool png = std::strcmp(format.coder, "PNG") == 0;
    if (!png && std::strcmp(format.coder, "GIF") != 0) return false;
    static const unsigned char kPngEnd[12] = {0,   0,   0,   0,    'I',  'E',
                                              'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const std::size_t length = png ? sizeof kPngEnd : 1;
    unsigned char tail[sizeof kPngEnd];
    if (size < static_cast<std::int64_t>(length) ||
        pread(fd, tail, length, size - static_cast<std::int64_t>(length)) !=
            static_cast<ssize_t>(length)) {
        return true;
    }
    return png ? std::memcmp(tail, kPngEnd, length) != 0 : tail[0] != 0x3B;
}

// The decode proper, with its memory taken.
DecodeStatus decode_source(const Decoder* decoder, const char* source, DecodeRole role,
                           std::int64_t width, std::int64_t height, DecodedPicture* picture,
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
    decoder->max_area = static_cast<std::int64_t>(MagickGetResourceLimit(AreaResource));
    decoder->max_map = static_cast<std::int64_t>(MagickGetResourceLimit(MapResource));
    decoder->max_disk = static_cast<std::int64_t>(MagickGetResourceLimit(DiskResource));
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
    unsigned char head[32];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    Format format;
    if (got <= 0 || !format_of(head, static_cast<std::size_t>(got), &format)) {
        return kDecodeNotSupported;
    }
    picture->format = format.name;
    // The common JPEGs are decoded by libjpeg directly, as this library would decode them, but
    // outside its pixel memory and so without waiting for other decodes; the rest come here,
    // read through by libjpeg first (decode_jpeg.h).
    if (std::strcmp(format.coder, "JPEG") == 0) {
        const DecodeStatus direct =
            decode_jpeg(fd, decoder->max_width, decoder->max_height, picture);
        if (direct != kDecodeNotSupported) return direct;
    }
    // A PNG, WebP or TIFF photo of the kinds their own libraries decode as this library would,
    // outside its coders and its pixel memory, but with the memory they hold taken from its
    // budget; the rest come here.
    if (role == kDecodePhoto) {
        const DirectDecoder direct = direct_decoder(format);
        if (direct != nullptr) {
            BudgetTaken taken{decoder, stop_signal, -1};
            DirectBudget budget{decoder->max_width, decoder->max_height, take_budget, &taken};
            const DecodeStatus status = direct(fd, &budget, picture);
            if (taken.bytes >= 0) give_memory(decoder, taken.bytes);
            if (status == kDecoded) return status;
            std::free(picture->data);
            picture->data = nullptr;
            if (status != kDecodeNotSupported) return status;
        }
    }
    // The library reads the descriptor's file, with the coder named (never guessed), and of a
    // GIF the first frame only.
    char source[64];
    std::snprintf(source, sizeof source, "%s:/proc/self/fd/%d[0]", format.coder, fd);
    std::int64_t width = 0;
    std::int64_t height = 0;
    // A picture of a size unknown is decoded alone.
    const std::int64_t bytes =
        header_size(format, head, static_cast<std::size_t>(got), source, &width, &height)
            ? cache_bytes(width, height)
            : decoder->budget;
    if (!take_memory(decoder, bytes, stop_signal)) return kDecodeStopped;
    const DecodeStatus status = decode_source(decoder, source, role, width, height, picture,
                                              message);
    give_memory(decoder, bytes);
    if (status == kDecoded) picture->frames = count_frames(fd, format);
    if (status == kDecodeFailed && ends_early(fd, format, head, static_cast<std::size_t>(got))) {
        return kDecodeCutShort;
    }
    return status;
}

namespace {

// Why the wand's last step, `step`, failed, in *message, and what that makes of the decode:
// over the policy when policy_limit finds a limit it is over; out of memory when the library
// says so of a picture within them; failed otherwise. Destroys the wand.
DecodeStatus wand_failure(const Decoder* decoder, MagickWand* wand, const char* step,
                          std::int64_t width, std::int64_t height, std::string* message) {
    ExceptionType severity = UndefinedException;
    *message = wand_error(wand, step, &severity);
    DestroyMagickWand(wand);
    const bool resources = severity == ResourceLimitWarning || severity == ResourceLimitError ||
                           severity == ResourceLimitFatalError || severity == CacheError;
    const std::string limit = policy_limit(decoder, *message, width, height, resources,
                                           severity == UndefinedException);
    if (!limit.empty()) {
        *message = limit;
        return kDecodeOverPolicy;
    }
    return resources ? kDecodeNoMemory : kDecodeFailed;
}

DecodeStatus decode_source(const Decoder* decoder, const char* source, DecodeRole role,
                           std::int64_t width, std::int64_t height, DecodedPicture* picture,
                           std::string* message) {
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return kDecodeNoMemory;
    if (MagickReadImage(wand, source) == MagickFalse || read_found_damage(wand)) {
        return wand_failure(decoder, wand, "no picture was read from it", width, height,
                            message);
    }
    picture->had_alpha = MagickGetImageAlphaChannel(wand) != MagickFalse;
    if (MagickAutoOrientImage(wand) == MagickFalse ||
        !make_true_colour(wand, role, picture->had_alpha)) {
        return wand_failure(decoder, wand, "its picture could not be made 24-bit colour", width,
                            height, message);
    }
    const std::int64_t columns = static_cast<std::int64_t>(MagickGetImageWidth(wand));
    const std::int64_t rows = static_cast<std::int64_t>(MagickGetImageHeight(wand));
    const DecodeStatus laid = lay_out_picture(columns, rows, picture);
    if (laid != kDecoded) {
        DestroyMagickWand(wand);
        return laid;
    }
    if (!export_rows(wand, columns, picture)) {
        std::free(picture->data);
        picture->data = nullptr;
        return wand_failure(decoder, wand, "its pixels could not be read out", width, height,
                            message);
    }
    DestroyMagickWand(wand);
    return kDecoded;
}

}  // namespace

namespace {

// The library's pixel memory a resize holds at once: the picture, the picture filtered along
// its first side, and the result; none of them is larger than the largest of both sizes.
std::int64_t resize_bytes(std::int64_t width, std::int64_t height, std::int64_t new_width,
                          std::int64_t new_height) {
    const std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 4;
    const std::int64_t most = cache_bytes(std::max(width, new_width), std::max(height, new_height));
    return most > cap / 3 ? cap : cache_bytes(width, height) + most +
                                      cache_bytes(new_width, new_height);
}

// Makes the wand's picture from the 24-bit rows of `data` (stored bottom-up) and resizes it.
bool resize_in_wand(MagickWand* wand, const unsigned char* data, std::int32_t width,
                    std::int32_t height, std::int32_t row_padding, std::int64_t new_width,
                    std::int64_t new_height) {
    PixelWand* black = NewPixelWand();
    const bool made = black != nullptr && PixelSetColor(black, "black") != MagickFalse &&
                      MagickNewImage(wand, static_cast<std::size_t>(width),
                                     static_cast<std::size_t>(height), black) != MagickFalse;
    if (black != nullptr) DestroyPixelWand(black);
    if (!made) return false;
    const std::int64_t stride = 3 * std::int64_t{width} + row_padding;
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* row = data + kBmpHeaderBytes + (height - 1 - y) * stride;
        if (MagickImportImagePixels(wand, 0, y, static_cast<std::size_t>(width), 1, "BGR",
                                    CharPixel, row) == MagickFalse) {
            return false;
        }
    }
    return MagickResizeImage(wand, static_cast<std::size_t>(new_width),
                             static_cast<std::size_t>(new_height), LanczosFilter,
                             1.0) != MagickFalse;
}

}  // namespace

DecodeStatus resize_picture(Decoder* decoder, const unsigned char* data, std::int32_t width,
                            std::int32_t height, std::int32_t row_padding,
                            std::int64_t new_width, std::int64_t new_height,
                            const std::atomic<int>* stop_signal, DecodedPicture* resized,
                            std::string* message) {
    *resized = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "BMP", 1};
    const DecodeStatus laid = lay_out_exact_picture(new_width, new_height, resized);
    if (laid != kDecoded) return laid;
    const std::int64_t bytes = resize_bytes(width, height, new_width, new_height);
    if (!take_memory(decoder, bytes, stop_signal)) {
        std::free(resized->data);
        resized->data = nullptr;
        return kDecodeStopped;
    }
    MagickWand* wand = NewMagickWand();
    DecodeStatus status = wand == nullptr ? kDecodeNoMemory : kDecoded;
    if (wand != nullptr &&
        !(resize_in_wand(wand, data, width, height, row_padding, new_width, new_height) &&
          export_rows(wand, new_width, resized))) {
        status = wand_failure(decoder, wand, "the logo could not be resized", new_width,
                              new_height, message);
        wand = nullptr;
    }
    if (wand != nullptr) DestroyMagickWand(wand);
    give_memory(decoder, bytes);
    if (status != kDecoded) {
        std::free(resized->data);
        resized->data = nullptr;
    }
    return status;
}

const char* picture_coder(const unsigned char* head, std::size_t n) {
    Format format;
    return format_of(head, n, &format) ? format.coder : nullptr;
}

bool size_from_header(const char* coder, const unsigned char* head, std::size_t n,
                      std::int64_t* width, std::int64_t* height) {
    if (std::strcmp(coder, "WEBP") == 0) return webp_size(head, n, width, height);
    if (std::strcmp(coder, "BMP") == 0) return bmp_size(head, n, width, height);
    if (std::strcmp(coder, "PNG") == 0) return png_size(head, n, width, height);
    return false;
}

bool take_decoder_memory(Decoder* decoder, std::int64_t width, std::int64_t height,
                         const std::atomic<int>* stop_signal, std::int64_t* bytes) {
    *bytes = cache_bytes(width, height);
    return take_memory(decoder, *bytes, stop_signal);
}

void give_decoder_memory(Decoder* decoder, std::int64_t bytes) { give_memory(decoder, bytes); }
