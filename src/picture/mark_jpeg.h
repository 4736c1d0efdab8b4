// A JPEG photo marked with the logo in place, in the coefficient domain, as lossless transforms
// work: the photo's quantised DCT blocks are read (jpeg_read_coefficients), only the blocks under
// the logo's lit pixels are replaced, and the blocks are written again (jpeg_write_coefficients)
// with the photo's own quantisation tables, sampling, restart interval and kind of scans.
//
// What the result keeps and changes:
// - A block that no lit logo pixel falls in keeps its quantised coefficients exactly, in every
//   component: with 4:2:0 sampling a chroma block covers 16 x 16 pixels, a luma block 8 x 8, and
//   each is replaced only when a lit pixel lies in it. Decoded, every pixel outside the replaced
//   blocks is the photo's own but for a ring one pixel wide around replaced chroma blocks, where
//   the smooth upsampling of chroma reads its neighbour sample.
// - A replaced block holds the layout's blend (mark_logo.h) of the photo's decoded pixels and
//   the logo, quantised once with the photo's tables: the pixels are those --convert decodes
//   (jpeg_shared.h's settings), blended where the logo is lit, the photo's own elsewhere in the
//   block; converted to YCbCr (grey: its luma), each chroma sample the mean of the pixels it
//   covers, beyond the picture's edge the edge pixel repeated, transformed by an exact DCT and
//   rounded to the nearest multiple of the table's step.
// - Every APPn and COM marker (JFIF, EXIF, XMP, ICC, IPTC/Photoshop, comments, any other) is
//   written byte for byte, in the photo's order, between SOI and the frame header; the
//   photo's JFIF and Adobe markers are those copies, none is made anew.
// - A progressive photo gives a progressive result with libjpeg's standard scan script
//   (jpeg_simple_progression; the photo's own script is not kept), a sequential one a
//   sequential result; arithmetic coding stays arithmetic. The restart interval is kept. A
//   sequential Huffman photo whose tables are libjpeg's standard ones keeps them; any other
//   gets optimised tables (no pixel changes by that).
// - Orientation: the logo's spot is one of the picture as displayed under its EXIF orientation
//   (read as decode_jpeg.h reads it); the photo is not turned, the logo's window is placed where
//   the stored raster is displayed there, turned with it, and the tag stays.
//
// Taken: 8-bit YCbCr (three components) or grey JPEGs, baseline, extended or progressive, any
// sampling libjpeg decodes, with a plain orientation. Anything else is kMarkNotSupported, for
// the pixel path. A file cut short or corrupt is refused at libjpeg's first warning of it
// (jpeg_shared.h), whichever of its two reads finds it, and so is one whose coefficients go
// beyond what its precision allows (kMarkDamaged: libjpeg reads them but will not write them).
//
// Memory: the file's bytes; the photo's coefficients, 2 bytes a sample (for a progressive photo
// once while the pixels are decoded and once for the result, one after the other); the decoded
// pixels of the replaced blocks, 3 bytes a pixel; the result when it is made in memory.
// Nothing here prints or throws; mark_jpeg may run on several threads at once.
#ifndef TAVLOK_PICTURE_MARK_JPEG_H
#define TAVLOK_PICTURE_MARK_JPEG_H

#include <cstddef>
#include <cstdint>

#include "picture/mark.h"

// What the marking found and did.
struct MarkReport {
    std::int32_t orientation;     // 1..8, as read
    std::int32_t width;           // the picture as displayed (turned by its orientation)
    std::int32_t height;
    std::int64_t replaced_blocks;  // over all components; 0 when no lit pixel is on the photo
    bool progressive;
    int write_error;  // errno of the failed write, for kMarkWriteFailed
};

// Marks the JPEG file open as `photo_fd` (read from its start through the descriptor, never by
// name) with the logo `layout` lays on it (once its size as displayed is read; kMarkNoMemory
// when the layout cannot lay it) and writes the whole result to `out_fd` from its current
// offset. Its coefficients and decoded pixels may take `max_bytes` (0: no limit) before
// kMarkTooLarge.
// On failure part of a result may have been written: the caller discards it.
MarkStatus mark_jpeg(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                     MarkReport* report);

// Whether mark_jpeg takes the JPEG file open as `photo_fd` as far as its header tells, read from
// its start (only as much of the file as the header takes, from 64 KiB on): kMarkNotSupported
// for the pixel path, exactly as mark_jpeg would give it for the same bytes; kMarked for one it
// takes; kMarkCutShort or kMarkDamaged for a header that libjpeg finds cut short or corrupt,
// which mark_jpeg refuses the same way; kMarkNoMemory.
MarkStatus mark_jpeg_takes(int photo_fd);

// The same, the result made in memory: *bytes (std::free it) holds *size bytes; nullptr and 0
// on failure.
MarkStatus mark_jpeg_in_memory(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes,
                               unsigned char** bytes, std::size_t* size, MarkReport* report);

#endif
