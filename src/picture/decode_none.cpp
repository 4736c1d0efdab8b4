// The decoding of decode.h and heif.h, the marking of mark_in_place.h, the resizing of
// resize.h, the encoding of encode.h and the sheet of sheet.h in a build without an imaging
// library: nothing is decoded, marked, resized, encoded or written, and the program says so.
#include "picture/decode.h"
#include "picture/encode.h"
#include "picture/heif.h"
#include "picture/mark_in_place.h"
#include "picture/resize.h"
#include "picture/sheet.h"

// Answers the program's picture calls at once, without reading from or writing to a file
// descriptor. Operations that return a status give their "not supported" code, and those with a
// picture, report or size to fill first set it to an empty value, so callers never read leftovers.
// Nothing is allocated, so there is nothing to release afterwards. Callers can ask decoder_built
// or encoder_built beforehand, or simply handle the status.
bool decoder_built() { return false; }

std::string decoder_description() {
    return "this build has none: build tavlok-batch with ImageMagick's MagickWand "
           "(libmagickwand-dev) installed";
}

// No object of this type is made here; the functions only pass or ignore pointers to it.
struct Decoder {
    int unused;
};

// The null handle can be given back to the functions below, which never dereference it.
Decoder* start_decoder() { return nullptr; }

void stop_decoder(Decoder* decoder) { (void)decoder; }

DecodeStatus decode_picture(Decoder* decoder, int fd, DecodeRole role,
                            const std::atomic<int>* stop_signal, DecodedPicture* picture,
                            std::string* message) {
    (void)decoder;
    (void)stop_signal;
    (void)fd;
    (void)role;
    (void)message;
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
    // The picture now has null data and zero sizes, whatever it held before, so one that still
    // owns a buffer must be freed before the call. `message` keeps the caller's text.
    return kDecodeNotSupported;
}

MarkStatus mark_takes(MarkFormat format, int photo_fd) {
    (void)format;
    (void)photo_fd;
    // The same code as mark_in_place gives, so asking first and marking straight away lead to the
    // same answer.
    return kMarkNotSupported;
}

MarkStatus mark_in_place(MarkFormat format, int photo_fd, const LogoLayout& layout,
                         std::int64_t max_bytes, const std::atomic<int>* stop_signal, int out_fd,
                         InPlaceReport* report) {
    (void)format;
    (void)photo_fd;
    (void)layout;
    (void)max_bytes;
    (void)stop_signal;
    (void)out_fd;
    *report = InPlaceReport{0, 0, false, 0, 0, 0, 0, -1, 0};
    // The report is reset even though the marking is refused, and `out_fd` has received no bytes.
    return kMarkNotSupported;
}

DecodeStatus resize_picture(Decoder* decoder, const unsigned char* data, std::int32_t width,
                            std::int32_t height, std::int32_t row_padding,
                            std::int64_t new_width, std::int64_t new_height,
                            const std::atomic<int>* stop_signal, DecodedPicture* resized,
                            std::string* message) {
    (void)decoder;
    (void)data;
    (void)width;
    (void)height;
    (void)row_padding;
    (void)new_width;
    (void)new_height;
    (void)stop_signal;
    (void)message;
    *resized = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
    return kDecodeNotSupported;
}

EncodeStatus encode_picture(EncodeFormat, const DecodedPicture&, int, std::int32_t, int,
                            EncodeReport* report) {
    *report = EncodeReport{0, false, false, -1};
    return kEncodeNotSupported;
}

// False for every format, in agreement with encode_picture's refusal.
bool encoder_built(EncodeFormat) { return false; }

bool read_copied_profile(int, unsigned char** profile, std::size_t* size) {
    *profile = nullptr;
    *size = 0;
    // Unlike the refusals around it, this returns true, with a null profile of size 0: the caller
    // gets no profile bytes and has nothing to free.
    return true;
}

DecodeStatus decode_heif_picture(int, const std::atomic<int>*, DecodedPicture* picture,
                                 std::string*) {
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1};
    return kDecodeNotSupported;
}

DecodeStatus thumbnail_picture(Decoder* decoder, int fd, std::int32_t box,
                               const std::atomic<int>* stop_signal, unsigned char* cell,
                               std::int32_t* width, std::int32_t* height, std::string* message) {
    (void)decoder;
    (void)fd;
    (void)box;
    (void)stop_signal;
    (void)cell;
    (void)message;
    *width = 0;
    *height = 0;
    // The zero width and height tell that no thumbnail was made; `cell` is left untouched, so its
    // pixels are whatever the caller put there.
    return kDecodeNotSupported;
}

DecodeStatus write_png_picture(const unsigned char* rgb, std::int32_t width, std::int32_t height,
                               int out_fd, std::string* message) {
    (void)rgb;
    (void)width;
    (void)height;
    (void)out_fd;
    (void)message;
    return kDecodeNotSupported;
}
