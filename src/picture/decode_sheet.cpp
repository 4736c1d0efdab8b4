// The thumbnails and the PNG of sheet.h with ImageMagick's MagickWand, in the decoding module.
#include "picture/sheet.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <wand/MagickWand.h>

#include "picture/decode_memory.h"

namespace {

// The largest result read back: a 24-bit file the batch writes is below 2 GiB, and so is any
// photo marked in its own format that a thumbnail is wanted of.
const std::int64_t kMaxResultBytes = (std::int64_t{1} << 31) - 1;

// The library's words for the wand's last step, or `step` where it gives none.
std::string wand_words(MagickWand* wand, const char* step) {
    ExceptionType kind = UndefinedException;
    char* text = MagickGetException(wand, &kind);
    std::string words = text != nullptr && text[0] != '\0' ? text : step;
    if (text != nullptr) MagickRelinquishMemory(text);
    return words;
}

// The whole file open as `fd`, read from its start into a buffer of its own (std::free it);
// nullptr with *status when it cannot be read or no memory is left.
unsigned char* read_whole(int fd, std::size_t* size, DecodeStatus* status) {
    struct stat about;
    *status = kDecodeFailed;
    if (fstat(fd, &about) != 0 || about.st_size <= 0) return nullptr;
    if (about.st_size > kMaxResultBytes) {
        *status = kDecodeTooLarge;
        return nullptr;
    }
    *size = static_cast<std::size_t>(about.st_size);
    unsigned char* data = static_cast<unsigned char*>(std::malloc(*size));
    if (data == nullptr) {
        *status = kDecodeNoMemory;
        return nullptr;
    }
    std::size_t got = 0;
    while (got < *size) {
        const ssize_t n = pread(fd, data + got, *size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::free(data);
            *status = n < 0 ? kDecodeFailed : kDecodeCutShort;
            return nullptr;
        }
        got += static_cast<std::size_t>(n);
    }
    return data;
}

// The first picture of the file `data` in the wand, read by `coder`, as displayed and without
// its transparency; then its thumbnail into `cell`.
DecodeStatus thumbnail_of(MagickWand* wand, const char* coder, const unsigned char* data,
                          std::size_t size, std::int32_t box, Decoder* decoder,
                          const std::atomic<int>* stop_signal, unsigned char* cell,
                          std::int32_t* width, std::int32_t* height, std::string* message) {
    // Its size first, from its header or the library's ping, for the library's memory it waits
    // for. Of its first picture only ("[0]": a TIFF's later pages are neither pinged nor read).
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    if (!size_from_header(coder, data, size, &columns, &rows)) {
        if (MagickSetFormat(wand, coder) == MagickFalse ||
            MagickSetFilename(wand, "[0]") == MagickFalse ||
            MagickPingImageBlob(wand, data, size) == MagickFalse) {
            *message = wand_words(wand, "its picture could not be read");
            return kDecodeFailed;
        }
        columns = static_cast<std::int64_t>(MagickGetImageWidth(wand));
        rows = static_cast<std::int64_t>(MagickGetImageHeight(wand));
        ClearMagickWand(wand);
    }
    // The library holds the picture, and while it resamples one pass of it (at most as many
    // pixels again).
    std::int64_t bytes = 0;
    if (!take_decoder_memory(decoder, columns, 2 * rows, stop_signal, &bytes)) {
        return kDecodeStopped;
    }
    bool done = MagickSetFormat(wand, coder) != MagickFalse &&
                MagickSetFilename(wand, "[0]") != MagickFalse &&
                MagickReadImageBlob(wand, data, size) != MagickFalse &&
                MagickSetIteratorIndex(wand, 0) != MagickFalse &&
                MagickAutoOrientImage(wand) != MagickFalse &&
                MagickSetImageType(wand, TrueColorType) != MagickFalse;
    std::int32_t w = 0;
    std::int32_t h = 0;
    if (done) {
        thumbnail_size(static_cast<std::int64_t>(MagickGetImageWidth(wand)),
                       static_cast<std::int64_t>(MagickGetImageHeight(wand)), box, &w, &h);
        if (static_cast<std::size_t>(w) != MagickGetImageWidth(wand) ||
            static_cast<std::size_t>(h) != MagickGetImageHeight(wand)) {
            done = MagickResizeImage(wand, static_cast<std::size_t>(w),
                                     static_cast<std::size_t>(h), LanczosFilter,
                                     1.0) != MagickFalse;
        }
    }
    done = done && MagickExportImagePixels(wand, 0, 0, static_cast<std::size_t>(w),
                                           static_cast<std::size_t>(h), "RGB", CharPixel,
                                           cell) != MagickFalse;
    give_decoder_memory(decoder, bytes);
    if (!done) {
        *message = wand_words(wand, "its thumbnail could not be made");
        return kDecodeFailed;
    }
    *width = w;
    *height = h;
    return kDecoded;
}

}  // namespace

DecodeStatus thumbnail_picture(Decoder* decoder, int fd, std::int32_t box,
                               const std::atomic<int>* stop_signal, unsigned char* cell,
                               std::int32_t* width, std::int32_t* height, std::string* message) {
    *width = 0;
    *height = 0;
    if (box < 1 || box > kThumbnailBox) return kDecodeFailed;
    std::size_t size = 0;
    DecodeStatus status = kDecodeFailed;
    unsigned char* data = read_whole(fd, &size, &status);
    if (data == nullptr) return status;
    const char* coder = picture_coder(data, size);
    MagickWand* wand = coder != nullptr ? NewMagickWand() : nullptr;
    if (wand == nullptr) {
        std::free(data);
        return coder != nullptr ? kDecodeNoMemory : kDecodeNotSupported;
    }
    status = thumbnail_of(wand, coder, data, size, box, decoder, stop_signal, cell, width,
                          height, message);
    DestroyMagickWand(wand);
    std::free(data);
    return status;
}

DecodeStatus write_png_picture(const unsigned char* rgb, std::int32_t width, std::int32_t height,
                               int out_fd, std::string* message) {
    MagickWand* wand = NewMagickWand();
    if (wand == nullptr) return kDecodeNoMemory;
    // Always 8-bit RGB (the library would pick a palette or grey where the colours allow), and
    // no creation and change dates.
    const bool made =
        MagickConstituteImage(wand, static_cast<std::size_t>(width),
                              static_cast<std::size_t>(height), "RGB", CharPixel, rgb) !=
            MagickFalse &&
        MagickSetImageFormat(wand, "PNG") != MagickFalse &&
        MagickSetImageDepth(wand, 8) != MagickFalse &&
        MagickSetOption(wand, "png:color-type", "2") != MagickFalse &&
        MagickSetOption(wand, "png:bit-depth", "8") != MagickFalse &&
        MagickSetOption(wand, "png:exclude-chunk", "date,time") != MagickFalse;
    std::size_t length = 0;
    unsigned char* blob = made ? MagickGetImageBlob(wand, &length) : nullptr;
    if (blob == nullptr) {
        *message = wand_words(wand, "the sheet could not be made a PNG");
        DestroyMagickWand(wand);
        return kDecodeFailed;
    }
    DestroyMagickWand(wand);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = write(out_fd, blob + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *message = std::string("write failed: ") + std::strerror(n < 0 ? errno : ENOSPC);
            MagickRelinquishMemory(blob);
            return kDecodeFailed;
        }
        written += static_cast<std::size_t>(n);
    }
    MagickRelinquishMemory(blob);
    return kDecoded;
}
