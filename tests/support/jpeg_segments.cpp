/*
 * Builds length-prefixed JPEG segments, splices one in behind a file's two-byte start marker, and
 * walks a file's segments from that same point to collect metadata.
 */
#include "jpeg_segments.h"

Bytes jpeg_segment(int marker, const std::string& payload) {
    // The length counts its own two bytes but not the marker's: a 32-byte payload gives 34, stored
    // high byte first as 00 22.
    const std::size_t length = payload.size() + 2;
    const std::string head = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                              static_cast<char>(length & 0xFF)};
    const std::string whole = head + payload;
    return Bytes(whole.begin(), whole.end());
}

std::vector<Bytes> jpeg_markers(const Bytes& file) {
    std::vector<Bytes> markers;
    for (std::size_t i = 2; i + 4 <= file.size() && file[i] == 0xFF;) {
        const int marker = file[i + 1];
        if (marker == 0xDA) break;
        const std::size_t end = i + 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
        // A segment running past the end of the file stops the walk; those collected before it are
        // still returned.
        if (end > file.size()) break;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            markers.emplace_back(file.begin() + static_cast<long>(i),
                                 file.begin() + static_cast<long>(end));
        }
        i = end;
    }
    return markers;
}

Bytes with_exif_orientation(const Bytes& plain, int orientation) {
    // The explicit 32 keeps the embedded zero bytes, at which the string would otherwise end.
    std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                     "\0\0\0\0",
                     32);
    exif[24] = static_cast<char>(orientation);
    Bytes turned(plain.begin(), plain.begin() + 2);
    const Bytes app1 = jpeg_segment(0xE1, exif);
    turned.insert(turned.end(), app1.begin(), app1.end());
    turned.insert(turned.end(), plain.begin() + 2, plain.end());
    return turned;
}
