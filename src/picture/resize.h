// A 24-bit picture resized by the imaging library, for a logo laid at a size relative to each
// photo (tavlok-batch --logo-width, --logo-height). Implemented with the decoder (decode.h):
// decode_magick.cpp with MagickWand, decode_none.cpp in a build without it, decode_loader.cpp in
// tavlok-batch, which forwards to the decoding module.
//
// The filter is the library's Lanczos (a windowed sinc of three lobes, MagickWand's LanczosFilter
// at blur 1.0), the same operation as `convert IN.bmp -filter Lanczos -resize WxH! OUT.bmp` on
// the picture's own file: each side scaled to exactly the size asked for, the colours as they
// are stored (no conversion to linear light), each result byte the library's 16-bit sample
// rounded to 8 bits. The pixels given are the logo's as the batch holds it, its transparency
// already flattened onto black, so the black a resize spreads around a lit edge is "no change"
// as everywhere else. Each output pixel is a fixed sum over input pixels, whatever the thread
// that computes it: the same input gives the same bytes on every call and every thread of a
// build. Builds of the library of another channel depth or version may differ in the last bit.
#ifndef TAVLOK_PICTURE_RESIZE_H
#define TAVLOK_PICTURE_RESIZE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "picture/decode.h"

// The picture resized: `data` is a 24-bit buffer as tavlok's loader holds one (a 54-byte header,
// then `height` rows bottom-up of `width` pixels B, G, R and `row_padding` filler bytes), only
// read. Into *resized, a buffer of the same kind of exactly `new_width` x `new_height` pixels (no
// added columns: only the batch reads it), to std::free. The library's pixel memory for it is
// taken from `decoder`'s as a decode's is, waited for beside the decodes in progress; while it
// waits it looks at `stop_signal`. kDecodeTooLarge when no such buffer of sides up to 65535
// below 2 GiB holds the result; kDecodeFailed with the library's words in *message;
// kDecodeNoMemory; kDecodeStopped; kDecodeNotSupported in a build without the library.
DecodeStatus resize_picture(Decoder* decoder, const unsigned char* data, std::int32_t width,
                            std::int32_t height, std::int32_t row_padding,
                            std::int64_t new_width, std::int64_t new_height,
                            const std::atomic<int>* stop_signal, DecodedPicture* resized,
                            std::string* message);

// The filter's name as the documentation and the -k record give it.
constexpr const char* kResizeFilterName = "Lanczos";

#endif
