// Decoding modules that tavlok-batch must refuse, one built for each value of
// TAVLOK_OTHER_MODULE: 1, a module of the next version of decode_module.h's interface (its table
// holds the version and the shape alone); 2, a module of the first version, whose table had no
// shape, its calls right after the version; 3, a module of this version whose table changed
// while its version number did not (a call of another signature), as such a build would make it.
#include <cstddef>

#include "picture/decode_module.h"

namespace {

void describe(char* text) {
    const char words[] = "a decoding module that is not this program's";
    for (std::size_t i = 0; i < sizeof words; ++i) text[i] = words[i];
}

void describe_into(char* text, std::size_t size) {
    if (size > 0) text[0] = '\0';
}

Decoder* start() { return nullptr; }

void stop(Decoder*) {}

DecodeStatus decode(Decoder*, int, DecodeRole, const std::atomic<int>*, DecodedPicture* picture,
                    char* message) {
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
    message[0] = '\0';
    return kDecodeNotSupported;
}

#if TAVLOK_OTHER_MODULE == 2
struct FirstTable {
    std::uint32_t version;
    void (*description)(char* text);
    Decoder* (*start)();
    void (*stop)(Decoder* decoder);
    DecodeStatus (*decode)(Decoder* decoder, int fd, DecodeRole role,
                           const std::atomic<int>* stop_signal, DecodedPicture* picture,
                           char* message);
};
#elif TAVLOK_OTHER_MODULE == 3
#define OTHER_CALLS                                                                   \
    void (*description)(char* text, std::size_t size);                               \
    Decoder* (*start)();                                                             \
    void (*stop)(Decoder* decoder);                                                  \
    DecodeStatus (*decode)(Decoder* decoder, int fd, DecodeRole role,                \
                           const std::atomic<int>* stop_signal, DecodedPicture* picture, \
                           char* message);
struct OtherTable {
    std::uint32_t version;
    std::uint64_t shape;
    OTHER_CALLS
};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* tavlok_batch_decode_module();

extern "C" const void* tavlok_batch_decode_module() {
#if TAVLOK_OTHER_MODULE == 1
    static const DecodeModule table = {kDecodeModuleVersion + 1, kDecodeModuleShape, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr};
    (void)describe;
    (void)describe_into;
    (void)start;
    (void)stop;
    (void)decode;
#elif TAVLOK_OTHER_MODULE == 2
    static const FirstTable table = {1, describe, start, stop, decode};
    (void)describe_into;
#else
    static const OtherTable table = {
        kDecodeModuleVersion, decode_module_shape(TAVLOK_DECODE_MODULE_TEXT_OF(OTHER_CALLS)),
        describe_into, start, stop, decode};
    (void)describe;
#endif
    return &table;
}
