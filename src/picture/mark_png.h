// A PNG photo marked in its own format with libpng: the logo blended where its layout lays it
// (mark_logo.h: at its spot, with its blend), every pixel the logo does not light left as the
// file has it, at its own depth.
//
// What comes out:
// - The same colour type and bit depth where the blend allows. RGB and RGBA, 8 and 16 bits, stay
//   as they are. Grey and grey with alpha stay grey while every blended pixel is still grey (its
//   three blended channels equal), else they become RGB / RGBA of the same depth; grey of 1, 2
//   or 4 bits keeps its depth while every blended grey is one of its levels, else it takes 8. A
//   palette stays a palette when the blended colours are in it or fit in the room up to 256
//   entries (added after the file's own, the bit depth raised as far as they need); else it
//   becomes 8-bit RGB, RGBA when the palette has transparent entries. Each change is a flag of
//   PngMarkResult::changes, for the caller to say.
// - Alpha as it was: the blend changes colour only. A pixel of alpha 0 is blended as any other
//   (its colour, which no viewer shows, changes; its alpha stays 0). A palette entry's alpha goes
//   with the blended colour's entry. Under a colour key (tRNS of a grey or RGB picture) a pixel is
//   transparent when it equals the key: where the blend would change which pixels those are, the
//   key becomes an alpha channel of the same depth (8 for fewer bits), each pixel's alpha 0 or
//   full as it was.
// - 16-bit samples. Outside the logo's lit pixels they are kept exactly. Under them, for a sample
//   v = 256 h + l and the logo's byte b of that channel: the 8-bit picture is the high bytes h
//   (as 8-bit readers take it, libpng's strip to 8 bits among them), r is the 8-bit blend of h
//   under b, and the sample becomes v when r == h (the blend leaves that 8-bit byte as it is, b = 0
//   included), else 257 r (high byte r, low byte r: read as 8 bits, by taking the high byte or by
//   rounding v / 257, it is r).
// - Chunks: every ancillary chunk is copied byte for byte and in its place (before the palette,
//   between it and the image data, after the image data; in the file's order within each), kept
//   whole as libpng read it, never parsed: text, profiles, eXIf, pHYs, gAMA, cHRM, sRGB, tIME and
//   any chunk this code does not know whose name marks it safe to copy. Chunks whose meaning
//   depends on the colour type (tRNS, bKGD, sBIT) are rewritten only when the colour type or depth
//   changes, hIST is dropped when the palette changes, iCCP is dropped when grey becomes RGB (a
//   grey picture's profile is a grey one), and unknown chunks not safe to copy are dropped: each
//   such drop is counted (kPngChunksDropped). Interlaced input gives interlaced output. Animated
//   PNGs are refused (the blend would reach their first frame alone).
// - Orientation: an eXIf chunk before the image data with one Orientation tag (SHORT, 1..8) in
//   its first directory makes the logo's spot one of the picture as displayed, the stored
//   pixels left unturned and the tag kept; without one (or one after the image data, or one this
//   reader cannot take) the stored picture is the displayed one. PngMarkResult says which.
//
// Reading: the input is read through its descriptor at offsets from its start (its position is
// neither used nor moved); grey, palette and colour-keyed pictures are read twice, once to find
// their outcome, once to write it, so the input must be a file that can be read at offsets.
// Any warning or error of libpng while reading (a bad CRC, data cut short or left over) refuses
// the file. Memory: libpng's own allocations for one call are capped at kPngMaxLibraryBytes
// (its rows, zlib's state, and the ancillary chunks, held twice: as read and as written); the
// rows of a non-interlaced picture go through one row at a time; an interlaced picture is held
// whole, at most kPngMaxHeldBytes of it or the caller's max_bytes, whichever is less. The output is written at the descriptor's position;
// on any status but kPngMarked it holds a partial file, which the caller discards. No exceptions,
// nothing printed; calls may run on several threads at once.
#ifndef TAVLOK_PICTURE_MARK_PNG_H
#define TAVLOK_PICTURE_MARK_PNG_H

#include <atomic>
#include <cstdint>

#include "picture/mark_logo.h"

constexpr std::int64_t kPngMaxLibraryBytes = std::int64_t{160} << 20;
constexpr std::int64_t kPngMaxHeldBytes = std::int64_t{1} << 30;

enum PngMarkStatus {
    kPngMarked = 0,
    kPngNotPng,        // no PNG signature
    kPngNotSupported,  // an animated PNG (acTL), or a critical chunk libpng does not know
    kPngCutShort,      // the file ends before its IEND
    kPngDamaged,       // libpng refused it or warned about it (PngMarkResult::message)
    kPngTooLarge,      // over libpng's limits or this file's caps above (message)
    kPngNoMemory,
    kPngReadFailed,    // a read failed (PngMarkResult::error)
    kPngWriteFailed,   // a write failed (PngMarkResult::error; ENOSPC, EDQUOT: the disk is full)
    kPngStopped,       // the stop signal came: the output is incomplete
};

// What changed in the result's format, or'ed together.
enum PngMarkChange {
    kPngGreyBecameColour = 1,     // grey under the logo took colour: RGB / RGBA
    kPngPaletteBecameColour = 2,  // the blended colours do not fit a palette: RGB / RGBA
    kPngPaletteGrew = 4,          // entries added to the palette
    kPngDepthGrew = 8,            // samples of 1, 2 or 4 bits (or palette indices) now 8 bits
    kPngKeyBecameAlpha = 16,      // the colour key is now an alpha channel
    kPngChunksDropped = 32,       // chunks_dropped chunks left out, as said above
};

struct PngMarkResult {
    int colour_type_in;    // PNG_COLOR_TYPE_... and the bit depth of the photo
    int bit_depth_in;
    int colour_type_out;   // and of the result
    int bit_depth_out;
    bool interlaced;
    std::int64_t width;    // the picture as displayed (turned by its orientation)
    std::int64_t height;
    std::int64_t blended_pixels;  // lit logo pixels over the picture
    int orientation;       // 1..8: the one applied, 1 without a usable eXIf tag
    bool orientation_from_exif;
    unsigned changes;      // PngMarkChange flags
    int chunks_dropped;
    int error;             // errno for kPngReadFailed and kPngWriteFailed
    char message[192];     // libpng's words, or what was over a limit; "" when none
};

// Marks the PNG open as `in_fd` with the logo `layout` lays on it (once its size as displayed is
// read; its lit spans used where known; kPngNoMemory when the layout cannot lay it) and writes
// the result to `out_fd`. An interlaced picture held whole may take `max_bytes` (0: no limit but
// kPngMaxHeldBytes) before kPngTooLarge. `stop_signal` (nullptr: none) is looked at between
// rows; nonzero stops the call.
PngMarkStatus mark_png(int in_fd, const LogoLayout& layout, std::int64_t max_bytes, int out_fd,
                       const std::atomic<int>* stop_signal, PngMarkResult* result);

// Whether mark_png takes the PNG open as `in_fd`, from its signature and the chunks before its
// image data alone (IHDR, an acTL, an unknown critical chunk), read by the same code as
// mark_png's own first steps: kPngMarked for one it takes, else the status mark_png gives for
// those bytes (kPngNotPng, kPngNotSupported, kPngCutShort, kPngDamaged, ...). *result holds
// the photo's colour type, depth, interlacing and orientation.
PngMarkStatus mark_png_takes(int in_fd, PngMarkResult* result);

#endif
