// Loading and saving BMP files: crafted headers and files on disk, the record the loader fills,
// and the exact lines it prints; the saver's file handling; the transfer loops on short transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#endif

#include "bmp/bmp.h"
#include "bmp_fixture.h"
#include "child_process.h"
#include "folder_test.h"
#include "launch.h"

namespace {

#ifdef _WIN32
const int kBinaryMode = O_BINARY;
#else
const int kBinaryMode = 0;
#endif

const std::string kOpenFailedLoad = "Chyba: soubor nelze otevrit\n\n";
const std::string kOpenFailedSave = "Chyba: soubor nelze otevrit\n";
const std::string kNoHeader = "Chyba: nelze nacist hlavicku\nChyba: nerozeznan format\n";
const std::string kNoWindow = "Chyba: neznamy/spatny format\nChyba: nerozeznan format\n";
const std::string kInconsistent = "Chyba: nerozeznan format\n";
const std::string kLengthMismatch = "Chyba: deklarovana velikost neodpovida skutecne\n";
const std::string kWriteFailed = "Chyba: nelze zapsat data\n";
const std::string kDataUnreadable = "Chyba: nelze nacist data\n";

class BmpFiles : public FolderTest {
protected:
    BmpFiles() : FolderTest("tavlok-bmp-") {}
};

struct LoadResult {
    int status;
    BmpImage image;
    std::string out;
};

LoadResult load(const std::string& name) {
    LoadResult r{-1, BmpImage{}, ""};
    testing::internal::CaptureStdout();
    r.status = load_bmp(name.c_str(), &r.image);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// A header of 8 bits per pixel (a 256-entry colour table) followed by pattern bytes up to
// `length`.
Bytes paletted_file(std::uint32_t declared_size, std::uint32_t width, std::uint32_t height,
                    std::size_t length) {
    Bytes b = make_header(declared_size, width, height, 8);
    b.resize(length, 0);
    for (std::size_t i = 54; i < length; ++i) b[i] = static_cast<unsigned char>(i * 13 + 5);
    return b;
}

// Bytes that differ from their neighbours, so that a lost or doubled piece shows.
Bytes numbered_bytes(std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<unsigned char>(i * 31 + i / 256);
    return b;
}

// A consistent file with every field the loader does not read set to something else.
Bytes foreign_fields_file() {
    Bytes b = make_bmp24(3, 2, 3, pattern_byte);  // 78 bytes, 24-bit, 3 filler bytes a row
    b[0] = 'X';
    b[1] = 'Y';
    b[6] = 0x77;
    b[10] = 0xFF;   // pixel data offset
    b[14] = 12;     // information header length
    b[21] = 0x12;   // high half of the width field
    b[25] = 0x34;   // high half of the height field
    b[26] = 9;      // planes
    b[28] = 8;      // bits per pixel
    b[30] = 1;      // compression
    b[34] = 0xAB;   // image data length
    b[46] = 0xFF;   // colours used
    return b;
}

struct Geometry {
    std::int32_t size;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bytes_per_pixel;
    std::int32_t row_padding;
};

struct GoodCase {
    const char* what;
    Bytes file;
    Geometry expected;
};

TEST_F(BmpFiles, LoadsEveryConsistentGeometryWholeAndSilently) {
    const GoodCase cases[] = {
        // 24-bit files that the paletted window catches.
        {"24-bit 16x32 no padding", make_bmp24(16, 32, 0, pattern_byte), {1590, 16, 32, 1, 0}},
        {"16x32 at the top of the paletted window", make_file(1686, 16, 32, 1686),
         {1686, 16, 32, 1, 3}},
        {"24-bit 1x512 one filler byte", make_bmp24(1, 512, 1, pattern_byte),
         {2102, 1, 512, 1, 1}},
        // 24-bit files.
        {"24-bit 1x341 one filler byte, just below the paletted window",
         make_bmp24(1, 341, 1, pattern_byte), {1418, 1, 341, 3, 1}},
        {"4x2 at the bottom of the 24-bit window", make_bmp24(4, 2, 0, pattern_byte),
         {78, 4, 2, 3, 0}},
        {"4x2 of size 84 takes padding 3", make_file(84, 4, 2, 84), {84, 4, 2, 3, 3}},
        {"4x1 of size 67 takes padding 1", make_file(67, 4, 1, 67), {67, 4, 1, 3, 1}},
        {"24-bit 3x2 three filler bytes", make_bmp24(3, 2, 3, pattern_byte), {78, 3, 2, 3, 3}},
        {"24-bit 5x3 one filler byte", make_bmp24(5, 3, 1, pattern_byte), {102, 5, 3, 3, 1}},
        // 8-bit files with rows filled up to a multiple of 4 bytes.
        {"8-bit 1x3", paletted_file(1090, 1, 3, 1090), {1090, 1, 3, 1, 3}},
        {"8-bit 2x3", paletted_file(1090, 2, 3, 1090), {1090, 2, 3, 1, 2}},
        {"8-bit 3x3", paletted_file(1090, 3, 3, 1090), {1090, 3, 3, 1, 1}},
        {"8-bit 4x3", paletted_file(1090, 4, 3, 1090), {1090, 4, 3, 1, 0}},
        {"8-bit 5x3", paletted_file(1102, 5, 3, 1102), {1102, 5, 3, 1, 3}},
        {"8-bit 6x3", paletted_file(1102, 6, 3, 1102), {1102, 6, 3, 1, 2}},
        {"8-bit 7x3", paletted_file(1102, 7, 3, 1102), {1102, 7, 3, 1, 1}},
        {"8-bit 8x3", paletted_file(1102, 8, 3, 1102), {1102, 8, 3, 1, 0}},
        {"8-bit 641x3", paletted_file(3010, 641, 3, 3010), {3010, 641, 3, 1, 3}},
        {"8-bit 640x480", paletted_file(308278, 640, 480, 308278), {308278, 640, 480, 1, 0}},
        // Width 0: no pixels, only padding.
        {"width 0, size 1078", paletted_file(1078, 0, 5, 1078), {1078, 0, 5, 1, 0}},
        {"width 0, size 1083", paletted_file(1083, 0, 5, 1083), {1083, 0, 5, 1, 1}},
        {"width 0, size 1088", paletted_file(1088, 0, 5, 1088), {1088, 0, 5, 1, 2}},
        {"width 0, size 1093", paletted_file(1093, 0, 5, 1093), {1093, 0, 5, 1, 3}},
        {"width 0, size 54", make_file(54, 0, 5, 54), {54, 0, 5, 3, 0}},
        {"width 0, size 64", make_file(64, 0, 5, 64), {64, 0, 5, 3, 2}},
        // Only the low 16 bits of width and height count; no other field is looked at.
        {"width field 65546, height field 65538", make_file(118, 65546, 65538, 118),
         {118, 10, 2, 3, 2}},
        {"foreign signature, bit count and compression", foreign_fields_file(), {78, 3, 2, 3, 3}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(path("good.bmp"), c.file));
        LoadResult r = load(path("good.bmp"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.image.size, c.expected.size);
        EXPECT_EQ(r.image.width, c.expected.width);
        EXPECT_EQ(r.image.height, c.expected.height);
        EXPECT_EQ(r.image.bytes_per_pixel, c.expected.bytes_per_pixel);
        EXPECT_EQ(r.image.row_padding, c.expected.row_padding);
        ASSERT_NE(r.image.data, nullptr);
        ASSERT_EQ(static_cast<std::size_t>(c.expected.size), c.file.size());
        Bytes loaded(r.image.data, r.image.data + c.file.size());
        EXPECT_EQ(first_difference(loaded, c.file), -1);
        std::free(r.image.data);
    }
}

struct BadCase {
    const char* what;
    Bytes file;
    std::string out;
};

TEST_F(BmpFiles, RefusesFilesWithTheMessagesOfTheFirstFault) {
    Bytes short_header = make_header(78, 4, 2, 24);
    short_header.resize(53);
    const BadCase cases[] = {
        // In the paletted window but inconsistent with it; the 24-bit layout is not tried.
        {"24-bit 16x33 no padding", make_bmp24(16, 33, 0, pattern_byte), kInconsistent},
        {"24-bit 1x342 one filler byte", make_bmp24(1, 342, 1, pattern_byte), kInconsistent},
        {"24-bit 1x400 one filler byte", make_bmp24(1, 400, 1, pattern_byte), kInconsistent},
        // In the 24-bit window but inconsistent with it.
        {"4x2 of size 79", make_file(79, 4, 2, 79), kInconsistent},
        // In neither window.
        {"10x10 of size 500", make_file(500, 10, 10, 500), kNoWindow},
        {"4x2 just below the 24-bit window", make_file(77, 4, 2, 77), kNoWindow},
        {"4x2 just above the 24-bit window", make_file(85, 4, 2, 85), kNoWindow},
        {"16x32 between the two windows", make_file(1687, 16, 32, 1687), kNoWindow},
        {"width 0 above the paletted window", paletted_file(1098, 0, 5, 1098), kNoWindow},
        {"top-down 100x100 (height field -100)", make_file(30054, 100, 0xFFFFFF9Cu, 30054),
         kNoWindow},
        // Declared sizes with the top bit set are negative.
        {"declared size 2^31", make_file(0x80000000u, 4, 2, 54), kNoWindow},
        {"declared size 2^32-1 at 65535x65535", make_file(0xFFFFFFFFu, 65535, 65535, 54),
         kNoWindow},
        {"declared size 1078+65535*32769", make_file(2147517493u, 32769, 65535, 54), kNoWindow},
        // 65535 x 65535 overflows 32 bits; computed without wrapping, 1077 fits no window.
        {"65535x65535 of size 1077", make_file(1077, 65535, 65535, 1077), kNoWindow},
        // Height 0 is refused whatever the declared size.
        {"height 0, size 1078", paletted_file(1078, 4, 0, 1078), kNoWindow},
        {"height 0, size 54", make_file(54, 4, 0, 54), kNoWindow},
        {"height 0, size 2000", make_file(2000, 4, 0, 2000), kNoWindow},
        {"width and height 0, size 1078", paletted_file(1078, 0, 0, 1078), kNoWindow},
        {"width and height 0, size 54", make_file(54, 0, 0, 54), kNoWindow},
        // Shorter than a header.
        {"empty file", Bytes{}, kNoHeader},
        {"one byte", Bytes{'B'}, kNoHeader},
        {"53 bytes", short_header, kNoHeader},
        // A consistent header on a file of another length.
        {"24-bit 4x1 one byte short", make_file(66, 4, 1, 65), kLengthMismatch},
        {"24-bit 4x1 one byte long", make_file(66, 4, 1, 67), kLengthMismatch},
        {"8-bit 4x3 one byte long", paletted_file(1090, 4, 3, 1091), kLengthMismatch},
        {"header only", make_file(78, 4, 2, 54), kLengthMismatch},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(path("bad.bmp"), c.file));
        LoadResult r = load(path("bad.bmp"));
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(BmpFiles, MissingFileIsReportedWithAnEmptyLineAfter) {
    LoadResult r = load(path("missing.bmp"));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, kOpenFailedLoad);
}

TEST_F(BmpFiles, UnreadableHeaderOfAFolderIsReported) {
    // A folder opens for reading on POSIX systems, but reading it fails; Windows refuses to open
    // it at all.
#ifdef _WIN32
    const std::string expected = kOpenFailedLoad;
#else
    const std::string expected = kNoHeader;
#endif
    std::filesystem::create_directory(path("folder.bmp"));
    LoadResult r = load(path("folder.bmp"));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, expected);
}

TEST_F(BmpFiles, ReadErrorsOfTheHeaderAndOfTheDataAreReported) {
    // A descriptor open for writing only seeks but cannot be read.
    const Bytes file = make_bmp24(3, 2, 3, pattern_byte);
    ASSERT_TRUE(write_file(path("w.bmp"), file));
    int fd = open(path("w.bmp").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    BmpImage image{};
    testing::internal::CaptureStdout();
    int header_status = read_bmp_header(fd, &image);
    std::fflush(stdout);
    std::string header_out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(header_status, -1);
    EXPECT_EQ(header_out, "Chyba: nelze nacist hlavicku\n");

    image.size = static_cast<std::int32_t>(file.size());
    testing::internal::CaptureStdout();
    int data_status = read_bmp_data(fd, &image);
    std::fflush(stdout);
    std::string data_out = testing::internal::GetCapturedStdout();
    close(fd);
    EXPECT_EQ(data_status, -1);
    EXPECT_EQ(data_out, kDataUnreadable);
    EXPECT_NE(image.data, nullptr);  // the buffer stays with the image
    std::free(image.data);
}

// The size rules alone: which refusal, and the window and padding they found.
// What a reader of files learns without loading: the loader's header and length, by name and
// from an open descriptor alike.
TEST_F(BmpFiles, FileFactsAreTheHeaderAndTheLengthTheLoaderReads) {
    const Bytes good = make_bmp24(3, 2, 3, pattern_byte);
    ASSERT_TRUE(write_file(path("good.bmp"), good));
    ASSERT_TRUE(write_file(path("short.bmp"), Bytes(good.begin(), good.begin() + 10)));
    const struct {
        const char* name;
        int status;
        std::int64_t header_bytes;
        std::int64_t length;
    } cases[] = {
        {"good.bmp", 0, 54, static_cast<std::int64_t>(good.size())},
        {"short.bmp", -1, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFileFacts by_name;
        EXPECT_EQ(read_file_facts(path(c.name).c_str(), &by_name), c.status);
        EXPECT_EQ(by_name.kind, kBmpRegularFile);
        EXPECT_EQ(by_name.open_error, 0);
        EXPECT_EQ(by_name.header_bytes, c.header_bytes);
        EXPECT_EQ(by_name.length, c.length);
        EXPECT_EQ(by_name.stat_length, c.length);
        EXPECT_TRUE(std::equal(by_name.header, by_name.header + c.header_bytes, good.begin()));
        const int fd = open(path(c.name).c_str(), O_RDONLY | kBinaryMode);
        ASSERT_GE(fd, 0);
        BmpFileFacts by_descriptor;
        EXPECT_EQ(read_open_file_facts(fd, &by_descriptor), c.status);
        close(fd);
        EXPECT_EQ(by_descriptor.header_bytes, by_name.header_bytes);
        EXPECT_EQ(by_descriptor.length, by_name.length);
        EXPECT_TRUE(std::equal(by_name.header, by_name.header + 54, by_descriptor.header));
    }
    BmpFileFacts missing;
    EXPECT_EQ(read_file_facts(path("missing.bmp").c_str(), &missing), -1);
    EXPECT_EQ(missing.open_error, ENOENT);
#ifndef _WIN32
    // A FIFO is not opened: its facts say it cannot be read at a position.
    ASSERT_EQ(mkfifo(path("fifo.bmp").c_str(), 0600), 0);
    BmpFileFacts fifo;
    EXPECT_EQ(read_file_facts(path("fifo.bmp").c_str(), &fifo), -1);
    EXPECT_EQ(fifo.kind, kBmpFifo);
    EXPECT_EQ(fifo.seek_error, ESPIPE);
    EXPECT_EQ(fifo.header_bytes, 0);
#endif
}

TEST(SizeRules, GiveTheLayoutOrTheKindOfRefusal) {
    const struct {
        const char* what;
        std::int32_t size, width, height;
        SizeRuleResult result;
        BmpLayout layout;
    } cases[] = {
        {"24-bit 5x3, one filler byte", 102, 5, 3, kLayoutFound, {3, 54, 1}},
        {"24-bit 16x32 in the paletted window", 1590, 16, 32, kLayoutFound, {1, 1078, 0}},
        {"8-bit 5x3", 1102, 5, 3, kLayoutFound, {1, 1078, 3}},
        {"16x33 inconsistent with the paletted window", 1638, 16, 33, kLayoutInconsistent,
         {1, 1078, 0}},
        {"4x2 of size 79, inconsistent with the 24-bit window", 79, 4, 2, kLayoutInconsistent,
         {3, 54, 0}},
        {"in neither window", 500, 10, 10, kNoLayoutWindow, {0, 0, 0}},
        {"negative declared size", -2147483647 - 1, 4, 2, kNoLayoutWindow, {0, 0, 0}},
        {"height 0 at size 54", 54, 4, 0, kHeightZero, {0, 0, 0}},
        {"height 0 at size 1078", 1078, 0, 0, kHeightZero, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout layout{9, 9, 9};
        EXPECT_EQ(infer_layout(c.size, c.width, c.height, &layout), c.result);
        EXPECT_EQ(layout.bytes_per_pixel, c.layout.bytes_per_pixel);
        EXPECT_EQ(layout.lead, c.layout.lead);
        EXPECT_EQ(layout.row_padding, c.layout.row_padding);
    }
}

// The whole header as the file states it, for the two kinds of information header.
TEST(HeaderFields, AreDecodedFromClassicAndOldestHeaders) {
    Bytes classic = make_header(30054, 100, 0xFFFFFF9Cu, 24);  // top-down 100 x 100
    classic[20] = 0x01;                                         // width field 65636
    classic[30] = 1;                                            // compression
    classic[46] = 0x2C;                                         // 300 colours
    classic[47] = 0x01;
    Bytes oldest(54, 0);
    // 20 x 10 pixels stored top-down, 24 bits per pixel, 16-bit fields from byte 18.
    const unsigned char core[] = {'B', 'M', 0x72, 0x02, 0, 0,    0,    0, 0, 0,  26, 0, 0,
                                  0,   12,  0,    0,    0, 20,   0,    0xF6, 0xFF, 1, 0, 24, 0};
    std::copy(core, core + sizeof core, oldest.begin());
    const struct {
        const char* what;
        Bytes header;
        BmpHeaderFields expected;
    } cases[] = {
        {"40-byte header", classic, {{'B', 'M'}, 30054, 54, 40, 100, 65436, 65636, -100, 1, 24,
                                     1, 300}},
        {"12-byte header", oldest, {{'B', 'M'}, 626, 26, 12, 20, 1, 20, -10, 1, 24, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmpHeaderFields f;
        decode_bmp_header(c.header.data(), &f);
        const BmpHeaderFields& e = c.expected;
        EXPECT_EQ(f.signature[0], e.signature[0]);
        EXPECT_EQ(f.signature[1], e.signature[1]);
        EXPECT_EQ(f.declared_size, e.declared_size);
        EXPECT_EQ(f.pixel_offset, e.pixel_offset);
        EXPECT_EQ(f.info_size, e.info_size);
        EXPECT_EQ(f.width, e.width);
        EXPECT_EQ(f.height, e.height);
        EXPECT_EQ(f.picture_width, e.picture_width);
        EXPECT_EQ(f.picture_height, e.picture_height);
        EXPECT_EQ(f.planes, e.planes);
        EXPECT_EQ(f.bit_count, e.bit_count);
        EXPECT_EQ(f.compression, e.compression);
        EXPECT_EQ(f.colours_used, e.colours_used);
    }
}

struct SaveResult {
    int status;
    std::string out;
};

SaveResult save(const std::string& name, const Bytes& bytes) {
    SaveResult r{-1, ""};
    testing::internal::CaptureStdout();
    r.status = save_buffer(name.c_str(), bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

TEST_F(BmpFiles, SaveCreatesANewFileWithMode0600) {
#ifdef _WIN32
    // Windows keeps no owner, group and other bits, only a read-only flag, which stat reports as
    // the absence of all three write bits: the new file must be readable and writable.
    const unsigned expected_mode = 0666;
#else
    const unsigned expected_mode = 0600;
#endif
    const Bytes bytes = make_bmp24(3, 2, 3, pattern_byte);
    mode_t previous = umask(0);  // so that the mode seen is the one the saver asked for
    SaveResult r = save(path("new.bmp"), bytes);
    umask(previous);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    struct stat info {};
    ASSERT_EQ(stat(path("new.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, expected_mode);
    Bytes written;
    ASSERT_TRUE(read_file(path("new.bmp"), &written));
    EXPECT_EQ(first_difference(written, bytes), -1);
}

TEST_F(BmpFiles, SaveEmptiesAnExistingFileAndWritesExactlyTheCount) {
    ASSERT_TRUE(write_file(path("old.bmp"), Bytes(5000, 0x5A)));
    const Bytes bytes = make_bmp24(4, 1, 1, pattern_byte);  // 67 bytes
    SaveResult r = save(path("old.bmp"), bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    Bytes written;
    ASSERT_TRUE(read_file(path("old.bmp"), &written));
    EXPECT_EQ(written.size(), 67u);
    EXPECT_EQ(first_difference(written, bytes), -1);

    r = save(path("old.bmp"), Bytes{});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(read_file(path("old.bmp"), &written));
    EXPECT_TRUE(written.empty());
}

TEST_F(BmpFiles, SaveIntoAMissingFolderIsReportedWithoutAnEmptyLine) {
    SaveResult r = save(path("no-such-folder/out.bmp"), Bytes(10, 1));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, kOpenFailedSave);
    EXPECT_FALSE(std::filesystem::exists(path("no-such-folder")));
}

TEST(SaveBuffer, AFullDeviceIsReportedAsAFailedWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
    SaveResult r = save("/dev/full", Bytes(100, 7));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, kWriteFailed);
}

TEST_F(BmpFiles, AWriteCutShortIsReportedAndKeepsWhatWasWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit for a process to cut a write short";
#else
    // A file size limit of 50 bytes lets the first 50 through and refuses the rest.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    if (previous.rlim_cur != RLIM_INFINITY && previous.rlim_cur < 100) GTEST_SKIP();
    rlimit limited = previous;
    limited.rlim_cur = 50;
    const Bytes bytes = numbered_bytes(100);
    void (*previous_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    SaveResult r = save(path("cut.bmp"), bytes);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, kWriteFailed);
    Bytes written;
    ASSERT_TRUE(read_file(path("cut.bmp"), &written));
    EXPECT_EQ(first_difference(written, Bytes(bytes.begin(), bytes.begin() + 50)), -1);
#endif
}

// A pipe for the transfer loops to read from and write into, in binary mode on Windows.
int open_pipe(int fds[2]) {
#ifdef _WIN32
    return _pipe(fds, 4096, _O_BINARY);
#else
    return pipe(fds);
#endif
}

// Writes `bytes` into `fd` in pieces of `piece` bytes with a pause between them, so that the
// reader at the other end of the pipe sees one short read after another; then closes `fd`.
void feed_in_pieces(int fd, const Bytes& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        write_fully(fd, bytes.data() + at, static_cast<std::int64_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    close(fd);
}

TEST(Transfer, ReadFullyCollectsShortReadsUntilTheCountOrTheEnd) {
    const struct {
        std::size_t sent;
        std::size_t piece;
        std::size_t asked;
        std::int64_t got;
    } cases[] = {
        {1000, 7, 1000, 1000},  // many short reads make up the count
        {1000, 7, 600, 600},    // no more than asked for
        {300, 50, 1000, 300},   // the writer closes: fewer bytes at the end of the file
        {0, 1, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("sent " + std::to_string(c.sent) + ", asked " + std::to_string(c.asked));
        int fds[2];
        ASSERT_EQ(open_pipe(fds), 0);
        const Bytes sent = numbered_bytes(c.sent);
        std::thread writer(feed_in_pieces, fds[1], std::cref(sent), c.piece);
        Bytes got(c.asked, 0);
        std::int64_t n = read_fully(fds[0], got.data(), static_cast<std::int64_t>(c.asked));
        writer.join();
        close(fds[0]);
        EXPECT_EQ(n, c.got);
        got.resize(static_cast<std::size_t>(c.got));
        EXPECT_EQ(first_difference(got, Bytes(sent.begin(), sent.begin() + c.got)), -1);
    }
}

#ifdef _WIN32
const char kNoSignals[] = "Windows has no signals that interrupt a read or a write";
#else
// The signals the handler below has taken: it runs once the interrupted call has returned.
std::atomic<int> g_signals_taken{0};

void count_signal(int) { g_signals_taken.fetch_add(1); }

// Installs a handler for SIGUSR1 without SA_RESTART, so that a blocked read or write it
// interrupts returns early: -1 with EINTR before any byte has moved, else a short count.
struct sigaction interrupt_without_restart() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    return previous;
}

// How many times a test starts its transfer again when it could not see the thread wait where
// the signal must reach it; then it skips.
const int kSetupTries = 4;

const char kNotSeenWaiting[] = "/proc does not say where a thread of this process waits";

// Polls `condition` for up to 10 s: 1 once it holds, 0 when it never did, -1 as soon as it
// says it cannot tell.
template <typename Condition>
int wait_for_state(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int state = condition();
        if (state != 0) return state;
        if (std::chrono::steady_clock::now() > until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Sends SIGUSR1 to `thread` and waits until the handler has taken it; 1, or 0 when it did not
// within the bound of wait_for_state.
int interrupt(pthread_t thread) {
    const int before = g_signals_taken.load();
    if (pthread_kill(thread, SIGUSR1) != 0) return 0;
    return wait_for_state([before] { return g_signals_taken.load() > before ? 1 : 0; });
}
#endif

#ifndef _WIN32
// Runs `attempt` on a new pipe (it closes both ends) with the handler installed, until it tells
// (1) that each signal reached the calling thread where it was waited for, or that /proc cannot
// tell (-1); at most kSetupTries times, and not after a failure. Returns the last answer; 0
// when no attempt saw it.
template <typename Attempt>
int interrupted_in_some_attempt(Attempt attempt) {
    struct sigaction previous = interrupt_without_restart();
    int interrupted = 0;
    for (int i = 0; i < kSetupTries && interrupted == 0 && !::testing::Test::HasFailure(); ++i) {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "no pipe: " << std::strerror(errno);
            break;
        }
        interrupted = attempt(fds);
    }
    sigaction(SIGUSR1, &previous, nullptr);
    return interrupted;
}
#endif

TEST(Transfer, ReadFullyGoesOnAfterASignalInterruptsIt) {
#ifdef _WIN32
    GTEST_SKIP() << kNoSignals;
#else
    const Bytes sent = numbered_bytes(100);
    const pthread_t reader = pthread_self();
    const long reader_id = this_thread_id();
    const int interrupted = interrupted_in_some_attempt([&](const int fds[2]) {
        int seen = 0;
        Bytes got(100, 0);
        std::thread helper([&sent, &seen, reader, reader_id, fds] {
            // The reader waits on the empty pipe: the signal makes its read fail with EINTR.
            seen = wait_for_state([&] { return waits_on_pipe(getpid(), reader_id, fds[0]); });
            if (seen == 1) seen = interrupt(reader);
            feed_in_pieces(fds[1], sent, 30);
        });
        const std::int64_t n = read_fully(fds[0], got.data(), 100);
        helper.join();
        close(fds[0]);
        EXPECT_EQ(n, 100);
        EXPECT_EQ(first_difference(got, sent), -1);
        return seen;
    });
    if (interrupted == -1) GTEST_SKIP() << kNotSeenWaiting;
    if (interrupted == 0) {
        GTEST_SKIP() << "in " << kSetupTries << " tries the reader was not seen waiting on the "
                     << "pipe within 10 s (a loaded machine)";
    }
#endif
}

#ifndef _WIN32
// Fills the pipe behind `fd` to the brim without blocking; returns the bytes written.
Bytes fill_pipe(int fd) {
    Bytes filler;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const Bytes block(512, 0x42);
    ssize_t n;
    while ((n = write(fd, block.data(), block.size())) > 0) {
        filler.insert(filler.end(), block.begin(), block.begin() + n);
    }
    fcntl(fd, F_SETFL, flags);
    return filler;
}
#endif

TEST(Transfer, WriteFullyGoesOnAfterSignalsInterruptItOnAFullPipe) {
#ifdef _WIN32
    GTEST_SKIP() << kNoSignals;
#else
    const Bytes sent = numbered_bytes(1 << 20);  // far more than a pipe holds
    const pthread_t writer = pthread_self();
    const long writer_id = this_thread_id();
    const int interrupted = interrupted_in_some_attempt([&](const int fds[2]) {
        int seen = 0;
        Bytes expected = fill_pipe(fds[1]);
        const int full = static_cast<int>(expected.size());
        expected.insert(expected.end(), sent.begin(), sent.end());
        Bytes got;
        std::thread helper([&got, &seen, writer, writer_id, fds, full] {
            const int fd = fds[0];
            const auto writer_waits = [&] { return waits_on_pipe(getpid(), writer_id, fds[1]); };
            unsigned char chunk[8192];
            // Nothing has moved yet: EINTR; then the writer tries again and waits again.
            seen = wait_for_state(writer_waits);
            if (seen == 1) seen = interrupt(writer);
            if (seen == 1) seen = wait_for_state(writer_waits);
            ssize_t n = read(fd, chunk, sizeof chunk);  // room for a few bytes more
            if (n > 0) got.insert(got.end(), chunk, chunk + n);
            // The writer has filled that room and waits for more in the same call: the signal
            // cuts it short.
            if (seen == 1) {
                seen = wait_for_state([&] {
                    int held = 0;
                    return ioctl(fd, FIONREAD, &held) == 0 && held >= full ? 1 : 0;
                });
            }
            if (seen == 1) seen = wait_for_state(writer_waits);
            if (seen == 1) seen = interrupt(writer);
            while ((n = read(fd, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
        });
        const std::int64_t n = write_fully(fds[1], sent.data(),
                                           static_cast<std::int64_t>(sent.size()));
        close(fds[1]);
        helper.join();
        close(fds[0]);
        EXPECT_EQ(n, static_cast<std::int64_t>(sent.size()));
        EXPECT_EQ(first_difference(got, expected), -1);
        return seen;
    });
    if (interrupted == -1) GTEST_SKIP() << kNotSeenWaiting;
    if (interrupted == 0) {
        GTEST_SKIP() << "in " << kSetupTries << " tries the writer was not seen waiting on the "
                     << "full pipe within 10 s (a loaded machine)";
    }
#endif
}

TEST(Transfer, ABadDescriptorGivesMinusOne) {
    unsigned char buffer[8] = {};
    EXPECT_EQ(read_fully(-1, buffer, 8), -1);
    EXPECT_EQ(write_fully(-1, buffer, 8), -1);
}

}  // namespace
