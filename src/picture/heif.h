// HEIF photos (HEIC from phones, AVIF): how the batch tells one from its first bytes, and their
// decode by libheif (heif.cpp) into the 24-bit file of the same picture as decode.h describes
// it, its transformations (rotation, mirror) applied as the file asks, so that it stands as
// viewers show it. No HEIF result is ever written: the batch has no encoder of these formats
// and gives a JPEG instead (encode.h). A build without libheif decodes none (kDecodeNotSupported).
#ifndef TAVLOK_PICTURE_HEIF_H
#define TAVLOK_PICTURE_HEIF_H

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "picture/decode.h"

// Whether the `n` bytes at `head` (the file's start) are those of a HEIF file: an "ftyp" box
// whose major brand is one of the still-picture brands of HEIC, HEIF or AVIF.
inline bool heif_header(const unsigned char* head, std::size_t n) {
    if (n < 12 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
    const char* brands[] = {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"};
    for (const char* brand : brands) {
        if (std::memcmp(head + 8, brand, 4) == 0) return true;
    }
    return false;
}

// Decodes the HEIF file open as `fd` (its primary picture). A file whose last box runs past its
// end is kDecodeCutShort; one libheif finds malformed, kDecodeDamaged; *message says why in
// libheif's words where it fails otherwise.
DecodeStatus decode_heif_picture(int fd, const std::atomic<int>* stop_signal,
                                 DecodedPicture* picture, std::string* message);

#endif
