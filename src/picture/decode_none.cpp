// The decoding of decode.h in a build without an imaging library: nothing is decoded, and the
// program says so.
#include "picture/decode.h"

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
