// The cells of a preview's contact sheet (--preview): each photo of the preview, marked through
// the slot's temporary as the run marks it, is read back from that temporary and made a
// thumbnail (picture/sheet.h) on its thread, then the temporary is discarded: no result gets a
// name. After the threads, the thumbnails are laid out on one grid, in input order.
//
// The grid: n thumbnails in C = the smallest whole number with C * C >= n columns and
// R = (n + C - 1) / C rows, left to right, then top to bottom; each cell a square of
// kThumbnailBox pixels, kSheetGap pixels between the cells and around them, all kSheetGrey. A
// thumbnail of w x h sits at ((kThumbnailBox - w) / 2, (kThumbnailBox - h) / 2) in its cell,
// rounded down.
#ifndef TAVLOK_BATCH_PREVIEW_CELLS_H
#define TAVLOK_BATCH_PREVIEW_CELLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/decode.h"
#include "picture/sheet.h"

// The photos a preview takes when --preview-count is not given, and the most it takes.
constexpr int kPreviewCount = 12;
constexpr int kMaxPreviewCount = 100;

constexpr std::int32_t kSheetGap = 8;
constexpr unsigned char kSheetGrey = 0x40;

// One thumbnail for each input of the preview (by its index in the plan), made by the threads,
// each of its own.
struct PreviewCells {
    std::size_t count = 0;
    unsigned char* pixels = nullptr;    // count cells of kThumbnailBox^2 RGB pixels
    std::vector<std::int32_t> widths;   // of each thumbnail; 0 where none was made
    std::vector<std::int32_t> heights;
};

// Room for `count` thumbnails; false when no memory is left.
bool make_preview_cells(std::size_t count, PreviewCells* cells);
void release_preview_cells(PreviewCells* cells);

// Reads the result written whole to the temporary open as `result_fd` back (through a
// descriptor of its own, for reading) and makes it the thumbnail of input `index`. kDecoded, or
// the status of the failure with *reason, for the input's line.
DecodeStatus thumbnail_result(PreviewCells* cells, Decoder* decoder, std::size_t index,
                              int result_fd, std::string* reason);

struct SheetGrid {
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t width;   // of the sheet, in pixels
    std::int32_t height;
};

// The grid of `n` thumbnails (n >= 1), as above.
SheetGrid sheet_grid(std::size_t n);

// The sheet of the thumbnails made, in input order, as RGB rows top-down (std::free it); null
// when none was made or no memory is left. *grid gets its grid, *placed the inputs on it in
// order.
unsigned char* tile_sheet(const PreviewCells& cells, SheetGrid* grid,
                          std::vector<std::size_t>* placed);

#endif
