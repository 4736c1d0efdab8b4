// The command line as the user sees it: whole argument lines run through tavlok_main, compared
// byte for byte with what must reach standard output; then the parser's small pieces on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "expected_screens.h"
#include "temp_folder.h"

namespace {

const std::string kMainInputMissing = "Chyba: soubor nelze otevrit\n\n";

std::string no_label(const std::string& word) {
    return "\nChyba: argument >" + word + "< nema navesti\n\n";
}
std::string unknown_label(const std::string& word) {
    return "\nChyba: nezname navesti >" + word + "<\n\n";
}
std::string no_argument(const std::string& label) {
    return "\nChyba: navesti >" + label + "< nema argument\n\n";
}
std::string not_long(const std::string& text) {
    return "Chyba: nespravny typ argumentu >" + text + "<, ocekavan typ long\n";
}

// What a refused run prints: the parser's message, if any, the banner and the refusal line.
std::string refused(const std::string& parser_message) {
    return parser_message + kBanner + kRefusal;
}

// What an accepted run prints in a folder without input files.
std::string accepted(const std::string& main_input, const std::string& second_input,
                     const std::string& output) {
    return kBanner + parameter_table(main_input, second_input, output) + kMainInputMissing;
}

struct RunResult {
    int status;
    std::string out;
    std::vector<std::string> files_left;  // what the run left in its (initially empty) folder
};

// Runs tavlok_main on `words` (the program's name is added in front) inside a fresh empty
// folder, so that an accepted run finds no input and nothing can be overwritten.
RunResult run_tool(const std::vector<std::string>& words) {
    RunResult result{-1, "", {}};
    std::vector<std::string> storage;
    storage.push_back("tavlok");
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::string folder;
    if (make_temp_folder("tavlok-opt-", &folder) != 0) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return result;
    }
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    testing::internal::CaptureStdout();
    result.status = tavlok_main(static_cast<int>(storage.size()), argv.data());
    result.out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(previous);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        result.files_left.push_back(entry.path().filename().string());
    }
    std::filesystem::remove_all(folder);
    return result;
}

TEST(HelpScreen, NoWordsPrintsTheHelpScreenExactly) {
    RunResult r = run_tool({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHelpScreen);
    EXPECT_TRUE(r.files_left.empty());
}

TEST(HelpScreen, TableColumnsStartAtPositions0And8And45) {
    RunResult r = run_tool({});
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(r.out.substr(start, end - start));
    }
    lines.push_back(r.out.substr(start));
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[18], "Vstupni i vystupni soubory jsou typu 24-bit BMP.");
    // Line 8 is the column header, 10 to 13 the four rows (counted from 1).
    for (int n : {8, 10, 11, 12, 13}) {
        SCOPED_TRACE("line " + std::to_string(n));
        const std::string& line = lines[static_cast<std::size_t>(n - 1)];
        ASSERT_GT(line.size(), 45u);
        EXPECT_NE(line[0], ' ');
        EXPECT_EQ(line[7], ' ');
        EXPECT_NE(line[8], ' ');
        EXPECT_EQ(line[44], ' ');
        EXPECT_NE(line[45], ' ');
    }
    EXPECT_EQ(lines[13].find_first_not_of(' '), 8u);  // "(0-transparentni)" under the meanings
    EXPECT_EQ(lines[8], std::string(72, '-'));
}

struct LineCase {
    const char* what;
    std::vector<std::string> words;
    std::string expected;
};

std::string name_of_length(std::size_t length) {
    std::string name(length - 4, 'n');
    return name + ".bmp";
}

std::vector<LineCase> refused_lines() {
    const std::string long128 = name_of_length(128);
    return {
        // -typl values that read as a number other than 0: no message of the parser.
        {"type 1", {"-typl", "1"}, refused("")},
        {"type -5 is an argument", {"-typl", "-5"}, refused("")},
        {"type 7abc", {"-typl", "7abc"}, refused("")},
        {"type too large", {"-typl", "99999999999"}, refused("")},
        {"type 2^31", {"-typl", "2147483648"}, refused("")},
        {"type 2^32 does not wrap to 0", {"-typl", "4294967296"}, refused("")},
        {"type below the range", {"-typl", "-2147483649"}, refused("")},
        {"last -typl counts", {"-typl", "0", "-typl", "5"}, refused("")},
        // -typl values that read as 0 without being the text "0".
        {"type 00", {"-typl", "00"}, refused(not_long("00"))},
        {"type +0", {"-typl", "+0"}, refused(not_long("+0"))},
        {"type -0", {"-typl", "-0"}, refused(not_long("-0"))},
        {"type space 0", {"-typl", " 0"}, refused(not_long(" 0"))},
        {"type 0 space", {"-typl", "0 "}, refused(not_long("0 "))},
        {"type 0x1", {"-typl", "0x1"}, refused(not_long("0x1"))},
        {"type abc", {"-typl", "abc"}, refused(not_long("abc"))},
        {"type empty", {"-typl", ""}, refused(not_long(""))},
        {"type message stops parsing", {"-typl", "00", "-FOC", "x"}, refused(not_long("00"))},
        // A label without its argument; later words are not examined.
        {"-foc last", {"-foc"}, refused(no_argument("-foc"))},
        {"-foc then -typl", {"-foc", "-typl", "0"}, refused(no_argument("-foc"))},
        {"-foc then -", {"-foc", "-", "x.bmp"}, refused(no_argument("-foc"))},
        {"-typl last", {"-fi1c", "a.bmp", "-typl"}, refused(no_argument("-typl"))},
        {"-fi2c then unknown label", {"-fi2c", "--x"}, refused(no_argument("-fi2c"))},
        // A word where a label belongs.
        {"plain first word", {"a.bmp"}, refused(no_label("a.bmp"))},
        {"empty first word", {""}, refused(no_label(""))},
        {"digit after dash", {"-5"}, refused(no_label("-5"))},
        {"only first stray word named", {"a.bmp", "b.bmp"}, refused(no_label("a.bmp"))},
        {"stray word after good pair", {"-foc", "a.bmp", "b.bmp"}, refused(no_label("b.bmp"))},
        {"stray word after type", {"-typl", "0", "junk"}, refused(no_label("junk"))},
        // Labels that are none of the four; the word after one is not looked at.
        {"upper case -FOC", {"-FOC", "x.bmp"}, refused(unknown_label("-FOC"))},
        {"shortened -fo", {"-fo", "x.bmp"}, refused(unknown_label("-fo"))},
        {"doubled --foc", {"--foc", "x.bmp"}, refused(unknown_label("--foc"))},
        {"longer -fi1cx", {"-fi1cx", "x.bmp"}, refused(unknown_label("-fi1cx"))},
        {"dash alone first", {"-", "x.bmp"}, refused(unknown_label("-"))},
        {"unknown after good pair", {"-foc", "o.bmp", "-x", "-y"}, refused(unknown_label("-x"))},
        // Names that parse but collide with the output name (A-Z folded).
        {"output is default main input", {"-foc", "in1.bmp"}, refused("")},
        {"output is default second input", {"-foc", "IN2.bmp"}, refused("")},
        {"main input is default output", {"-fi1c", "OUT.BMP"}, refused("")},
        {"second input is output", {"-fi2c", "x.BMP", "-foc", "X.bmp"}, refused("")},
        // Names too long for their 127-byte field: a parse failure with no message.
        {"128-byte main input", {"-fi1c", long128}, refused("")},
        {"128-byte second input", {"-fi2c", long128}, refused("")},
        {"128-byte output", {"-foc", long128}, refused("")},
        {"128-byte name then stray word", {"-foc", long128, "junk"}, refused("")},
    };
}

std::vector<LineCase> accepted_lines() {
    const std::string long127 = name_of_length(127);
    return {
        {"type 0 alone", {"-typl", "0"}, accepted("in1.bmp", "in2.bmp", "out.bmp")},
        {"all four labels", {"-fi1c", "a.bmp", "-fi2c", "b.bmp", "-foc", "c.bmp", "-typl", "0"},
         accepted("a.bmp", "b.bmp", "c.bmp")},
        {"any order", {"-typl", "0", "-foc", "c.bmp", "-fi2c", "b.bmp"},
         accepted("in1.bmp", "b.bmp", "c.bmp")},
        {"last -typl counts", {"-typl", "5", "-typl", "0"}, accepted("in1.bmp", "in2.bmp", "out.bmp")},
        {"last -foc counts", {"-foc", "x.bmp", "-foc", "y.bmp"}, accepted("in1.bmp", "in2.bmp", "y.bmp")},
        {"output -7.bmp", {"-foc", "-7.bmp"}, accepted("in1.bmp", "in2.bmp", "-7.bmp")},
        {"same main and second input", {"-fi1c", "a.bmp", "-fi2c", "a.bmp"},
         accepted("a.bmp", "a.bmp", "out.bmp")},
        {"name with spaces kept whole", {"-fi1c", "my photo.bmp"},
         accepted("my photo.bmp", "in2.bmp", "out.bmp")},
        {"empty output name", {"-foc", ""}, accepted("in1.bmp", "in2.bmp", "")},
        // Only A-Z fold: 0xC9 and 0xE9 are one letter in two cases in Latin-1, yet differ here.
        {"byte >= 128 not folded", {"-fi1c", "\xC9.bmp", "-foc", "\xE9.bmp"},
         accepted("\xC9.bmp", "in2.bmp", "\xE9.bmp")},
        {"no path resolution", {"-foc", "./in1.bmp"}, accepted("in1.bmp", "in2.bmp", "./in1.bmp")},
        {"127-byte names", {"-fi1c", long127, "-fi2c", long127, "-foc", "o.bmp"},
         accepted(long127, long127, "o.bmp")},
        {"127-byte output", {"-foc", long127}, accepted("in1.bmp", "in2.bmp", long127)},
    };
}

void check_lines(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_tool(c.words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_TRUE(r.files_left.empty()) << "the run wrote " << r.files_left.front();
    }
}

TEST(CommandLine, RefusedLinesPrintMessageBannerAndRefusal) { check_lines(refused_lines()); }

TEST(CommandLine, AcceptedLinesPrintBannerTableAndRunTheJob) { check_lines(accepted_lines()); }

struct LongCase {
    const char* text;
    std::int32_t value;
    int status;
};

TEST(ParseLongValue, StoresTheNumberAndAcceptsZeroOnlyAsTheTextZero) {
    const LongCase cases[] = {
        {"0", 0, 0},
        {"5", 5, 0},
        {"+5", 5, 0},
        {"-5", -5, 0},
        {"7abc", 7, 0},
        {"12 34", 12, 0},
        {"000000000000000000000042", 42, 0},
        {"2147483647", 2147483647, 0},
        {"2147483648", 2147483647, 0},
        {"4294967297", 2147483647, 0},
        {"99999999999999999999999999999999", 2147483647, 0},
        {"-2147483648", INT32_MIN, 0},
        {"-2147483649", INT32_MIN, 0},
        {"-99999999999999999999999999999999", INT32_MIN, 0},
        {" 7", 7, 0},
        {"\t7", 7, 0},
        {"\n7", 7, 0},
        {"\v7", 7, 0},
        {"\f7", 7, 0},
        {"\r7", 7, 0},
        {" \t\n\v\f\r-7", -7, 0},
        {"7\xB9", 7, 0},
        {"", 0, -1},
        {"00", 0, -1},
        {"+0", 0, -1},
        {"-0", 0, -1},
        {" 0", 0, -1},
        {"0 ", 0, -1},
        {"0x1", 0, -1},
        {"abc", 0, -1},
        {"- 5", 0, -1},
        {"+-5", 0, -1},
        {"--5", 0, -1},
        {"+", 0, -1},
        {"\xA0" "5", 0, -1},  // no-break space in Latin-1: not white space here
        {"\xB9", 0, -1},      // superscript one in Latin-1: not a digit
        {"\x85" "5", 0, -1},  // next line in Latin-1: not white space either
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(std::string("text >") + c.text + "<");
        std::int32_t target = 12345;
        testing::internal::CaptureStdout();
        int status = parse_long_value(&target, c.text);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(target, c.value);
        EXPECT_EQ(out, c.status == 0 ? std::string() : not_long(c.text));
    }
}

TEST(IsLabel, DashFollowedByAnythingButADigit) {
    const struct {
        const char* word;
        bool label;
    } cases[] = {
        {"-", true},   {"-a", true},    {"--", true},     {"-/", true},     {"-:", true},
        {"-fi1c", true}, {"-\xB9", true}, {"- ", true},   {"-0", false},    {"-9", false},
        {"-7.bmp", false}, {"", false},  {"a", false},    {"+5", false},    {" -a", false},
        {"\xAD" "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("word >") + c.word + "<");
        EXPECT_EQ(is_label(c.word), c.label);
    }
}

TEST(SameName, FoldsOnlyAToZAndComparesWholeTexts) {
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"out.bmp", "out.bmp", true},
        {"OUT.BMP", "out.bmp", true},
        {"In1.Bmp", "iN1.bMP", true},
        {"AZ", "az", true},
        {"", "", true},
        {"\xC9", "\xC9", true},
        {"\xC9", "\xE9", false},   // one Latin-1 letter in two cases
        {"\xC0", "\xE0", false},
        {"@", "`", false},         // 0x40 and 0x60: just outside A-Z
        {"[", "{", false},         // 0x5B and 0x7B: just outside A-Z
        {"out.bmp", "out.bm", false},
        {"out.bmp", "out.bmp ", false},
        {"out.bmp", "", false},
        {"./out.bmp", "out.bmp", false},
        {"dir/out.bmp", "dir\\out.bmp", false},
        {"a.bmp", "b.bmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(">") + c.first + "< >" + c.second + "<");
        EXPECT_EQ(same_name(c.first, c.second), c.same);
        EXPECT_EQ(same_name(c.second, c.first), c.same);
    }
}

}  // namespace
