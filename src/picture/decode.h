// Decodes a picture that tavlok does not take as it is (another BMP encoding, JPEG, PNG, TIFF,
// WebP, the first frame of a GIF) into the classic 24-bit BMP of the same picture, for
// tavlok-batch --convert and for logos with transparency; the imaging library stays behind this
// interface (decode_magick.cpp with ImageMagick's MagickWand, decode_none.cpp in a build without
// it). In tavlok-batch, decode_loader.cpp implements it by loading the module that holds
// decode_magick.cpp (decode_module.h) the first time a decoder is needed.
//
// The result is a whole file in memory as tavlok's loader holds one: a 54-byte header (a 40-byte
// information header, 24 bits, no compression, rows bottom-up) and rows filled up to 4 bytes, as
// ImageMagick's `convert FILE -type TrueColor BMP3:OUT` writes them, so that tavlok-check calls
// it overlaid and its pixels are those of that conversion. Orientation tags are applied. A
// picture whose 24-bit size tavlok would take for 8-bit gets black columns on the right, as
// tavlok-check's fix adds them. A photo's transparency is dropped, as that conversion drops it
// (the colours stored under it stay); a logo's is made black: each colour byte c with alpha a
// (both 0..255) becomes c * a / 255 rounded to nearest, (c * a + 127) / 255 in integers, as
// `-background black -alpha remove` does, so that transparent parts leave the photo as it is.
// Memory: the common JPEGs (decode_jpeg.h) are decoded by libjpeg straight into the result: the
// file's bytes, libjpeg's working memory (a few rows; for a progressive file its coefficients, 2
// bytes a sample) and the result's 3 bytes a pixel, outside the library's cap. PNG, WebP and
// TIFF photos of the common kinds (decode_direct.h) are decoded by their own libraries into the
// result, holding its 3 bytes a pixel and their working rows (a WebP's file, an interlaced PNG
// whole at its own depth, a TIFF's strip or tile of each plane), which they take from the cap
// below as the library's decodes do. Any other
// picture: while it is decoded the library holds 8 bytes per pixel (16 bits a channel, 10 for CMYK or a
// palette); the result takes 3 bytes per pixel and stays, the library's copy is released before
// decode_picture returns. The library's pixel memory of the whole process is capped by its policy
// (Debian's: 256 MiB, policy.xml): those decodes wait for each other so that all in progress fit
// under that cap, and a picture larger than it is decoded alone (the library then keeps its pixels
// in a file, as convert does). What a decode waits for is found from the file's header before
// any pixel is decoded: for WebP and BMP read here (the library's ping decodes those whole), for
// the other formats by the library's ping, which reads the header alone.
// Damage: a JPEG that libjpeg finds cut short or corrupt (its warnings, which the library's JPEG
// coder keeps to itself) is refused at the first such warning, whichever path decodes it, before
// the part of the result not yet decoded is written to: a header that claims a large picture
// over a few bytes costs address space, not memory. The other formats are refused where their
// libraries report the damage; a PNG, GIF or WebP file the library fails on is called cut short
// when it ends before its format's own end. Nothing here prints;
// decode_picture may run on several threads at once.
#ifndef TAVLOK_PICTURE_DECODE_H
#define TAVLOK_PICTURE_DECODE_H

#include <atomic>
#include <cstdint>
#include <string>

// Whether this build has the imaging library; without it decode_picture always fails.
bool decoder_built();

// The library and its version, for --help and --version ("ImageMagick 6.9.11-60 Q16" and so on),
// or a sentence saying the build has none.
std::string decoder_description();

// What the threads that decode share: the library's memory in use. Made by start_decoder, it
// lives until stop_decoder.
struct Decoder;

// Sets the library up for threads of the caller that decode at the same time (each decode then
// runs on the caller's thread alone). Call once; nullptr when no memory is left.
Decoder* start_decoder();

// Releases the decoder and the library; nothing to do for nullptr. No decode may run then.
void stop_decoder(Decoder* decoder);

enum DecodeRole { kDecodePhoto = 0, kDecodeLogo };

enum DecodeStatus {
    kDecoded = 0,
    kDecodeNotSupported,  // not one of the formats above, or a build without the library
    kDecodeFailed,        // the library could not decode it, or found it damaged (*message)
    kDecodeTooLarge,      // no 24-bit file of at most 65535 x 65535 pixels below 2 GiB holds it
    kDecodeNoMemory,
    kDecodeStopped,       // the stop signal came while the decode waited for memory
    kDecodeCutShort,      // the file ends before its picture does
    kDecodeDamaged,       // its picture's data is corrupt (bytes out of place, codes that mean
                          // nothing): what a decode would fill in is not the picture
    kDecodeOverPolicy,    // over a limit of the library's resource policy (*message names it);
                          // the last code, which decode_module.h's shape takes
};

struct DecodedPicture {
    unsigned char* data;         // the whole 24-bit file; std::free it
    std::int64_t size;           // its length, as its header declares
    std::int32_t width;          // black columns included
    std::int32_t height;
    std::int32_t row_padding;    // 0..3
    std::int32_t added_columns;  // black columns on the right, 0 when none were needed
    bool had_alpha;              // the picture has an alpha channel
    const char* format;          // "JPEG", "PNG", "TIFF", "WebP", "GIF", "BMP"
    std::int32_t frames;         // the frames (a TIFF's pages) the file holds, of which the
                                 // first was decoded; 1 for a still picture
};

// Decodes the file open as `fd` (read from its start, through the descriptor, never by name
// again). On kDecodeFailed, *message says why, in the library's words; on kDecodeOverPolicy,
// which limit the picture is over and the policy's value of it. While it waits for
// memory it looks at `stop_signal` (0: none) every 50 ms.
DecodeStatus decode_picture(Decoder* decoder, int fd, DecodeRole role,
                            const std::atomic<int>* stop_signal, DecodedPicture* picture,
                            std::string* message);

#endif
