// The decoding of decode.h in a build without an imaging library: nothing is decoded, and the
// program says so.
#include "batch/decode.h"

bool decoder_built() { return false; }

std::string decoder_description() {
    return "this build has no imaging library (it was built without ImageMagick's MagickWand)";
}

void start_decoder(int threads) { (void)threads; }

DecodeStatus decode_picture(int fd, DecodeRole role, DecodedPicture* picture,
                            std::string* message) {
    (void)fd;
    (void)role;
    (void)message;
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, ""};
    return kDecodeNotSupported;
}
