// The causes in a few words and the judgement of the contents alone, on crafted files: each file
// named for what it is (a JPEG with no BMP-header sizes), its group, whether a conversion mends it,
// decided by the fix's kind whatever the words of its text or the file's name.
#include <gtest/gtest.h>

#include <string>

#include "bmp_fixture.h"
#include "check/check.h"
#include "folder_test.h"

namespace {

// Writes v at offset at in little-endian order, as BMP headers store numbers: 124 becomes 7C 00 00
// 00. All four bytes must already exist in b, since it overwrites and never grows the buffer.
void put_u32(Bytes* b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Takes b by value, so one photo can serve several cases without their changes adding up.
Bytes with_field(Bytes b, std::size_t at, std::uint32_t v) {
    put_u32(&b, at, v);
    return b;
}

// After the ten signature bytes all is zero, so the places where a BMP header keeps width and
// height read as 0.
Bytes jpeg_start() {
    Bytes b(600, 0);
    const unsigned char start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    for (std::size_t i = 0; i < sizeof start; ++i) b[i] = start[i];
    return b;
}

}  // namespace

class Causes : public FolderTest {
protected:
    Causes() : FolderTest("tavlok-causes-") {}
};

TEST_F(Causes, NameEachFileForWhatItIs) {
    const Bytes photo = make_bmp24(4, 3, 0, pattern_byte);
    Bytes cut = photo;
    cut.resize(60);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
        const char* of_many;
        bool by_conversion;
        CheckFixKind fix;
    };
    const Case cases[] = {
        {"a.jpg", jpeg_start(), "a JPEG picture, not a BMP file", "are JPEG pictures", true,
         kFixConvert},
        {"empty.bmp", Bytes{}, "an empty file", "are empty", false, kFixNoPictureLeft},
        {"text.bmp", Bytes(80, 'x'), "not a picture file (it begins with the byte 0x78)",
         "are not picture files", false, kFixUnknownFormat},
        {"v5.bmp", with_field(photo, 14, 124), "a version-5 header", "have a version-5 header",
         true, kFixConvert},
        {"32.bmp", with_field(make_file(54 + 4 * 3 * 4, 4, 3, 54 + 4 * 3 * 4), 28, 32),
         "32 bits per pixel", "have 32 bits per pixel", true, kFixConvert},
        {"rle.bmp", with_field(photo, 30, 1), "run-length encoding (RLE8)",
         "have run-length encoding (RLE8)", true, kFixConvert},
        {"cut.bmp", cut, "cut short: 30 bytes of its picture missing", "are cut short", false,
         kFixCutShort},
        // The widest picture tavlok takes, one row of 65535 pixels: converted as it is.
        {"wide.bmp", with_field(make_file(54 + 196608, 65535, 1, 54 + 196608), 14, 124),
         "a version-5 header", "have a version-5 header", true, kFixConvert},
        {"small.bmp", make_bmp24(16, 32, 0, pattern_byte),
         "a 24-bit picture of 16 x 32 pixels, a size tavlok takes for 8-bit",
         "have a size that tavlok takes for 8-bit", true, kFixBlackColumns},
        {"zero.bmp", with_field(photo, 18, 0), "width 0",
         "are refused by tavlok's size rules", false, kFixNoPixels},
        // The words of the fix's command, the file's name among them, decide nothing.
        {"no black columns.bmp", with_field(photo, 2, 80),
         "a declared size of 80 where the file has 90 bytes",
         "have a declared size other than their length", true, kFixConvert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.bytes);
        BmpFileFacts facts;
        read_file_facts(path(c.name).c_str(), &facts);
        CheckReport report;
        ASSERT_NE(judge_contents_facts(c.name, facts, kRoleMain, &report), kOverlaid);
        CheckCause cause;
        describe_cause(facts, report, &cause);
        EXPECT_EQ(cause.reason, c.reason);
        EXPECT_EQ(cause.of_many, c.of_many);
        EXPECT_EQ(cause.by_conversion, c.by_conversion);
        EXPECT_EQ(cause.reason.find(" x 0"), std::string::npos);
        EXPECT_EQ(report.remedy.kind, c.fix) << report.fix;
        // --convert takes the file exactly when the printed fix is convert's command.
        EXPECT_EQ(fix_converts(report.remedy),
                  report.fix.rfind("convert ", 0) == 0 ||
                      report.fix.find(": convert ") != std::string::npos)
            << report.fix;
    }
}

// Names that tavlok's command line refuses (over 127 bytes, beginning with "-") are judged by
// their contents alone.
TEST_F(Causes, ContentsAloneIgnoreTheCommandLinesRules) {
    const Bytes photo = make_bmp24(4, 3, 0, pattern_byte);
    for (const std::string& name : {std::string("-dash.bmp"), std::string(200, 'n') + ".bmp"}) {
        SCOPED_TRACE(name);
        put(name, photo);
        BmpFileFacts facts;
        read_file_facts(path(name).c_str(), &facts);
        CheckReport report;
        // Both calls get the same facts, so only the name can turn overlaid into refused.
        EXPECT_EQ(judge_contents_facts(name.c_str(), facts, kRoleMain, &report), kOverlaid);
        EXPECT_EQ(judge_facts(name.c_str(), facts, kRoleMain, &report), kRefused);
    }
}
