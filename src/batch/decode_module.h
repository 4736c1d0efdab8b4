// The decoding module's interface: tavlok-batch-decode.so (decode_module.cpp with
// decode_magick.cpp and the JPEG path) holds the imaging libraries, and tavlok-batch loads it
// the first time a decoder is needed (decode_loader.cpp), so that a batch that decodes nothing
// never loads them. The module exports one C function, kDecodeModuleEntry, which returns the
// table below; its first field is the module's version of this interface, and a table of another
// version is refused before anything else in it is read.
#ifndef TAVLOK_BATCH_DECODE_MODULE_H
#define TAVLOK_BATCH_DECODE_MODULE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "batch/decode.h"

// Raised whenever this table or decode.h's types change; the program and the module of one
// build always agree.
constexpr std::uint32_t kDecodeModuleVersion = 2;

// The file name of the module and the name of its entry point.
#define TAVLOK_DECODE_MODULE_FILE "tavlok-batch-decode.so"
constexpr const char* kDecodeModuleEntry = "tavlok_batch_decode_module";

// The longest description or message the module gives, its terminating NUL included.
constexpr std::size_t kDecodeModuleTextSize = 4096;

// decode.h's functions as the module implements them. Only C types cross: the program and the
// module may each have a C++ runtime of their own (tavlok-batch links its own in), so the texts
// are written into the caller's buffers of kDecodeModuleTextSize bytes, NUL-terminated and cut
// to fit; a decoded picture's data is malloc'd and freed with std::free, the one C library's.
struct DecodeModule {
    std::uint32_t version;  // kDecodeModuleVersion of the module's build
    void (*description)(char* text);
    Decoder* (*start)();
    void (*stop)(Decoder* decoder);
    DecodeStatus (*decode)(Decoder* decoder, int fd, DecodeRole role,
                           const std::atomic<int>* stop_signal, DecodedPicture* picture,
                           char* message);
};

using DecodeModuleEntry = const DecodeModule* (*)();

#endif
