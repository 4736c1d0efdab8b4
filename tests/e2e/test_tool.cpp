// The built tavlok run as a user runs it: in a fresh folder, with its exact screen, exit status
// and files checked. Every run must exit with status 0 and write nothing to standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_fixture.h"
#include "console_text.h"
#include "expected_screens.h"
#include "folder_test.h"
#include "launch.h"

namespace {

namespace fs = std::filesystem;

// The blend worked out exactly: floor(a + (255 - a) * b^2 / 255^2). The tool's bytes differ from
// it by one for a few pairs only, all with a = 255 or b one of 51, 85 and 204; the images below
// contain none of those, so this is the whole rule for them.
constexpr unsigned char exact_blend(unsigned a, unsigned b) {
    return static_cast<unsigned char>((a * 65025u + (255u - a) * b * b) / 65025u);
}
static_assert(exact_blend(100, 128) == 139 && exact_blend(50, 200) == 176, "worked examples");
static_assert(exact_blend(170, 170) == 207 && exact_blend(255, 255) == 255, "worked examples");

// Main-image bytes: spread over 0..254, never 255.
unsigned char main_byte(int x, int y, int k) {
    return static_cast<unsigned char>((x * 53 + y * 97 + k * 31 + 7) % 255);
}

// Secondary-image bytes from black to white, black and white included, never 51, 85 or 204.
unsigned char second_byte(int x, int y, int k) {
    const unsigned char levels[] = {0, 255, 15, 16, 64, 100, 128, 170, 200, 230, 250, 1, 40};
    return levels[(3 * x + k + 5 * y) % 13];
}

// Bytes for the same-file run: 0, 170 and 255 among them.
unsigned char self_byte(int x, int y, int k) {
    const unsigned char levels[] = {170, 255, 0, 1, 128, 254, 200, 33, 99};
    return levels[(3 * x + k + 4 * y) % 9];
}

// Where byte k of pixel x of stored row y lies in a 24-bit file of that width and filler.
std::size_t pixel_at(int width, int padding, int x, int y, int k) {
    return static_cast<std::size_t>(54 + y * (3 * width + padding) + 3 * x + k);
}

// An 8-bit paletted file: header, 256 colour-table entries, rows of `width` bytes and filler.
Bytes make_bmp8(int width, int height, int padding) {
    std::size_t size = 1078 + static_cast<std::size_t>(height * (width + padding));
    Bytes b = make_header(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), 8);
    for (std::size_t i = b.size(); i < size; ++i) b.push_back(static_cast<unsigned char>(i * 13));
    return b;
}

// The main image 5 x 3 with one filler byte per row, the secondary 4 x 4 with none: the overlap
// is 3 rows of 4 pixels, and each image must be addressed with its own width and filler.
const int kMainWidth = 5, kMainHeight = 3, kMainPadding = 1;
const int kSecondWidth = 4, kSecondHeight = 4, kSecondPadding = 0;

Bytes main_image() { return make_bmp24(kMainWidth, kMainHeight, kMainPadding, main_byte); }
Bytes second_image() { return make_bmp24(kSecondWidth, kSecondHeight, kSecondPadding, second_byte); }

Bytes expected_overlay() {
    const Bytes main_bytes = main_image();
    const Bytes second_bytes = second_image();
    Bytes out = main_bytes;
    for (int y = 0; y < kMainHeight; ++y) {
        for (int x = 0; x < kSecondWidth; ++x) {
            for (int k = 0; k < 3; ++k) {
                std::size_t m = pixel_at(kMainWidth, kMainPadding, x, y, k);
                std::size_t s = pixel_at(kSecondWidth, kSecondPadding, x, y, k);
                out[m] = exact_blend(main_bytes[m], second_bytes[s]);
            }
        }
    }
    return out;
}

// Test names for the tables below: each case carries its own.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.name;
}

class Tool : public FolderTest {
protected:
    Tool() : FolderTest("tavlok-e2e-") {}

    // Runs the tool in the folder; its standard output is returned. Checks what every run shares:
    // exit status 0 and nothing on standard error.
    std::string run(const std::vector<std::string>& args) const {
        ToolRun result{-1, "", ""};
        EXPECT_EQ(run_built("tavlok", args, folder_, &result), 0) << "could not run the tool";
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        return result.out;
    }
};

TEST_F(Tool, NoWordsShowsTheHelpScreenAndTouchesNothing) {
    put("in1.bmp", main_image());
    put("in2.bmp", second_image());
    EXPECT_EQ(run({}), console_bytes(kHelpScreen));
    EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
}

// ---------------------------------------------------------------------------------------------
// Refused runs: the parser's message (if any), the banner and the refusal line, and no file
// written even though the default inputs exist.

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // what comes before the banner
};
// Failure reports name the case instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusalCase> refusal_cases() {
    const std::string long_name = std::string(124, 'n') + ".bmp";  // 128 bytes
    return {
        {"PlainWordFirst", {"a.bmp"}, "\nChyba: argument >a.bmp< nema navesti\n\n"},
        {"EmptyWordFirst", {""}, "\nChyba: argument >< nema navesti\n\n"},
        {"StrayWordAfterAPair", {"-foc", "a.bmp", "b.bmp"}, "\nChyba: argument >b.bmp< nema navesti\n\n"},
        {"UpperCaseLabel", {"-FOC", "x.bmp"}, "\nChyba: nezname navesti >-FOC<\n\n"},
        {"DashAlone", {"-"}, "\nChyba: nezname navesti >-<\n\n"},
        {"LabelLast", {"-typl", "0", "-foc"}, "\nChyba: navesti >-foc< nema argument\n\n"},
        {"LabelFollowedByLabel", {"-foc", "-typl", "0"}, "\nChyba: navesti >-foc< nema argument\n\n"},
        {"TypeZeroZero", {"-typl", "00"}, "Chyba: nespravny typ argumentu >00<, ocekavan typ long\n"},
        {"TypeText", {"-typl", "abc"}, "Chyba: nespravny typ argumentu >abc<, ocekavan typ long\n"},
        {"TypeEmpty", {"-typl", ""}, "Chyba: nespravny typ argumentu ><, ocekavan typ long\n"},
        {"TypeOne", {"-typl", "1"}, ""},
        {"TypeMinusFive", {"-typl", "-5"}, ""},
        {"TypeBeyond32Bits", {"-typl", "99999999999"}, ""},
        {"OutputIsDefaultMainInUpperCase", {"-foc", "IN1.BMP"}, ""},
        {"MainInputIsDefaultOutputInUpperCase", {"-fi1c", "OUT.BMP"}, ""},
        {"SecondInputIsOutputByCase", {"-fi2c", "x.bmp", "-foc", "X.bmp"}, ""},
        {"NameOf128Bytes", {"-foc", long_name}, ""},
    };
}

class RefusedRun : public Tool, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRun, PrintsMessageBannerAndRefusalAndWritesNothing) {
    put("in1.bmp", main_image());
    put("in2.bmp", second_image());
    EXPECT_EQ(run(GetParam().args), console_bytes(GetParam().message + kBanner + kRefusal));
    EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Tool, RefusedRun, ::testing::ValuesIn(refusal_cases()),
                         case_name<RefusalCase>);

// ---------------------------------------------------------------------------------------------
// Accepted runs on generated images: the screen, the output file byte for byte, inputs intact.

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    std::string main_name, second_name, output_name;
    bool output_exists;  // an older, longer file of that name is there before the run
};
// Failure reports name the case instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::vector<RunCase> run_cases() {
    const std::string name_127 = std::string(123, 'r') + ".bmp";
    return {
        {"AllLabels",
         {"-fi1c", "photo.bmp", "-fi2c", "logo.bmp", "-foc", "result.bmp", "-typl", "0"},
         "photo.bmp", "logo.bmp", "result.bmp", true},
        {"DefaultNames", {"-typl", "0"}, "in1.bmp", "in2.bmp", "out.bmp", false},
        {"LastTypeCounts",
         {"-typl", "5", "-foc", "r.bmp", "-fi2c", "s.bmp", "-fi1c", "m.bmp", "-typl", "0"},
         "m.bmp", "s.bmp", "r.bmp", false},
        {"OutputNameOf127Bytes", {"-foc", name_127}, "in1.bmp", "in2.bmp", name_127, false},
        {"OutputNameDashDigit", {"-foc", "-7.bmp"}, "in1.bmp", "in2.bmp", "-7.bmp", true},
    };
}

class AcceptedRun : public Tool, public ::testing::WithParamInterface<RunCase> {};

TEST_P(AcceptedRun, WritesTheMainImageWithTheSecondBlendedIn) {
    const RunCase& c = GetParam();
    put(c.main_name, main_image());
    put(c.second_name, second_image());
    if (c.output_exists) put(c.output_name, Bytes(300, 0x5A));

    EXPECT_EQ(run(c.args),
              console_bytes(accepted_screen(c.main_name, c.second_name, c.output_name)));

    const Bytes written = get(c.output_name);
    EXPECT_EQ(first_difference(written, expected_overlay()), -1)
        << "output length " << written.size();
    EXPECT_EQ(first_difference(get(c.main_name), main_image()), -1) << "main input changed";
    EXPECT_EQ(first_difference(get(c.second_name), second_image()), -1) << "secondary input changed";
    if (!c.output_exists) {
#ifdef _WIN32
        // Windows has only a read-only flag, which std::filesystem shows as the absence of every
        // write bit: a new output must be readable and writable.
        const fs::perms expected = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write |
                                   fs::perms::others_read | fs::perms::others_write;
#else
        const fs::perms expected = fs::perms::owner_read | fs::perms::owner_write;
#endif
        std::error_code ec;
        fs::perms perms = fs::status(path(c.output_name), ec).permissions();
        EXPECT_EQ(perms & fs::perms::all, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, AcceptedRun, ::testing::ValuesIn(run_cases()),
                         case_name<RunCase>);

// One file as both images: two separate buffers, so every pixel byte a becomes the blend of a
// with itself, while the header and the filler bytes stay as they were.
TEST_F(Tool, SameFileAsBothImagesBlendsEachByteWithItself) {
    const int width = 3, height = 2, padding = 3;
    const Bytes input = make_bmp24(width, height, padding, self_byte);
    put("a.bmp", input);
    EXPECT_EQ(run({"-fi1c", "a.bmp", "-fi2c", "a.bmp", "-foc", "b.bmp"}),
              console_bytes(accepted_screen("a.bmp", "a.bmp", "b.bmp")));
    Bytes expected = input;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
                std::size_t i = pixel_at(width, padding, x, y, k);
                expected[i] = exact_blend(input[i], input[i]);
            }
        }
    }
    EXPECT_EQ(first_difference(get("b.bmp"), expected), -1);
    EXPECT_EQ(first_difference(get("a.bmp"), input), -1);
}

// An 8-bit paletted image is loaded but not overlaid: one "neni implementovano" line per row of
// the overlap for each such image, and the main image is written out unchanged.
TEST_F(Tool, PalettedImagesAreReportedPerRowAndLeftUnchanged) {
    const struct {
        const char* what;
        Bytes main_bytes;
        Bytes second_bytes;
        int lines;
    } cases[] = {
        {"8-bit main 2x3, 24-bit secondary 4x4", make_bmp8(2, 3, 2), second_image(), 3},
        {"24-bit main 5x3, 8-bit secondary 4x4", main_image(), make_bmp8(4, 4, 0), 3},
        {"both 8-bit, 3 rows of overlap", make_bmp8(2, 3, 2), make_bmp8(4, 4, 0), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("in1.bmp", c.main_bytes);
        put("in2.bmp", c.second_bytes);
        std::string lines;
        for (int i = 0; i < c.lines; ++i) lines += "Chyba: neni implementovano\n";
        EXPECT_EQ(run({"-typl", "0"}),
                  console_bytes(accepted_screen("in1.bmp", "in2.bmp", "out.bmp") + lines));
        EXPECT_EQ(first_difference(get("out.bmp"), c.main_bytes), -1);
    }
}

// ---------------------------------------------------------------------------------------------
// A failed load stops the job before the output is opened: an existing output file keeps its
// bytes and its modification time.

struct LoadFailureCase {
    const char* name;
    bool main_exists;
    Bytes main_bytes;
    bool second_exists;
    Bytes second_bytes;
    std::string messages;  // what the loader prints after the parameter table
};
// Failure reports name the case instead of dumping its bytes.
void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<LoadFailureCase> load_failure_cases() {
    const std::string unknown = "Chyba: neznamy/spatny format\nChyba: nerozeznan format\n";
    return {
        {"MainMissing", false, {}, true, second_image(), "Chyba: soubor nelze otevrit\n\n"},
        {"SecondMissing", true, main_image(), false, {}, "Chyba: soubor nelze otevrit\n\n"},
        {"MainSizeFitsNoLayout", true, make_file(1000, 5, 3, 1000), true, second_image(), unknown},
        {"MainHeightZero", true, make_file(54, 5, 0, 54), true, second_image(), unknown},
        {"MainShorterThanHeader", true, Bytes(20, 'B'), true, second_image(),
         "Chyba: nelze nacist hlavicku\nChyba: nerozeznan format\n"},
        // 16 x 33 pixels, 24-bit without filler: its size lies in the paletted window and does
        // not fit it, so it is refused without being tried as 24-bit.
        {"MainSizeInPalettedWindowButInconsistent", true, make_file(1638, 16, 33, 1638), true,
         second_image(), "Chyba: nerozeznan format\n"},
        {"SecondOneByteLongerThanDeclared", true, main_image(), true, make_file(102, 4, 4, 103),
         "Chyba: deklarovana velikost neodpovida skutecne\n"},
    };
}

class FailedLoad : public Tool, public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(FailedLoad, PrintsTheLoaderMessagesAndLeavesTheOutputAlone) {
    const LoadFailureCase& c = GetParam();
    if (c.main_exists) put("in1.bmp", c.main_bytes);
    if (c.second_exists) put("in2.bmp", c.second_bytes);
    const Bytes old_output(77, 0x42);
    put("out.bmp", old_output);
    std::error_code ec;
    // Set back an hour, then read back as the file system stores it.
    const fs::file_time_type now = fs::last_write_time(path("out.bmp"), ec);
    fs::last_write_time(path("out.bmp"), now - std::chrono::hours(1), ec);
    const fs::file_time_type old_time = fs::last_write_time(path("out.bmp"), ec);
    ASSERT_FALSE(ec);

    EXPECT_EQ(run({"-typl", "0"}),
              console_bytes(accepted_screen("in1.bmp", "in2.bmp", "out.bmp") + c.messages));

    EXPECT_EQ(first_difference(get("out.bmp"), old_output), -1);
    EXPECT_TRUE(fs::last_write_time(path("out.bmp"), ec) == old_time) << "output was reopened";
}

INSTANTIATE_TEST_SUITE_P(Tool, FailedLoad, ::testing::ValuesIn(load_failure_cases()),
                         case_name<LoadFailureCase>);

// ---------------------------------------------------------------------------------------------
// Save failures come after both loads and the overlay, and are reported by the saver alone.

TEST_F(Tool, OutputIntoAMissingFolderCannotBeOpened) {
    put("in1.bmp", main_image());
    put("in2.bmp", second_image());
    EXPECT_EQ(run({"-foc", "missing/out.bmp"}),
              console_bytes(accepted_screen("in1.bmp", "in2.bmp", "missing/out.bmp") +
                            "Chyba: soubor nelze otevrit\n"));
    EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
}

// Every word reaches the tool as it was given: no wildcard is expanded (in1.bmp and in2.bmp
// would match the first two), spaces, quotes and backslashes stay, and a word beginning with "@"
// is a name, not a file of further words. None of these names exists, so the load fails.
TEST_F(Tool, WordsReachTheToolUnexpandedAndWhole) {
    put("in1.bmp", main_image());
    put("in2.bmp", second_image());
    const struct {
        const char* what;
        std::string word;
    } cases[] = {
        {"asterisk", "*.bmp"},
        {"question mark", "in?.bmp"},
        {"space", "in 1.bmp"},
        {"quote", "in\"1.bmp"},
        {"backslashes before a quote", "in\\\\\"1.bmp"},
        {"trailing backslash", "in1.bmp\\"},
        {"at sign", "@in1.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run({"-fi1c", c.word}),
                  console_bytes(accepted_screen(c.word, "in2.bmp", "out.bmp") +
                                "Chyba: soubor nelze otevrit\n\n"));
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
}

TEST_F(Tool, OutputToAFullDeviceIsAFailedWrite) {
    const std::string full_device = "/dev/full";
    std::error_code ec;
    if (!fs::exists(full_device, ec)) GTEST_SKIP() << "this system has no " << full_device;
    put("in1.bmp", main_image());
    put("in2.bmp", second_image());
    EXPECT_EQ(run({"-foc", full_device}),
              console_bytes(accepted_screen("in1.bmp", "in2.bmp", full_device) +
                            "Chyba: nelze zapsat data\n"));
}

}  // namespace
