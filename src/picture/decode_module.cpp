// The entry point of the decoding module: decode.h's functions as decode_magick.cpp implements
// them, and mark_in_place.h's, resize.h's, encode.h's, heif.h's and sheet.h's (as
// decode_sheet.cpp does them), behind the C types of decode_module.h's table. Everything else in
// the module is hidden (built with hidden visibility), so the module's calls stay inside it and
// the program sees this one name.
#include <cstring>
#include <string>

#include "picture/decode_module.h"
#include "picture/heif.h"
#include "picture/resize.h"

namespace {

// `from` into the caller's buffer, cut to fit.
void copy_text(const std::string& from, char* text) {
    // At most 4095 bytes are taken, so the terminating NUL still fits in the 4096-byte buffer: a
    // 5000-byte text is cut to 4095 bytes with the NUL at index 4095, and a 10-byte text keeps all
    // its bytes with the NUL at index 10.
    const std::size_t length = from.size() < kDecodeModuleTextSize - 1 ? from.size()
                                                                        : kDecodeModuleTextSize - 1;
    std::memcpy(text, from.data(), length);
    // memcpy brings no terminator along, so it is set here; for an empty text this is the only
    // byte written.
    text[length] = '\0';
}

void describe(char* text) { copy_text(decoder_description(), text); }

// The std::string that decode_picture fills lives and dies on this side of the table; only its
// bytes cross, in `message`.
DecodeStatus decode(Decoder* decoder, int fd, DecodeRole role,
                    const std::atomic<int>* stop_signal, DecodedPicture* picture, char* message) {
    std::string words;
    const DecodeStatus status = decode_picture(decoder, fd, role, stop_signal, picture, &words);
    // Copied whatever the status is, so `message` must be a full-sized buffer even for a decode
    // that succeeds, and it then holds an empty text if no words were given.
    copy_text(words, message);
    return status;
}

// The layout crosses as a pointer and becomes a reference here, so it must not be null. No text
// buffer is needed: the outcome is in the status and `report`.
MarkStatus mark(MarkFormat format, int photo_fd, const LogoLayout* layout, std::int64_t max_bytes,
                const std::atomic<int>* stop_signal, int out_fd, InPlaceReport* report) {
    return mark_in_place(format, photo_fd, *layout, max_bytes, stop_signal, out_fd, report);
}

DecodeStatus resize(Decoder* decoder, const unsigned char* data, std::int32_t width,
                    std::int32_t height, std::int32_t row_padding, std::int64_t new_width,
                    std::int64_t new_height, const std::atomic<int>* stop_signal,
                    DecodedPicture* resized, char* message) {
    std::string words;
    const DecodeStatus status = resize_picture(decoder, data, width, height, row_padding,
                                               new_width, new_height, stop_signal, resized,
                                               &words);
    copy_text(words, message);
    return status;
}

DecodeStatus thumbnail(Decoder* decoder, int fd, std::int32_t box,
                       const std::atomic<int>* stop_signal, unsigned char* cell,
                       std::int32_t* width, std::int32_t* height, char* message) {
    std::string words;
    const DecodeStatus status =
        thumbnail_picture(decoder, fd, box, stop_signal, cell, width, height, &words);
    copy_text(words, message);
    return status;
}

// `picture` is dereferenced before the call, so null is not allowed.
EncodeStatus encode(EncodeFormat format, const DecodedPicture* picture, int photo_fd,
                    std::int32_t quality, int out_fd, EncodeReport* report) {
    return encode_picture(format, *picture, photo_fd, quality, out_fd, report);
}

DecodeStatus decode_heif(int fd, const std::atomic<int>* stop_signal, DecodedPicture* picture,
                         char* message) {
    std::string words;
    const DecodeStatus status = decode_heif_picture(fd, stop_signal, picture, &words);
    copy_text(words, message);
    return status;
}

DecodeStatus write_png(const unsigned char* rgb, std::int32_t width, std::int32_t height,
                       int out_fd, char* message) {
    std::string words;
    const DecodeStatus status = write_png_picture(rgb, width, height, out_fd, &words);
    copy_text(words, message);
    return status;
}

}  // namespace

// The visibility set on this declaration carries over to the definition below. C linkage keeps the
// name unmangled, so it can be found by the string kDecodeModuleEntry, which must be spelt the
// same.
extern "C" __attribute__((visibility("default"))) const DecodeModule* tavlok_batch_decode_module();

extern "C" const DecodeModule* tavlok_batch_decode_module() {
    // The entries are positional and must follow the order of TAVLOK_DECODE_MODULE_CALLS after the
    // version and the shape. Functions whose signatures already hold only C types, such as
    // start_decoder and mark_takes, go in without a wrapper. Being static, the table outlives the
    // call, and repeated calls return the same address.
    static const DecodeModule table = {kDecodeModuleVersion, kDecodeModuleShape, describe,
                                       start_decoder, stop_decoder, decode, mark_takes,
                                       mark, resize, encode, encoder_built,
                                       decode_heif, thumbnail, write_png, colour_logo,
                                       read_copied_profile};
    return &table;
}
