// The run's logo at each size it is laid at (--logo-width, --logo-height): resized once a size
// by the imaging library (picture/resize.h), its lit spans found once, all of it kept until the
// run ends, when release_logo_sizes frees it. Safe from several threads: the first thread that
// needs a size makes it while the others that need it wait for it, so no size is made twice;
// a size that could not be made is not tried again, and every photo of that size is told the
// same reason. The bytes of a size are the library's resize of the logo, whichever thread made
// it and whichever photo asked first.
//
// Memory: one resized logo a distinct size laid, for the whole run (a collection of photos of
// many sizes holds as many).
#ifndef TAVLOK_BATCH_LOGO_SIZES_H
#define TAVLOK_BATCH_LOGO_SIZES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "batch/logo.h"
#include "picture/decode.h"

// How a size is made: resize_picture's call (picture/resize.h), which the run gives; a test may
// give one of its own.
using ResizeCall = DecodeStatus (*)(Decoder* decoder, const unsigned char* data,
                                    std::int32_t width, std::int32_t height,
                                    std::int32_t row_padding, std::int64_t new_width,
                                    std::int64_t new_height, const std::atomic<int>* stop_signal,
                                    DecodedPicture* resized, std::string* message);

struct LogoSizes;

// The sizes of `logo` (which must outlive them), made with `resize` on `decoder`, looking at
// `stop_signal` while a resize waits for the library's memory. nullptr when no memory is left.
LogoSizes* start_logo_sizes(const LogoPixels* logo, Decoder* decoder, ResizeCall resize,
                            const std::atomic<int>* stop_signal);

// Frees every size made; nothing to do for nullptr. No thread may use them any more.
void release_logo_sizes(LogoSizes* sizes);

// The logo resized to `width` x `height` (both at least 1), made now or by an earlier call, or
// waited for while another thread makes it: *logo gets its pixels and its lit spans (nullptr
// where no memory was left to find them), which live until release_logo_sizes. kDecoded, or why
// the size could not be made, with the library's words in *message where it gave them
// (kDecodeNoMemory for `sizes` nullptr).
DecodeStatus logo_at_size(LogoSizes* sizes, std::int64_t width, std::int64_t height,
                          LogoPixels* logo, std::string* message);

// How many sizes have been made (those that could not be are not counted).
std::size_t logo_sizes_made(const LogoSizes* sizes);

#endif
