// heif.h by libheif, and read_heif_metadata (photo_metadata.h). The file is read whole (HEIF
// photos are a few megabytes) and handed to libheif in memory.
#include "picture/heif.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "picture/layout.h"
#include "picture/mark.h"
#include "picture/photo_metadata.h"

#ifdef TAVLOK_HEIF

#include <libheif/heif.h>

namespace {

// The most of a HEIF file read here.
const std::int64_t kMaxHeifBytes = std::int64_t{1} << 30;

// Big-endian, as HEIF boxes store numbers: 00 00 00 18 gives 24. At most 8 bytes fit the result,
// and the caller must have checked that they are there.
std::uint64_t big_at(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Whether the top-level boxes of the `size` bytes at `file` reach exactly to its end (a box of
// size 0 runs to the end by definition); false when the last one claims more than is there.
bool boxes_whole(const unsigned char* file, std::int64_t size) {
    // Walks from box to box by their lengths alone and never looks at their types. In a file of
    // 100 bytes, boxes of 24 and 76 end at 100 and pass; boxes of 24 and 80 fail, since only 76
    // bytes are left for the second.
    std::int64_t at = 0;
    while (at < size) {
        // A box header is at least a 4-byte length and a 4-byte type, so a shorter tail counts as
        // cut short too.
        if (size - at < 8) return false;
        std::uint64_t length = big_at(file + at, 4);
        if (length == 0) return true;
        // A length of 1 says that the real one is a 64-bit number after the type, at bytes 8 to
        // 15.
        if (length == 1) {
            if (size - at < 16) return false;
            length = big_at(file + at + 8, 8);
        }
        // A length under 8 could leave the loop standing still. Comparing with what is left,
        // instead of adding to `at` first, avoids overflow and makes the cast below fit.
        if (length < 8 || length > static_cast<std::uint64_t>(size - at)) return false;
        at += static_cast<std::int64_t>(length);
    }
    return true;
}

// The file read whole into a context; nullptr with *status and *message when it cannot be.
heif_context* read_context(int fd, unsigned char** file, DecodeStatus* status,
                           std::string* message) {
    std::int64_t size = 0;
    *file = read_photo_file(fd, kMaxHeifBytes, &size);
    if (*file == nullptr) {
        *status = kDecodeFailed;
        *message = "cannot be read whole";
        return nullptr;
    }
    // Checked before libheif sees the bytes, so that a truncated file is told apart from a
    // malformed one. From here on *file stays set on failure, and the caller frees it in every
    // case.
    if (!boxes_whole(*file, size)) {
        *status = kDecodeCutShort;
        return nullptr;
    }
    heif_context* context = heif_context_alloc();
    if (context == nullptr) {
        *status = kDecodeNoMemory;
        return nullptr;
    }
    // The context keeps pointing into *file, so the buffer must outlive it: both callers free the
    // context first and the file after.
    const heif_error read = heif_context_read_from_memory_without_copy(
        context, *file, static_cast<std::size_t>(size), nullptr);
    if (read.code != heif_error_Ok) {
        heif_context_free(context);
        *status = read.code == heif_error_Memory_allocation_error ? kDecodeNoMemory
                                                                  : kDecodeDamaged;
        *message = read.message != nullptr ? read.message : "";
        return nullptr;
    }
    return context;
}

// libheif's error as a decode's verdict.
DecodeStatus heif_failure(const heif_error& error, std::string* message) {
    *message = error.message != nullptr ? error.message : "";
    if (error.code == heif_error_Memory_allocation_error) return kDecodeNoMemory;
    // Data that ends early inside a box still counts as cut short, even where the top-level boxes
    // add up.
    if (error.code == heif_error_Invalid_input) {
        return error.subcode == heif_suberror_End_of_data ? kDecodeCutShort : kDecodeDamaged;
    }
    return kDecodeFailed;
}

// The decoded picture's interleaved R, G, B rows into the 24-bit file's B, G, R rows,
// bottom-up.
DecodeStatus lay_out(const heif_image* image, int width, int height, DecodedPicture* picture) {
    int stride = 0;
    const std::uint8_t* rgb = heif_image_get_plane_readonly(image, heif_channel_interleaved,
                                                            &stride);
    // Each row must hold 3 bytes a pixel, or the loop below would read past its end.
    if (rgb == nullptr || stride < 3 * width) return kDecodeFailed;
    // This may widen the picture with black columns, so the loop below writes just the first
    // `width` pixels of each row and leaves the rest black.
    const DecodeStatus laid = lay_out_picture(width, height, picture);
    if (laid != kDecoded) return laid;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* from = rgb + static_cast<std::ptrdiff_t>(row) * stride;
        // libheif's top row becomes the last stored one: with a height of 4, row 0 goes to stored
        // row 3.
        unsigned char* to = picture_pixel(picture, 0, height - 1 - row);
        for (int x = 0; x < width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    return kDecoded;
}

}  // namespace

DecodeStatus decode_heif_picture(int fd, const std::atomic<int>* stop_signal,
                                 DecodedPicture* picture, std::string* message) {
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "HEIF", 1};
    unsigned char* file = nullptr;
    DecodeStatus status = kDecodeFailed;
    heif_context* context = read_context(fd, &file, &status, message);
    // Nothing but the file buffer can be left over here; it is nullptr when the read itself
    // failed, which std::free accepts.
    if (context == nullptr) {
        std::free(file);
        return status;
    }
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_error error = heif_context_get_primary_image_handle(context, &handle);
    // The stop signal is looked at once, before the costly decode; a decode under way runs to its
    // end.
    if (error.code == heif_error_Ok && stop_signal != nullptr && stop_signal->load() != 0) {
        status = kDecodeStopped;
    } else if (error.code == heif_error_Ok) {
        picture->had_alpha = heif_image_handle_has_alpha_channel(handle) != 0;
        picture->frames = heif_context_get_number_of_top_level_images(context);
        // Null options leave libheif's defaults in force, which apply the file's rotation and
        // mirroring. Any alpha is dropped by asking for plain RGB, so had_alpha is taken from the
        // handle.
        error = heif_decode_image(handle, &image, heif_colorspace_RGB,
                                  heif_chroma_interleaved_RGB, nullptr);
    }
    // `status` is still the initial kDecodeFailed unless the stop branch ran, so kDecodeStopped
    // alone marks that case.
    if (status != kDecodeStopped && error.code != heif_error_Ok) {
        status = heif_failure(error, message);
    } else if (status != kDecodeStopped) {
        // Taken from the decoded image, not the handle, because these are the sizes of the rows
        // that lay_out reads.
        const int width = heif_image_get_width(image, heif_channel_interleaved);
        const int height = heif_image_get_height(image, heif_channel_interleaved);
        status = lay_out(image, width, height, picture);
        if (status != kDecoded) {
            std::free(picture->data);
            picture->data = nullptr;
        }
    }
    // Released from the innermost outwards, with the file buffer last because the context reads
    // from it.
    if (image != nullptr) heif_image_release(image);
    if (handle != nullptr) heif_image_handle_release(handle);
    heif_context_free(context);
    std::free(file);
    if (picture->frames < 1) picture->frames = 1;
    return status;
}

// False means that memory ran out. A file that cannot be read or parsed gives true with empty
// metadata, so the caller can go on without it.
bool read_heif_metadata(int fd, PhotoMetadata* metadata) {
    *metadata = PhotoMetadata{nullptr, 0, nullptr, 0, true};
    unsigned char* file = nullptr;
    DecodeStatus status = kDecodeFailed;
    std::string message;
    heif_context* context = read_context(fd, &file, &status, &message);
    if (context == nullptr) {
        std::free(file);
        return status != kDecodeNoMemory;
    }
    bool kept = true;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_item_id id = 0;
        // There is room for one ID, so the first Exif item is taken and others are ignored.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
            const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
            // An item of 4 bytes or fewer has nothing after its offset field: no block is
            // allocated, and that is not a memory failure.
            auto* block = static_cast<unsigned char*>(size > 4 ? std::malloc(size) : nullptr);
            kept = size <= 4 || block != nullptr;
            // The item begins with the offset of its TIFF structure from after those 4 bytes.
            if (block != nullptr &&
                heif_image_handle_get_metadata(handle, id, block).code == heif_error_Ok) {
                // Summed in 64 bits so that a huge offset cannot wrap. An offset of 6 gives a skip
                // of 10, past an "Exif\0\0" prefix; an offset of 0 before such a prefix gives 4,
                // and the next test adds the 6.
                const std::uint64_t offset = 4 + big_at(block, 4);
                // An offset beyond the item makes skip equal size, so both tests below see 0 bytes
                // left and no EXIF is kept.
                std::size_t skip = offset < size ? static_cast<std::size_t>(offset) : size;
                if (size - skip >= 6 && std::memcmp(block + skip, "Exif\0\0", 6) == 0) skip += 6;
                // A TIFF header takes 8 bytes and starts with II or MM, its byte order.
                if (size - skip >= 8 && (block[skip] == 'I' || block[skip] == 'M')) {
                    // Moved to the front because the block's own start is what must be freed
                    // later; the ranges may overlap, hence memmove.
                    std::memmove(block, block + skip, size - skip);
                    metadata->exif = block;
                    metadata->exif_size = size - skip;
                    // metadata owns the block now, and the std::free below gets nullptr.
                    block = nullptr;
                }
            }
            std::free(block);
        }
        const std::size_t icc_size = heif_image_handle_get_raw_color_profile_size(handle);
        if (kept && icc_size > 0) {
            auto* icc = static_cast<unsigned char*>(std::malloc(icc_size));
            kept = icc != nullptr;
            if (icc != nullptr &&
                heif_image_handle_get_raw_color_profile(handle, icc).code == heif_error_Ok) {
                metadata->icc = icc;
                metadata->icc_size = icc_size;
                icc = nullptr;
            }
            std::free(icc);
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    std::free(file);
    // If the profile's allocation fails after the EXIF was kept, that is released too: the caller
    // gets both or a plain failure.
    if (!kept) release_photo_metadata(metadata);
    return kept;
}

#else

// Without libheif the picture is still reset, so the caller finds no stale buffer in it.
DecodeStatus decode_heif_picture(int, const std::atomic<int>*, DecodedPicture* picture,
                                 std::string*) {
    *picture = DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "HEIF", 1};
    return kDecodeNotSupported;
}

// No metadata is no failure here either, as in the build with libheif.
bool read_heif_metadata(int, PhotoMetadata* metadata) {
    *metadata = PhotoMetadata{nullptr, 0, nullptr, 0, true};
    return true;
}

#endif
