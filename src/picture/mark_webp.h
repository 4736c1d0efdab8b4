// A WebP photo marked in its own format with libwebp: decoded, blended with the logo where its
// layout lays it (mark_logo.h: at its spot, with its blend), encoded again in the photo's own
// kind, its other chunks kept.
//
// What the result keeps and changes:
// - Lossless (VP8L) stays lossless and exact: the result decodes to the photo's decoded pixels,
//   the layout's blend (on B, G and R) under the logo's lit pixels and the photo's
//   own values everywhere else. Alpha is kept as it was, the blend changes colour only, and the
//   colour under fully transparent pixels is kept too (libwebp's `exact`). Encoded with libwebp's
//   default lossless effort (quality 75, method 4).
// - Lossy (VP8) is encoded lossy again at the photo's estimated quality (WebpMarkReport::quality):
//   libwebp writes no quality, so it is estimated from the key frame header's quantiser indices
//   by inverting the rule by which libwebp's encoder turns a quality into them (estimate_quality
//   in mark_webp.cpp); the spatial noise shaping is estimated from the header's chroma DC delta
//   and used again. Every pixel is thus quantised a second time; under the logo the result is the
//   exact blend of the photo's decoded pixels quantised once. A lossy photo with alpha keeps its
//   alpha plane exactly as decoded (libwebp's lossless alpha compression).
// - The EXIF, XMP and ICCP chunks, and any unknown chunk, are kept byte for byte (libwebp's mux
//   writes them in its own order: VP8X, ICCP, image, EXIF, XMP, the others).
// - Orientation: the logo's spot is one of the stored raster, whatever an EXIF
//   Orientation tag says, and the tag is kept. That is where Debian's readers of WebP show it:
//   libwebp's own tools, ImageMagick (which reads no orientation from a WebP: -auto-orient leaves
//   it as stored) and Pillow (which opens it as stored) all ignore the tag for WebP.
//
// Taken: still WebPs, simple or extended, lossy with or without alpha, or lossless. An animated
// WebP, or one libwebp reports a feature of that it does not decode, is kMarkNotSupported, for
// the pixel path. A file that ends before its RIFF size says, or whose lossy image data ends
// early, is kMarkCutShort; one whose chunks overrun its RIFF size, whose image data libwebp
// refuses (lossless data that ends early among them: libwebp tells that apart from corrupt data
// only while the chunk sizes say more is to come), or with bytes after its RIFF size,
// kMarkDamaged.
//
// Memory: the file's bytes; the decoded picture, 4 bytes a pixel, held once for the blend and the
// encoder; the working memory of libwebp's decoder and encoder, estimated per pixel from what
// they were measured to take (kWebpLosslessBytesPerPixel, kWebpLossyBytesPerPixel, and
// kWebpAlphaBytesPerPixel more for a lossy photo with alpha); and the encoded result, twice
// while it is put into its file. Nothing here prints or throws; mark_webp may run on several
// threads at once.
#ifndef TAVLOK_PICTURE_MARK_WEBP_H
#define TAVLOK_PICTURE_MARK_WEBP_H

#include <cstddef>
#include <cstdint>

#include "picture/mark.h"

// The working memory of libwebp's decoder and encoder a pixel, besides the decoded picture's 4
// bytes and the file's bytes three times over: measured on photos of 12 MP (4000 x 3000) as the
// peak resident memory of one marking less those, 27 bytes a pixel lossless (with or without
// alpha), 6 lossy, 16 lossy with alpha; rounded up. libwebp takes no allocator, so this is the
// estimate that max_bytes is held to, not a cap on its allocations.
constexpr std::int64_t kWebpLosslessBytesPerPixel = 32;
constexpr std::int64_t kWebpLossyBytesPerPixel = 8;
constexpr std::int64_t kWebpAlphaBytesPerPixel = 12;

// What the marking found and did.
struct WebpMarkReport {
    std::int32_t width;
    std::int32_t height;
    bool lossless;               // the photo's kind, and so the result's
    bool alpha;                  // the photo has an alpha channel or plane
    std::int32_t base_quantiser;  // lossy: the key frame's base quantiser index, 0..127; else -1
    std::int32_t quality;        // lossy: the quality the result was encoded at, 0..100; else -1
    std::int64_t blended_pixels;  // lit logo pixels over the picture
    bool exif;                   // the chunks kept
    bool xmp;
    bool iccp;
    int write_error;             // errno of the failed write, for kMarkWriteFailed
};

// Marks the WebP file open as `photo_fd` (read from its start through the descriptor, never by
// name) with the logo `layout` lays on it (once its size is read; kMarkNoMemory when the layout
// cannot lay it) and writes the whole result to `out_fd` from its current offset. The marking
// may take `max_bytes` of memory as estimated above (0: no limit) before kMarkTooLarge.
// On failure part of a result may have been written: the caller discards it.
MarkStatus mark_webp(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                     WebpMarkReport* report);

// Whether mark_webp takes the WebP file open as `photo_fd` as far as its header tells: its RIFF
// size against the file's length and the features libwebp reads from its first chunks (VP8,
// VP8L, VP8X and its animation flag), read from the file's start, 64 KiB and on as far as libwebp
// needs (the whole file for a picture too large for the batch, whose chunks and key frame are
// then judged first, as mark_webp does), by the code mark_webp judges them with: kMarked for one it takes; kMarkNotSupported,
// kMarkCutShort or kMarkDamaged as mark_webp gives them for those bytes; kMarkNoMemory.
MarkStatus mark_webp_takes(int photo_fd);

// The same, the result made in memory: *bytes (std::free it) holds *size bytes; nullptr and 0
// on failure.
MarkStatus mark_webp_in_memory(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes,
                               unsigned char** bytes, std::size_t* size, WebpMarkReport* report);

// The quality libwebp's encoder was given for a lossy photo whose key frame header holds
// `base_quantiser` (0..127), with `segmented` quantisers (segment 0's being the base) and chroma
// DC delta `uv_dc_delta`, estimated as mark_webp.cpp says; 0..100.
std::int32_t estimate_webp_quality(std::int32_t base_quantiser, bool segmented,
                                   std::int32_t uv_dc_delta);

#endif
