// The entry point of the decoding module: decode.h's functions as decode_magick.cpp implements
// them, and mark_in_place.h's, behind the C types of decode_module.h's table. Everything else in
// the module is hidden (built with hidden visibility), so the module's calls stay inside it and the
// program sees this one name.
#include <cstring>
#include <string>

#include "picture/decode_module.h"

namespace {

// `from` into the caller's buffer, cut to fit.
void copy_text(const std::string& from, char* text) {
    const std::size_t length = from.size() < kDecodeModuleTextSize - 1 ? from.size()
                                                                        : kDecodeModuleTextSize - 1;
    std::memcpy(text, from.data(), length);
    text[length] = '\0';
}

void describe(char* text) { copy_text(decoder_description(), text); }

DecodeStatus decode(Decoder* decoder, int fd, DecodeRole role,
                    const std::atomic<int>* stop_signal, DecodedPicture* picture, char* message) {
    std::string words;
    const DecodeStatus status = decode_picture(decoder, fd, role, stop_signal, picture, &words);
    copy_text(words, message);
    return status;
}

MarkStatus mark(MarkFormat format, int photo_fd, const LogoLayout* layout, std::int64_t max_bytes,
                const std::atomic<int>* stop_signal, int out_fd, InPlaceReport* report) {
    return mark_in_place(format, photo_fd, *layout, max_bytes, stop_signal, out_fd, report);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const DecodeModule* tavlok_batch_decode_module();

extern "C" const DecodeModule* tavlok_batch_decode_module() {
    static const DecodeModule table = {kDecodeModuleVersion, kDecodeModuleShape, describe,
                                       start_decoder, stop_decoder, decode, mark_takes,
                                       mark, colour_logo};
    return &table;
}
