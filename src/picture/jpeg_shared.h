// What the JPEG decoder (decode_jpeg.cpp) and the marker of JPEGs in place (mark_jpeg.cpp) share:
// the file read whole through its descriptor, libjpeg's errors and warnings turned into a
// verdict by longjmp, the EXIF orientation as libexif reads it, and the decoding settings whose
// pixels are those of tavlok-batch --convert.
#ifndef TAVLOK_PICTURE_JPEG_SHARED_H
#define TAVLOK_PICTURE_JPEG_SHARED_H

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "picture/decode.h"

// The length of the file open as `fd`, false when it is not a regular file of 1 byte to 1 GiB
// (libjpeg's memory source takes an unsigned long length, 32 bits on some targets).
bool jpeg_file_size(int fd, std::int64_t* size);

// The whole file open as `fd` in memory (std::free it), read from its start with pread; nullptr
// when it is not one jpeg_file_size takes, or it cannot be read whole.
unsigned char* read_jpeg_file(int fd, std::int64_t* size);

// libjpeg's errors, and its warnings that the data is cut short or corrupt, leave the function
// that holds `escape` by longjmp: at the first such warning, before libjpeg fills in the rest of
// the picture (grey). Its other warnings (an unknown JFIF revision, an Adobe transform code, a
// bad ICC profile marker) say nothing of the pixels and are noted. Nothing is printed.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is one to this
    std::jmp_buf escape;
    bool warned;             // a warning of the harmless kind came
    bool header_read;        // an error from here on is one of the data
    DecodeStatus damage;     // kDecodeCutShort or kDecodeDamaged once a warning of damage came
};

// Sets `errors` up as above and returns the manager for a libjpeg object's `err`.
jpeg_error_mgr* use_jpeg_errors(JpegErrors* errors);

// What a longjmp out of libjpeg says of the file: the damage that a warning found; for an
// error, kDecodeNotSupported in the header (a path that reads more kinds gives its verdict),
// kDecodeNoMemory or kDecodeDamaged in the data.
DecodeStatus jpeg_failure(const JpegErrors* errors);

// Creates `cinfo` (its `err` set by use_jpeg_errors) over the `size` bytes of `file` and reads
// its header, keeping the APP1 markers for exif_orientation and the APP2 ones for the ICC
// profile (jpeg_read_icc_profile). Called with the setjmp in force.
void read_photo_header(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                       const unsigned char* file, std::int64_t size);

// The orientation, 1..8, from the APP1 markers kept by libjpeg (jpeg_save_markers for APP1 at
// least); 1 without an EXIF block; 0 when it is not plain: more than one EXIF block (any APP1
// whose first 4 bytes are "exif" in any case), one libexif reads no first directory from, a tag
// that is not one SHORT of 1..8, or directories that give different orientations.
int exif_orientation(jpeg_saved_marker_ptr marker);

// Whether the header read into `cinfo` is of the common kind decoded here: 8-bit YCbCr with three
// components or grey with one.
bool plain_jpeg(const jpeg_decompress_struct* cinfo);

// The decoding settings of --convert's pixels: the accurate integer inverse DCT, smooth (fancy)
// upsampling, libjpeg's own colour conversion into B, G, R bytes.
void use_photo_decoding(jpeg_decompress_struct* cinfo);

#endif
