// The thumbnails of a preview, made by the threads, and their sheet.
#include "batch/preview_cells.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "batch/platform.h"
#include "batch/report.h"
#include "batch/stop.h"

namespace {

// The first factor is a std::size_t, so the whole product is computed in that type and not in 32
// bits.
const std::size_t kCellBytes = std::size_t{3} * kThumbnailBox * kThumbnailBox;

}  // namespace

bool make_preview_cells(std::size_t count, PreviewCells* cells) {
    cells->count = count;
    // With no inputs one byte is asked for, because malloc(0) may return null, which here would be
    // taken for a lack of memory.
    cells->pixels = static_cast<unsigned char*>(std::malloc(count > 0 ? count * kCellBytes : 1));
    // A width of 0 is the mark of a cell without a thumbnail. All cells start so, and tile_sheet
    // leaves out those that stay so.
    cells->widths.assign(count, 0);
    cells->heights.assign(count, 0);
    return cells->pixels != nullptr;
}

// Only the pixels are released; the count and the widths stay. tile_sheet must therefore not be
// called after this. A second call does nothing, as the pointer is null by then.
void release_preview_cells(PreviewCells* cells) {
    std::free(cells->pixels);
    cells->pixels = nullptr;
}

// Threads need no lock here as long as each has its own index: a call writes only the pixels,
// width and height of that one cell, and the vectors keep their size.
DecodeStatus thumbnail_result(PreviewCells* cells, Decoder* decoder, std::size_t index,
                              int result_fd, std::string* reason) {
    if (index >= cells->count) {
        *reason = "not one of the preview's photos";
        return kDecodeFailed;
    }
    const int fd = reopen_for_reading(result_fd);
    if (fd < 0) {
        *reason = std::string("its result could not be read back for the sheet: ") +
                  std::strerror(errno);
        return kDecodeFailed;
    }
    std::string message;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const DecodeStatus made =
        thumbnail_picture(decoder, fd, kThumbnailBox, stop_signal_flag(),
                          cells->pixels + index * kCellBytes, &width, &height, &message);
    // Closed before the status is looked at, so the descriptor is released on failure as well.
    // result_fd stays open for the caller.
    close_file(fd);
    if (made != kDecoded) {
        *reason = "its result could not be made a thumbnail: " + decode_failure(made, message);
        return made;
    }
    // The size is set only on success. Whatever a failed attempt left in the pixels stays unused,
    // because the width is still 0.
    cells->widths[index] = width;
    cells->heights[index] = height;
    return kDecoded;
}

// For n = 7, columns goes 1, 2, 3 and stops as 9 >= 7; rows = (7 + 2) / 3 = 3. For n = 5 it is 3
// columns and 7 / 3 = 2 rows. There is one gap more than there are cells each way, so 3 columns
// take 3 * kThumbnailBox + 4 * kSheetGap pixels.
SheetGrid sheet_grid(std::size_t n) {
    std::int32_t columns = 1;
    while (static_cast<std::size_t>(columns) * static_cast<std::size_t>(columns) < n) ++columns;
    const std::int32_t rows =
        static_cast<std::int32_t>((n + static_cast<std::size_t>(columns) - 1) /
                                  static_cast<std::size_t>(columns));
    return SheetGrid{columns, rows, columns * kThumbnailBox + (columns + 1) * kSheetGap,
                     rows * kThumbnailBox + (rows + 1) * kSheetGap};
}

// Inputs without a thumbnail leave no hole: the k-th cell goes to the k-th input that has one.
// *grid is left untouched when there is none.
unsigned char* tile_sheet(const PreviewCells& cells, SheetGrid* grid,
                          std::vector<std::size_t>* placed) {
    placed->clear();
    for (std::size_t i = 0; i < cells.count; ++i) {
        if (cells.widths[i] > 0) placed->push_back(i);
    }
    if (placed->empty()) return nullptr;
    *grid = sheet_grid(placed->size());
    const std::size_t stride = std::size_t{3} * static_cast<std::size_t>(grid->width);
    const std::size_t bytes = stride * static_cast<std::size_t>(grid->height);
    unsigned char* sheet = static_cast<unsigned char*>(std::malloc(bytes));
    if (sheet == nullptr) return nullptr;
    // The grey is laid over the whole sheet first; the copies below then leave it showing in the
    // gaps, around smaller thumbnails and in the unused cells of the last row.
    std::memset(sheet, kSheetGrey, bytes);
    for (std::size_t k = 0; k < placed->size(); ++k) {
        const std::size_t i = (*placed)[k];
        const std::int32_t w = cells.widths[i];
        const std::int32_t h = cells.heights[i];
        const std::size_t columns = static_cast<std::size_t>(grid->columns);
        const std::int32_t column = static_cast<std::int32_t>(k % columns);
        const std::int32_t row = static_cast<std::int32_t>(k / columns);
        // For k = 4 with 3 columns, column and row are both 1, so the cell starts one gap, one box
        // and one more gap in. A thumbnail 5 pixels narrower than the box gets 2 pixels of grey on
        // its left and 3 on its right.
        const std::int32_t left = kSheetGap + column * (kThumbnailBox + kSheetGap) +
                                  (kThumbnailBox - w) / 2;
        const std::int32_t top = kSheetGap + row * (kThumbnailBox + kSheetGap) +
                                 (kThumbnailBox - h) / 2;
        const unsigned char* from = cells.pixels + i * kCellBytes;
        // The rows of a thumbnail are packed at 3 * w bytes, not at the width of the box, while
        // those of the sheet are `stride` apart, so each row is copied by itself.
        for (std::int32_t y = 0; y < h; ++y) {
            std::memcpy(sheet + static_cast<std::size_t>(top + y) * stride +
                            std::size_t{3} * static_cast<std::size_t>(left),
                        from + std::size_t{3} * static_cast<std::size_t>(w) *
                                   static_cast<std::size_t>(y),
                        std::size_t{3} * static_cast<std::size_t>(w));
        }
    }
    return sheet;
}
