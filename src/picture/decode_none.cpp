// The decoding of decode.h and the marking of mark_in_place.h in a build without an imaging
// library: nothing is decoded or marked, and the program says so.
#include "picture/decode.h"
#include "picture/mark_in_place.h"
#include "picture/resize.h"

bool decoder_built() { return false; }

std::string decoder_description() {
    return "this build has none: build tavlok-batch with ImageMagick's MagickWand "
           "(libmagickwand-dev) installed";
}

struct Decoder {
    int unused;
};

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
    return kDecodeNotSupported;
}

MarkStatus mark_takes(MarkFormat format, int photo_fd) {
    (void)format;
    (void)photo_fd;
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
