// The entry point of the decoding module: the table of decode.h's functions as decode_magick.cpp
// implements them. Everything else in the module is hidden (built with hidden visibility), so
// the module's calls stay inside it and the program sees this one name.
#include "batch/decode_module.h"

extern "C" __attribute__((visibility("default"))) const DecodeModule* tavlok_batch_decode_module();

extern "C" const DecodeModule* tavlok_batch_decode_module() {
    static const DecodeModule table = {kDecodeModuleVersion, decoder_description, start_decoder,
                                       stop_decoder, decode_picture};
    return &table;
}
