// A TIFF photo marked in its own format with libtiff: the logo blended into its first page where
// its layout lays it on the page as displayed (mark_logo.h: at its spot, with its blend), every
// other pixel and every other page as the file has them.
//
// What is taken (anything else is kTiffNotSupported, for the pixel path):
// - The first page: 8 or 16 unsigned bits a sample; grey (min-is-black) or RGB, each with any
//   extra samples (unassociated alpha or unspecified); contiguous or separate planes; strips or
//   tiles; no compression, LZW, deflate (either code) or PackBits, with or without a predictor.
//   Refused: JPEG and old-style JPEG compression and every other codec, palettes, CMYK and other
//   inks, YCbCr, min-is-white, 1, 2, 4, 12 or 32 bits, float and signed samples, associated
//   (premultiplied) alpha, and a page with SubIFDs (its extra pictures cannot be carried).
// - Later pages are copied as they are whatever their kind: their tags as below, and each strip
//   or tile's bytes as stored (read and written raw); TiffMarkResult::pages_copied says how many.
//   Where libtiff has their codec, each piece is also decoded, only to see that it decodes.
//
// What comes out:
// - The first page keeps its layout: the same byte order and classic or big format, depth,
//   photometric, samples, planar configuration, rows per strip or tile size, compression and
//   predictor. A strip or tile that no lit logo pixel falls in is carried as stored, byte for
//   byte (decoded too, to see that it decodes: a damaged one refuses the photo wherever it
//   lies); the others are decoded, blended and encoded anew with the same codec. Grey stays grey
//   while every blended pixel is grey (its three blended channels equal); else the page becomes
//   RGB of the same depth, planes and extra samples (kTiffGreyBecameColour), every strip encoded
//   anew, and its ICC profile and transfer function (grey ones) are left out. An uncompressed
//   strip or tile is carried as far as its pixels go: stored bytes after them are left out.
// - Extra samples (alpha) are kept as they are: the blend changes colour only.
// - 16-bit samples as mark_png.h defines them: outside the lit pixels kept exactly; under them
//   v = 256 h + l becomes v when the 8-bit blend r of h equals h, else 257 r.
// - Orientation: the Orientation tag (274) makes the logo's spot one of the picture as
//   displayed; the pixels are not turned and the tag is kept.
// - Tags, on every page: the standard ones libtiff holds in its directory (sizes, samples, layout,
//   resolution and its unit, positions, page number, sample ranges, halftone hints, colour map,
//   YCbCr coding and reference values, JPEG tables, predictor, fill order) and every other one it
//   reads, known or private, with its type, count and value: text (description, make, model,
//   software, date and time, artist, copyright, host, document and page names), XMP (700), IPTC
//   (33723), Photoshop (34377), ICC profile (34675), white point, primaries, and any unknown tag.
//   The EXIF (34665) and GPS (34853) directories are read and written again as directories of
//   their own, every tag of theirs copied, and the page points to the copies. Left out, each
//   counted in tags_dropped (kTiffTagsDropped): SubIFDs of a later page, the EXIF directory's
//   Interoperability pointer (40965), and any tag libtiff will not set again; their values are
//   offsets into the photo's file, which mean nothing in the result. Values that hold offsets of
//   their own inside a tag's bytes (a maker note's) are copied as bytes, as every other.
//   Strip and tile offsets and byte counts are the result's own. Ratios (RATIONAL) pass through
//   libtiff, which holds them as floats: a ratio a float holds exactly (300/1) comes back as it
//   was, another (1/250) as the nearest ratio to its float (within a float's precision).
//
// Reading: through the descriptor at offsets from its start (its position is neither used nor
// moved), never by name. Any libtiff error refuses the file; so does any warning while reading
// but "unknown field", which is how libtiff says it met a private tag (kept, above): the others
// say the file is not as written (tags out of order, a wrong count) or that libtiff is leaving
// a tag out (a known tag of a wrong type), which the result would then lack. A strip or
// tile that reaches past the end of the file, or a directory that does, is kTiffCutShort; a
// decoder's complaint is kTiffDamaged. Memory: libtiff's single allocations and this code's
// buffers (one strip or tile in and out) are held under `max_bytes` (0: no limit), else
// kTiffTooLarge. Writing: the result is written from the output descriptor's position on, at
// offsets from there (libtiff goes back to link its directories, so the output must be a file
// that can be written at offsets; it may be open for writing only: what libtiff reads back, its
// header and directories, is kept in memory as written); the position is left at the result's
// end. On any status but
// kTiffMarked it holds a partial file, which the caller discards. No exceptions, nothing printed;
// calls may run on several threads at once (libtiff's global handlers are left alone).
#ifndef TAVLOK_PICTURE_MARK_TIFF_H
#define TAVLOK_PICTURE_MARK_TIFF_H

#include <atomic>
#include <cstdint>

#include "picture/mark_logo.h"

enum TiffMarkStatus {
    kTiffMarked = 0,
    kTiffNotTiff,        // no TIFF header
    kTiffNotSupported,   // a first page of a kind above that is not taken (message says which)
    kTiffCutShort,       // a directory, strip or tile lies past the end of the file
    kTiffDamaged,        // libtiff refused it or warned about it (TiffMarkResult::message)
    kTiffTooLarge,       // over the caller's max_bytes (message)
    kTiffNoMemory,
    kTiffReadFailed,     // a read failed (TiffMarkResult::error)
    kTiffWriteFailed,    // a write failed (error; ENOSPC, EDQUOT: the disk is full)
    kTiffStopped,        // the stop signal came: the output is incomplete
};

// What changed in the result, or'ed together.
enum TiffMarkChange {
    kTiffGreyBecameColour = 1,  // grey under the logo took colour: RGB
    kTiffTagsDropped = 2,       // tags_dropped tags left out, as said above
};

struct TiffMarkResult {
    int pages;              // directories in the file
    int pages_copied;       // those after the first, copied unchanged
    std::uint32_t width;    // the first page as stored (displayed turned when orientation >= 5)
    std::uint32_t height;
    int compression;        // COMPRESSION_... of the first page
    int photometric_in;     // PHOTOMETRIC_... of the first page, and of the result's
    int photometric_out;
    int bits_per_sample;
    int samples_in;         // samples a pixel, extra ones included, and of the result's
    int samples_out;
    bool separate_planes;
    bool tiled;
    int orientation;        // 1..8, 1 without the tag
    std::int64_t pieces_marked;  // strips or tiles (one plane's each) decoded and encoded anew
    std::int64_t pieces_copied;  // those of the first page carried as stored
    unsigned changes;       // TiffMarkChange flags
    int tags_dropped;
    int error;              // errno for kTiffReadFailed and kTiffWriteFailed
    char message[192];      // libtiff's words, or what was not taken or over a limit; "" if none
};

// Marks the TIFF open as `in_fd` with the logo `layout` lays on it (once its first page's size
// as displayed is read; its lit spans used where known; kTiffNoMemory when the layout cannot lay
// it) and writes the result to `out_fd`. `stop_signal` (nullptr: none) is looked at between
// strips and tiles; nonzero stops the call.
TiffMarkStatus mark_tiff(int in_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                         const std::atomic<int>* stop_signal, TiffMarkResult* result);

// Whether mark_tiff would take the photo open as `in_fd`, from its directories and the first
// page's tags, without reading its pixels: kTiffMarked when it would; else the status it would
// give (kTiffNotSupported for the pixel path), *result filled as far as mark_tiff would.
TiffMarkStatus mark_tiff_takes(int in_fd, std::int64_t max_bytes, TiffMarkResult* result);

#endif
