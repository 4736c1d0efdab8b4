// The layout of a decoded picture's 24-bit file (see layout.h).
#include "picture/layout.h"

#include <cstring>

#include "bmp/bmp.h"
#include "check/fixes.h"

namespace {

// The 14-byte file header before it makes up the 54 bytes.
const std::int32_t kInfoHeaderBytes = 40;

// The longest file a header's 32-bit size gives, as tavlok's loader takes it.
const std::int64_t kLongestFile = 0x7FFFFFFF;

// Low byte first whatever the machine's own order, and with no need for alignment: 2835 (0x0B13)
// is stored as 13 0B.
void put_u16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8 & 0xFF);
}

void put_u32(unsigned char* at, std::uint32_t value) {
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

// The 54-byte header of a classic 24-bit file; `header` is the caller's.
void write_header(unsigned char* header, std::int64_t size, std::int32_t width,
                  std::int32_t height) {
    // Fields not set below stay 0, among them the compression (none) and the palette counts.
    std::memset(header, 0, kBmpHeaderBytes);
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, static_cast<std::uint32_t>(size));
    put_u32(header + 10, kBmpHeaderBytes);
    put_u32(header + 14, kInfoHeaderBytes);
    put_u32(header + 18, static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom-up, the order that picture_pixel's callers rely
    // on.
    put_u32(header + 22, static_cast<std::uint32_t>(height));
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    put_u32(header + 34, static_cast<std::uint32_t>(size - kBmpHeaderBytes));
    // The field counts pixels per metre: 72 / 0.0254 is about 2835.
    put_u32(header + 38, 2835);  // 72 dots per inch
    put_u32(header + 42, 2835);
}

// The buffer of a `padded` x `height` picture whose first `width` columns are its own; its
// header written, its pixels not.
DecodeStatus reserve_padded(std::int64_t width, std::int64_t padded, std::int64_t height,
                            DecodedPicture* picture) {
    // A `padded` of 0 is the callers' sign that no file fits; the picture is left as it was.
    if (padded == 0) return kDecodeTooLarge;
    // Rounded up to a multiple of 4: 5 columns take 15 bytes, so the stride is 16 and row_padding
    // 1.
    const std::int64_t stride = (3 * padded + 3) / 4 * 4;
    picture->size = kBmpHeaderBytes + height * stride;
    picture->width = static_cast<std::int32_t>(padded);
    picture->height = static_cast<std::int32_t>(height);
    picture->row_padding = static_cast<std::int32_t>(stride - 3 * padded);
    picture->added_columns = static_cast<std::int32_t>(padded - width);
    picture->data = allocate_image_buffer(static_cast<std::size_t>(picture->size));
    // The sizes are already filled in at this point, so a null data is what tells that there is no
    // picture.
    if (picture->data == nullptr) return kDecodeNoMemory;
    // The header declares the padded width, so a reader of the file takes the added columns for
    // pixels.
    write_header(picture->data, picture->size, picture->width, picture->height);
    return kDecoded;
}

}  // namespace

DecodeStatus reserve_picture(std::int64_t width, std::int64_t height, DecodedPicture* picture) {
    // The sides are checked before overlaid_width_from is called; a bad one gives 0 and so
    // kDecodeTooLarge.
    const std::int64_t padded = width >= 1 && height >= 1 && height <= kMaxSide
                                    ? overlaid_width_from(width, height)
                                    : 0;
    return reserve_padded(width, padded, height, picture);
}

// Added columns and filler lie next to each other, so one memset a row clears both. A width of 5
// padded to 6 has a stride of 20, and the last 5 bytes are cleared. `width` is the picture's own,
// without the added columns.
void blacken_filler(DecodedPicture* picture, std::int64_t width) {
    const std::int64_t stride = 3 * std::int64_t{picture->width} + picture->row_padding;
    if (stride == 3 * width) return;
    for (std::int64_t y = 0; y < picture->height; ++y) {
        std::memset(picture_pixel(picture, width, y), 0,
                    static_cast<std::size_t>(stride - 3 * width));
    }
}

DecodeStatus lay_out_picture(std::int64_t width, std::int64_t height, DecodedPicture* picture) {
    const DecodeStatus reserved = reserve_picture(width, height, picture);
    // Only kDecoded comes with a buffer to write into.
    if (reserved == kDecoded) blacken_filler(picture, width);
    return reserved;
}

DecodeStatus lay_out_exact_picture(std::int64_t width, std::int64_t height,
                                   DecodedPicture* picture) {
    // The sides are tested first, so the product is worked out just for sides within kMaxSide.
    const bool fits = width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
                      kBmpHeaderBytes + height * ((3 * width + 3) / 4 * 4) <= kLongestFile;
    // Passing the width as the padded one makes added_columns 0; what blacken_filler then clears
    // is the row filler alone.
    const DecodeStatus reserved = reserve_padded(width, fits ? width : 0, height, picture);
    if (reserved == kDecoded) blacken_filler(picture, width);
    return reserved;
}
