// photo_metadata.h: each container walked by its own headers, read with pread.
#include "picture/photo_metadata.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>
#ifdef TAVLOK_ZLIB
#include <zlib.h>
#endif

namespace {

// The most that one EXIF block or profile may take here: far beyond any camera's or profile's.
const std::size_t kMaxBlockBytes = std::size_t{16} << 20;

bool read_at(int fd, std::int64_t offset, void* into, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (count > 0) {
        const ssize_t got = pread(fd, bytes, count, offset);
        if (got <= 0) return false;
        bytes += got;
        offset += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t big_16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t big_32(const unsigned char* p) { return big_16(p) << 16 | big_16(p + 2); }
std::uint32_t little_16(const unsigned char* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
std::uint32_t little_32(const unsigned char* p) { return little_16(p + 2) << 16 | little_16(p); }

// The result of a read that found something but had no memory for it.
enum Found { kFoundNone = 0, kFoundBlock, kFoundNoMemory };

// `count` bytes of the file at `offset`, malloc'd into *block; kFoundNone when they cannot be
// read.
Found read_block(int fd, std::int64_t offset, std::size_t count, unsigned char** block) {
    if (count == 0 || count > kMaxBlockBytes) return kFoundNone;
    auto* bytes = static_cast<unsigned char*>(std::malloc(count));
    if (bytes == nullptr) return kFoundNoMemory;
    if (!read_at(fd, offset, bytes, count)) {
        std::free(bytes);
        return kFoundNone;
    }
    *block = bytes;
    return kFoundBlock;
}

// Whether `n` bytes at `tiff` begin as a TIFF structure does.
bool tiff_start(const unsigned char* tiff, std::size_t n) {
    return n >= 8 && (std::memcmp(tiff, "II*\0", 4) == 0 || std::memcmp(tiff, "MM\0*", 4) == 0);
}

// Keeps the EXIF block `block` (`size` bytes, "Exif\0\0" first or not) as the metadata's TIFF
// structure, or frees it when it is none or one is kept already.
void keep_exif(unsigned char* block, std::size_t size, PhotoMetadata* metadata) {
    std::size_t skip = size >= 6 && std::memcmp(block, "Exif\0\0", 6) == 0 ? 6 : 0;
    if (metadata->exif != nullptr || !tiff_start(block + skip, size - skip)) {
        std::free(block);
        return;
    }
    if (skip > 0) std::memmove(block, block + skip, size - skip);
    metadata->exif = block;
    metadata->exif_size = size - skip;
}

// A JPEG's first EXIF block and its ICC profile, its APP2 pieces joined in their order.
bool read_jpeg_metadata(int fd, PhotoMetadata* metadata) {
    // The ICC pieces: where each lies in the file and how long it is, by sequence number.
    std::int64_t piece_at[256] = {};
    std::size_t piece_size[256] = {};
    unsigned pieces = 0;
    std::int64_t at = 2;
    unsigned char head[18];
    while (read_at(fd, at, head, 4)) {
        if (head[0] != 0xFF) break;
        const unsigned marker = head[1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        const std::size_t length = big_16(head + 2);
        if (length < 2) break;
        const std::size_t data = length - 2;
        if (marker == 0xE1 && metadata->exif == nullptr && data > 14) {
            unsigned char* block = nullptr;
            const Found found = read_block(fd, at + 4, data, &block);
            if (found == kFoundNoMemory) return false;
            if (found == kFoundBlock && std::memcmp(block, "Exif\0\0", 6) == 0) {
                keep_exif(block, data, metadata);
            } else if (found == kFoundBlock) {
                std::free(block);
            }
        }
        if (marker == 0xE2 && data > 14 && read_at(fd, at + 4, head, 14) &&
            std::memcmp(head, "ICC_PROFILE\0", 12) == 0 && head[12] >= 1) {
            const unsigned number = head[12];
            if (piece_size[number] == 0) {
                piece_at[number] = at + 4 + 14;
                piece_size[number] = data - 14;
                pieces = head[13] > pieces ? head[13] : pieces;
            }
        }
        at += 2 + static_cast<std::int64_t>(length);
    }
    if (pieces == 0) return true;
    std::size_t total = 0;
    for (unsigned i = 1; i <= pieces; ++i) {
        if (piece_size[i] == 0) return true;  // a piece missing: no profile
        total += piece_size[i];
    }
    if (total > kMaxBlockBytes) return true;
    auto* icc = static_cast<unsigned char*>(std::malloc(total));
    if (icc == nullptr) return false;
    std::size_t filled = 0;
    for (unsigned i = 1; i <= pieces; ++i) {
        if (!read_at(fd, piece_at[i], icc + filled, piece_size[i])) {
            std::free(icc);
            return true;
        }
        filled += piece_size[i];
    }
    metadata->icc = icc;
    metadata->icc_size = total;
    return true;
}

// The profile of an iCCP chunk's data: its name, a NUL, method 0, then the zlib stream. (A
// build without zlib finds none.)
Found inflate_profile(const unsigned char* data, std::size_t size, PhotoMetadata* metadata) {
#ifndef TAVLOK_ZLIB
    (void)data;
    (void)size;
    (void)metadata;
    return kFoundNone;
#else
    const void* nul = std::memchr(data, 0, size < 80 ? size : 80);
    if (nul == nullptr) return kFoundNone;
    const std::size_t start = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) -
                                                       data) + 2;
    if (start > size || data[start - 1] != 0) return kFoundNone;
    std::size_t capacity = 4 * (size - start) + 4096;
    auto* out = static_cast<unsigned char*>(std::malloc(capacity));
    if (out == nullptr) return kFoundNoMemory;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) {
        std::free(out);
        return kFoundNoMemory;
    }
    stream.next_in = const_cast<unsigned char*>(data + start);
    stream.avail_in = static_cast<uInt>(size - start);
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.total_out == capacity) {
            if (capacity >= kMaxBlockBytes) break;
            auto* grown = static_cast<unsigned char*>(std::realloc(out, 2 * capacity));
            if (grown == nullptr) {
                inflateEnd(&stream);
                std::free(out);
                return kFoundNoMemory;
            }
            out = grown;
            capacity *= 2;
        }
        stream.next_out = out + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const std::size_t length = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || length == 0) {
        std::free(out);
        return kFoundNone;
    }
    metadata->icc = out;
    metadata->icc_size = length;
    return kFoundBlock;
#endif
}

// How a container of chunks lays them out: a PNG's (a big-endian length, the name, the data,
// a CRC) or a WebP's (the name, a little-endian length, the data filled to an even length).
struct ChunkForm {
    std::int64_t first;        // where the first chunk begins
    bool png;
    const char* exif;          // the names of the EXIF and profile chunks
    const char* icc;
    const char* end;           // the name of the last chunk, nullptr for none
};

const ChunkForm kPngChunks = {8, true, "eXIf", "iCCP", "IEND"};
const ChunkForm kWebpChunks = {12, false, "EXIF", "ICCP", nullptr};

// The EXIF and profile chunks of a PNG (its profile deflated) or a WebP, wherever they lie.
bool read_chunk_metadata(int fd, const ChunkForm& form, PhotoMetadata* metadata) {
    std::int64_t at = form.first;
    unsigned char head[8];
    while (read_at(fd, at, head, 8)) {
        const unsigned char* name = form.png ? head + 4 : head;
        const std::size_t length = form.png ? big_32(head) : little_32(head + 4);
        if (length > 0x7FFFFFFFu || (form.end != nullptr && std::memcmp(name, form.end, 4) == 0)) {
            break;
        }
        const bool exif = std::memcmp(name, form.exif, 4) == 0 && metadata->exif == nullptr;
        const bool icc = std::memcmp(name, form.icc, 4) == 0 && metadata->icc == nullptr;
        if (exif || icc) {
            unsigned char* block = nullptr;
            const Found found = read_block(fd, at + 8, length, &block);
            if (found == kFoundNoMemory) return false;
            if (found == kFoundBlock && exif) keep_exif(block, length, metadata);
            if (found == kFoundBlock && icc && form.png) {
                const Found inflated = inflate_profile(block, length, metadata);
                std::free(block);
                if (inflated == kFoundNoMemory) return false;
            } else if (found == kFoundBlock && icc) {
                metadata->icc = block;
                metadata->icc_size = length;
            }
        }
        at += 8 + static_cast<std::int64_t>(length) + (form.png ? 4 : (length & 1 ? 1 : 0));
    }
    return true;
}

// A TIFF's ICC profile, tag 34675 of its first directory. (Its EXIF tags are directories of
// the file itself, not a block that another format could carry as it is.)
bool read_tiff_metadata(int fd, const unsigned char* header, PhotoMetadata* metadata) {
    const bool little = header[0] == 'I';
    const auto u16 = [little](const unsigned char* p) { return little ? little_16(p) : big_16(p); };
    const auto u32 = [little](const unsigned char* p) { return little ? little_32(p) : big_32(p); };
    const std::int64_t directory = u32(header + 4);
    unsigned char count_bytes[2];
    if (!read_at(fd, directory, count_bytes, 2)) return true;
    const std::uint32_t entries = u16(count_bytes);
    for (std::uint32_t i = 0; i < entries; ++i) {
        unsigned char entry[12];
        if (!read_at(fd, directory + 2 + 12 * std::int64_t{i}, entry, 12)) return true;
        const std::uint32_t type = u16(entry + 2);
        if (u16(entry) != 34675 || (type != 7 && type != 1)) continue;
        const std::size_t count = u32(entry + 4);
        if (count <= 4) return true;
        unsigned char* block = nullptr;
        const Found found = read_block(fd, u32(entry + 8), count, &block);
        if (found == kFoundNoMemory) return false;
        if (found == kFoundBlock) {
            metadata->icc = block;
            metadata->icc_size = count;
        }
        return true;
    }
    return true;
}

}  // namespace

bool read_photo_metadata(int fd, PhotoMetadata* metadata) {
    *metadata = PhotoMetadata{nullptr, 0, nullptr, 0, false};
    unsigned char head[16];
    if (fd < 0 || !read_at(fd, 0, head, sizeof head)) return true;
    bool kept = true;
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        kept = read_jpeg_metadata(fd, metadata);
        metadata->turned = true;
    } else if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
        kept = read_chunk_metadata(fd, kPngChunks, metadata);
    } else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        kept = read_chunk_metadata(fd, kWebpChunks, metadata);
    } else if (tiff_start(head, sizeof head)) {
        kept = read_tiff_metadata(fd, head, metadata);
    }
    if (!kept) release_photo_metadata(metadata);
    return kept;
}

void release_photo_metadata(PhotoMetadata* metadata) {
    std::free(metadata->exif);
    std::free(metadata->icc);
    *metadata = PhotoMetadata{nullptr, 0, nullptr, 0, false};
}

void reset_exif_orientation(unsigned char* exif, std::size_t size) {
    if (!tiff_start(exif, size)) return;
    const bool little = exif[0] == 'I';
    const auto u16 = [little](const unsigned char* p) { return little ? little_16(p) : big_16(p); };
    const auto u32 = [little](const unsigned char* p) { return little ? little_32(p) : big_32(p); };
    const std::size_t directory = u32(exif + 4);
    if (directory > size || size - directory < 2) return;
    const std::uint32_t entries = u16(exif + directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + std::size_t{12} * i;
        if (at > size || size - at < 12) return;
        unsigned char* entry = exif + at;
        if (u16(entry) != 0x0112 || u16(entry + 2) != 3 || u32(entry + 4) != 1) continue;
        entry[8] = little ? 1 : 0;
        entry[9] = little ? 0 : 1;
    }
}
