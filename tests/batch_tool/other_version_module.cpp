// A decoding module of another version of decode_module.h's interface, for the test that
// tavlok-batch refuses it: its table holds the version alone.
#include "batch/decode_module.h"

extern "C" __attribute__((visibility("default"))) const DecodeModule* tavlok_batch_decode_module();

extern "C" const DecodeModule* tavlok_batch_decode_module() {
    static const DecodeModule table = {kDecodeModuleVersion + 1, nullptr, nullptr, nullptr,
                                       nullptr};
    return &table;
}
