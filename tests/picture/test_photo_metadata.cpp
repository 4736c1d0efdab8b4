// A photo's EXIF block and ICC profile read from its containers (picture/photo_metadata.h), on
// small files built here byte by byte: each container's own layout (a profile in two JPEG
// pieces stored out of order, a PNG's deflated profile, a WebP's odd-length chunk and its
// "Exif" prefix, a TIFF's profile tag), and the hostile kinds (a piece missing, lengths past the
// end of the file), which find nothing and read nothing beyond the file; the orientation set
// upright in either byte order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "folder_test.h"
#include "picture/photo_metadata.h"

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes big_16(std::size_t n) {
    return {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}
Bytes big_32(std::size_t n) { return big_16(n >> 16) + big_16(n & 0xFFFF); }
Bytes little_32(std::size_t n) {
    return {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
}

// A TIFF structure of one directory holding the orientation `orientation`, big-endian.
const Bytes kExif = bytes_of(std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06"
                                         "\0\0\0\0\0\0",
                                         26));

Bytes jpeg_segment(unsigned marker, const Bytes& data) {
    return Bytes{0xFF, static_cast<unsigned char>(marker)} + big_16(data.size() + 2) + data;
}

Bytes icc_piece(int number, int count, const std::string& piece) {
    return bytes_of(std::string("ICC_PROFILE\0", 12)) +
           Bytes{static_cast<unsigned char>(number), static_cast<unsigned char>(count)} +
           bytes_of(piece);
}

const Bytes kJpegStart = {0xFF, 0xD8};
const Bytes kJpegScan = {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};

// A PNG chunk; its CRC is not checked by the reader and left 0.
Bytes png_chunk(const std::string& name, const Bytes& data) {
    return big_32(data.size()) + bytes_of(name) + data + Bytes{0, 0, 0, 0};
}

// `data` as a zlib stream of one stored block.
Bytes stored_zlib(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const std::size_t n = data.size();
    return Bytes{0x78, 0x01, 0x01, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                 static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)} +
           data + big_32(b << 16 | a);
}

const Bytes kPngStart = bytes_of(std::string("\x89PNG\r\n\x1a\n", 8)) +
                        png_chunk("IHDR", Bytes(13, 1));

Bytes webp_chunk(const std::string& name, const Bytes& data) {
    Bytes chunk = bytes_of(name) + little_32(data.size()) + data;
    if (data.size() % 2 == 1) chunk.push_back(0);
    return chunk;
}

Bytes webp_of(const Bytes& chunks) {
    return bytes_of("RIFF") + little_32(chunks.size() + 4) + bytes_of("WEBP") + chunks;
}

// A little-endian TIFF whose one directory holds the profile tag, its bytes after it.
Bytes tiff_with_profile(const std::string& profile) {
    const Bytes entry = Bytes{0x73, 0x87, 7, 0} + little_32(profile.size()) + little_32(8 + 18);
    return bytes_of(std::string("II*\0", 4)) + little_32(8) + Bytes{1, 0} + entry +
           little_32(0) + bytes_of(profile);
}

// `file` less its last `count` bytes.
Bytes cut_by(Bytes file, std::size_t count) {
    file.resize(file.size() - count);
    return file;
}

class PhotoMetadataTest : public FolderTest {
protected:
    PhotoMetadataTest() : FolderTest("tavlok-metadata-") {}

    // What read_photo_metadata finds in `file`: its EXIF block and profile as text.
    bool read(const Bytes& file, std::string* exif, std::string* icc) {
        put("photo", file);
        const int fd = open(path("photo").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        PhotoMetadata metadata;
        const bool kept = read_photo_metadata(fd, &metadata);
        close(fd);
        exif->assign(reinterpret_cast<const char*>(metadata.exif), metadata.exif_size);
        icc->assign(reinterpret_cast<const char*>(metadata.icc), metadata.icc_size);
        release_photo_metadata(&metadata);
        return kept;
    }
};

TEST_F(PhotoMetadataTest, EachContainerGivesItsBlockAndProfile) {
    const std::string exif(kExif.begin(), kExif.end());
    const Bytes exif_app1 = jpeg_segment(0xE1, bytes_of(std::string("Exif\0\0", 6)) + kExif);
    const Bytes profile = bytes_of("profile bytes");
    const struct {
        const char* what;
        Bytes file;
        std::string exif;
        std::string icc;
    } kCases[] = {
        {"a JPEG, its profile in two pieces stored out of order",
         kJpegStart + exif_app1 + jpeg_segment(0xE2, icc_piece(2, 2, "BBBB")) +
             jpeg_segment(0xE2, icc_piece(1, 2, "AAAA")) + kJpegScan,
         exif, "AAAABBBB"},
        {"a JPEG whose profile lacks a piece", kJpegStart + exif_app1 +
             jpeg_segment(0xE2, icc_piece(1, 2, "AAAA")) + kJpegScan, exif, ""},
        {"a JPEG whose APP1 runs past the end of the file",
         kJpegStart + Bytes{0xFF, 0xE1, 0xFF, 0xF0} + bytes_of(std::string("Exif\0\0", 6)) + kExif,
         "", ""},
        {"a JPEG's markers after its scan are not looked at",
         kJpegStart + kJpegScan + exif_app1, "", ""},
        {"a PNG, its profile deflated",
         kPngStart + png_chunk("iCCP", bytes_of(std::string("ICC\0\0", 5)) + stored_zlib(profile)) +
             png_chunk("eXIf", kExif) + png_chunk("IEND", Bytes()),
         exif, "profile bytes"},
        {"a PNG whose profile is no zlib stream",
         kPngStart + png_chunk("iCCP", bytes_of(std::string("ICC\0\0garbage", 12))) +
             png_chunk("IEND", Bytes()),
         "", ""},
        {"a PNG chunk that claims more than the file holds",
         kPngStart + big_32(0x7FFFFFF0) + bytes_of("eXIf") + kExif, "", ""},
        {"a WebP, an odd-length profile before the EXIF chunk and its Exif prefix",
         webp_of(webp_chunk("VP8X", Bytes(10, 0)) + webp_chunk("ICCP", bytes_of("odd")) +
                 webp_chunk("VP8L", Bytes(5, 0)) +
                 webp_chunk("EXIF", bytes_of(std::string("Exif\0\0", 6)) + kExif)),
         exif, "odd"},
        {"a WebP whose EXIF chunk holds no TIFF structure",
         webp_of(webp_chunk("EXIF", bytes_of("not a directory"))), "", ""},
        {"a TIFF's profile tag", tiff_with_profile("tiff profile"), "", "tiff profile"},
        {"a TIFF whose profile lies past its end", cut_by(tiff_with_profile("tiff profile"), 4),
         "", ""},
        {"no photo of these formats", bytes_of("GIF89a and the rest"), "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string exif_found, icc_found;
        EXPECT_TRUE(read(c.file, &exif_found, &icc_found));
        EXPECT_EQ(exif_found, c.exif);
        EXPECT_EQ(icc_found, c.icc);
    }
}

TEST_F(PhotoMetadataTest, OrientationIsSetUprightInEitherByteOrder) {
    Bytes big = kExif;
    reset_exif_orientation(big.data(), big.size());
    EXPECT_EQ(big[18], 0);
    EXPECT_EQ(big[19], 1);
    Bytes little = bytes_of(std::string("II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0"
                                        "\0\0\0\0\0\0",
                                        26));
    reset_exif_orientation(little.data(), little.size());
    EXPECT_EQ(little[18], 1);
    EXPECT_EQ(little[19], 0);
    // An entry that the block's end cuts (its value there, but not the rest of its 12 bytes) is
    // not written.
    Bytes cut(kExif.begin(), kExif.begin() + 20);
    const Bytes before = cut;
    reset_exif_orientation(cut.data(), cut.size());
    EXPECT_EQ(cut, before);
}

}  // namespace
