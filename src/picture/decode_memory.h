// Inside the decoding module, for its other readers of pictures (decode_sheet.cpp): the
// library's coder that decodes take for a file's first bytes, and the library's pixel memory
// that decodes wait for (decode.h).
#ifndef TAVLOK_PICTURE_DECODE_MEMORY_H
#define TAVLOK_PICTURE_DECODE_MEMORY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "picture/decode.h"

// The coder decode_picture names for a file whose first `n` bytes are `head` ("BMP", "JPEG",
// "PNG", "TIFF", "WEBP", "GIF"); nullptr for a format it does not take.
const char* picture_coder(const unsigned char* head, std::size_t n);

// The width and height of a WebP, BMP or PNG file (`coder` as above) from its first `n` bytes,
// as decodes read them there (the library's ping decodes the first two whole); false for the
// other formats or when the bytes do not hold them.
bool size_from_header(const char* coder, const unsigned char* head, std::size_t n,
                      std::int64_t* width, std::int64_t* height);

// Waits, as a decode does, until the library's pixels of a `width` x `height` picture fit under
// the budget beside the decodes in progress (or none is in progress), and takes them: *bytes
// gets what was taken, for give_decoder_memory. False when the stop signal came first.
bool take_decoder_memory(Decoder* decoder, std::int64_t width, std::int64_t height,
                         const std::atomic<int>* stop_signal, std::int64_t* bytes);
void give_decoder_memory(Decoder* decoder, std::int64_t bytes);

#endif
