// The EXIF block and the ICC profile of a photo, found in the file's own containers (a JPEG's
// APP1 and APP2 markers, a PNG's eXIf and iCCP chunks, a WebP's EXIF and ICCP chunks, a TIFF's
// ICC tag; a HEIF file's Exif item and colour profile by libheif, heif.cpp), for a result of
// another format that carries them on (encode.h). The file is read through its descriptor with pread, a few
// headers at a time, never whole; whatever is malformed or out of bounds is left out, never
// guessed at.
#ifndef TAVLOK_PICTURE_PHOTO_METADATA_H
#define TAVLOK_PICTURE_PHOTO_METADATA_H

#include <cstddef>
#include <cstdint>

// What was found, each malloc'd (release_photo_metadata frees both); nullptr where none.
struct PhotoMetadata {
    unsigned char* exif;  // the TIFF structure of the EXIF block ("II*\0" or "MM\0*" first),
                          // without the "Exif\0\0" that a JPEG's APP1 puts before it
    std::size_t exif_size;
    unsigned char* icc;   // the ICC profile, uncompressed and whole
    std::size_t icc_size;
    bool turned;          // the photo's decode (decode.h, heif.h) stands it as the EXIF block's
                          // orientation says (a JPEG's) or as its own transformations do (a HEIF
                          // file's, whose EXIF orientation viewers ignore): a copy of the block
                          // then says 1. A PNG's, WebP's or TIFF's EXIF orientation is left to
                          // viewers, and kept.
};

// Fills *metadata from the photo open as `fd` (but a HEIF file: read_heif_metadata); false when
// no memory was left for what it found (*metadata then holds nothing). A photo of no format read
// here has none.
bool read_photo_metadata(int fd, PhotoMetadata* metadata);

void release_photo_metadata(PhotoMetadata* metadata);

// Sets the Orientation tag of the first directory of the TIFF structure `exif` to 1 (the picture
// as it stands) where it has one of one SHORT, in place.
void reset_exif_orientation(unsigned char* exif, std::size_t size);

// A HEIF file's (heif.h) EXIF block and profile, by libheif (heif.cpp), `turned`; false without
// memory. Where the build has no libheif, it finds none.
bool read_heif_metadata(int fd, PhotoMetadata* metadata);

#endif
