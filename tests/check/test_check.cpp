// tavlok-check run as a user runs it: its options and exit status; its verdicts on third-party
// files and on files that common writers make, each set against what the built tavlok really
// does with that file as its main image; and the fix commands it prints, run as printed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_fixture.h"
#include "console_text.h"
#include "launch.h"
#include "folder_test.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const char* const kVerdicts[] = {"overlaid", "misread", "not overlaid", "refused"};

// One file's report: "NAME: VERDICT: reason" and the text of its "  fix: " line, if any.
struct Report {
    std::string verdict;
    std::string line;
    std::string fix;
};

std::map<std::string, Report> parse_reports(const std::string& out) {
    std::map<std::string, Report> reports;
    std::string last;
    for (const std::string& line : console_lines(out)) {
        if (line.rfind("  fix: ", 0) == 0) {
            if (!last.empty()) reports[last].fix = line.substr(7);
            continue;
        }
        std::size_t best = std::string::npos;
        const char* found = nullptr;
        for (const char* verdict : kVerdicts) {
            std::size_t at = line.find(std::string(": ") + verdict + ": ");
            if (at < best) {
                best = at;
                found = verdict;
            }
        }
        if (found == nullptr) {
            ADD_FAILURE() << "not a report line: " << line;
            continue;
        }
        last = line.substr(0, best);
        reports[last] = Report{found, line, ""};
    }
    return reports;
}

// The tavlok lines a report quotes: every "Chyba: ..." between double quotes.
std::set<std::string> quoted_faults(const std::string& line) {
    std::set<std::string> faults;
    std::size_t at = 0;
    while ((at = line.find("\"Chyba: ", at)) != std::string::npos) {
        std::size_t end = line.find('"', at + 1);
        if (end == std::string::npos) break;
        faults.insert(line.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return faults;
}

// What tavlok did with a file as its main image.
struct TavlokOutcome {
    bool wrote;                     // an output file was written
    std::set<std::string> faults;  // the distinct "Chyba: " lines it printed
    Bytes output;                  // what it wrote
};

// A file of a table and what tavlok-check must say of it.
struct Expected {
    std::string name;
    std::string verdict;      // empty: whatever tavlok's own behaviour shows
    std::string reason_part;  // a piece of the report line
};

// `header` followed by `count` pixel bytes of a pattern.
Bytes with_pixels(Bytes header, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) header.push_back(static_cast<unsigned char>(i * 29 + 5));
    return header;
}

class Checker : public FolderTest {
protected:
    Checker() : FolderTest("tavlok-check-") {}

    // Runs tavlok-check in `work_folder` (the test's own folder when empty).
    ToolRun check(const std::vector<std::string>& args, const std::string& work_folder = "") const {
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_built("tavlok-check", args, work_folder.empty() ? folder_ : work_folder,
                            &run), 0) << "could not run tavlok-check";
        return run;
    }

    // Runs tavlok in `work_folder` on `main_name` and `second_name`, the output going into the
    // test's folder as out.bmp.
    TavlokOutcome overlay(const std::string& main_name, const std::string& second_name,
                          const std::string& work_folder) const {
        std::error_code ec;
        fs::remove(path("out.bmp"), ec);
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_built("tavlok", {"-fi1c", main_name, "-fi2c", second_name, "-foc",
                                        path("out.bmp")}, work_folder, &run), 0);
        TavlokOutcome outcome{fs::exists(path("out.bmp"), ec), {}, {}};
        if (outcome.wrote) read_file(path("out.bmp"), &outcome.output);
        for (const std::string& line : console_lines(run.out)) {
            if (line.rfind("Chyba: ", 0) == 0) outcome.faults.insert(line);
        }
        return outcome;
    }

    // The 24-bit images that the file under test meets: larger than every file, so that the
    // whole file is overlapped in either role.
    void put_partners() const {
        std::error_code ec;
        if (fs::exists(path("partner-main.bmp"), ec)) return;
        put("partner-main.bmp", make_bmp24(40, 100, 0, pattern_byte));
        put("partner-second.bmp", make_bmp24(40, 100, 0, [](int x, int y, int k) {
                return static_cast<unsigned char>(x * 5 + y * 3 + k * 80);
            }));
    }

    // What tavlok does with `name` as the main image and as the secondary one.
    struct Roles {
        TavlokOutcome as_main;
        TavlokOutcome as_second;
    };

    Roles overlay_both_ways(const std::string& name, const std::string& work_folder) const {
        put_partners();
        Roles roles;
        roles.as_main = overlay(name, path("partner-second.bmp"), work_folder);
        roles.as_second = overlay(path("partner-main.bmp"), name, work_folder);
        return roles;
    }

    // Checks all `files` (names relative to `work_folder`) in one run of tavlok-check, then runs
    // tavlok on each, as the main and as the secondary image: refused means tavlok refused it,
    // not overlaid that it wrote the main image unchanged, overlaid and misread that it wrote an
    // output without a word; and the lines tavlok printed are the lines the report quotes.
    // Returns the reports.
    std::map<std::string, Report> expect_verdicts(const std::vector<Expected>& files,
                                                  const std::string& work_folder) const {
        std::vector<std::string> names = {"--"};
        bool all_overlaid = true;
        for (const Expected& e : files) {
            names.push_back(e.name);
            all_overlaid = all_overlaid && e.verdict == "overlaid";
        }
        const ToolRun run = check(names, work_folder);
        EXPECT_EQ(run.exit_status, all_overlaid ? 0 : 1);
        EXPECT_EQ(run.err, "");
        const std::map<std::string, Report> reports = parse_reports(run.out);
        EXPECT_EQ(reports.size(), files.size());
        for (const Expected& e : files) {
            SCOPED_TRACE(e.name);
            auto found = reports.find(e.name);
            if (found == reports.end()) {
                ADD_FAILURE() << "no report";
                continue;
            }
            const Report& r = found->second;
            if (!e.verdict.empty()) {
                EXPECT_EQ(r.verdict, e.verdict) << r.line;
            }
            EXPECT_NE(r.line.find(e.reason_part), std::string::npos) << r.line;
            EXPECT_EQ(r.fix.empty(), r.verdict == "overlaid") << r.fix;
            expect_tavlok_agrees(e.name, r, work_folder);
        }
        return reports;
    }

    void expect_tavlok_agrees(const std::string& name, const Report& r,
                              const std::string& work_folder) const {
        const Roles roles = overlay_both_ways(name, work_folder);
        Bytes file;
        read_file(fs::path(name).is_absolute() ? name : work_folder + "/" + name, &file);
        const Bytes partner = get("partner-main.bmp");
        for (const TavlokOutcome* t : {&roles.as_main, &roles.as_second}) {
            SCOPED_TRACE(t == &roles.as_main ? "as the main image" : "as the secondary image");
            EXPECT_EQ(t->wrote, r.verdict != "refused");
            if (r.verdict == "not overlaid" && t->wrote) {
                const Bytes& main_file = t == &roles.as_main ? file : partner;
                EXPECT_EQ(first_difference(t->output, main_file), -1)
                    << "the main image is not written unchanged";
            }
            if (r.verdict == "overlaid" || r.verdict == "misread") {
                EXPECT_TRUE(t->faults.empty());
            }
            // A name that tavlok takes for a label is reported with the main image's label.
            std::set<std::string> quoted;
            for (std::string fault : quoted_faults(r.line)) {
                const std::size_t label = fault.find(">-fi1c<");
                if (t == &roles.as_second && label != std::string::npos) fault[label + 4] = '2';
                quoted.insert(fault);
            }
            EXPECT_EQ(quoted, t->faults) << r.line;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The command line.

TEST_F(Checker, OptionsReportsAndExitStatus) {
    put("good.bmp", make_bmp24(5, 3, 1, pattern_byte));
    put("-x.bmp", make_bmp24(5, 3, 1, pattern_byte));
    put("bad.bmp", make_file(500, 10, 10, 500));
    const std::string good = "good.bmp: overlaid: taken as 24-bit, 5 x 3 pixels with 1 filler "
                             "byte a row\n";
    const std::string bad =
        "bad.bmp: refused: declared size 500 where its picture takes 374; the size fits neither "
        "tavlok's 8-bit nor its 24-bit range for 10 x 10 (tavlok prints \"Chyba: neznamy/spatny "
        "format\" and \"Chyba: nerozeznan format\")\n"
        "  fix: convert bad.bmp -type TrueColor BMP3:bad-24bit.bmp   or: bmptopnm bad.bmp | "
        "ppmtobmp -bpp 24 > bad-24bit.bmp\n";
    const std::string usage = "Usage: tavlok-check [-q] [--] FILE...\n";
    const std::string missing = std::string("missing.bmp: refused: cannot be opened: ") +
                                std::strerror(ENOENT) +
                                " (tavlok prints \"Chyba: soubor nelze otevrit\" and an empty "
                                "line)\n  fix: check the name, and that you may read the file\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;  // exactly, or as the beginning when `out_begins`
        bool out_begins;
        std::string err;
    } cases[] = {
        {"no file", {}, 2, "", false,
         "tavlok-check: no file given\n" + usage + "Try tavlok-check --help.\n"},
        {"only -q", {"-q"}, 2, "", false,
         "tavlok-check: no file given\n" + usage + "Try tavlok-check --help.\n"},
        {"unknown option", {"-x", "good.bmp"}, 2, "", false,
         "tavlok-check: unknown option -x\n" + usage + "Try tavlok-check --help.\n"},
        {"help", {"--help", "good.bmp"}, 0, usage, true, ""},
        {"version", {"--version"}, 0, "tavlok-check " TAVLOK_VERSION "\n", false, ""},
        {"one good file", {"good.bmp"}, 0, good, false, ""},
        {"a bad file among good ones", {"good.bmp", "bad.bmp", "good.bmp"}, 1, good + bad + good,
         false, ""},
        {"quiet", {"-q", "good.bmp", "bad.bmp"}, 1, bad, false, ""},
        {"quiet, all good", {"good.bmp", "-q", "good.bmp"}, 0, "", false, ""},
        // tavlok takes a name that begins with "-" for a label.
        {"a name after --", {"--", "-x.bmp"}, 1,
         "-x.bmp: refused: a name that begins with \"-\", which tavlok takes for a label (tavlok "
         "prints \"Chyba: navesti >-fi1c< nema argument\" and \"Chyba: spatne argumenty\" as the "
         "main image, with >-fi2c< as the secondary one); as ./-x.bmp it is overlaid: taken as "
         "24-bit, 5 x 3 pixels with 1 filler byte a row\n  fix: give it to tavlok as ./-x.bmp\n",
         false, ""},
        {"the same name with ./", {"./-x.bmp"}, 0,
         "./-x.bmp: overlaid: taken as 24-bit, 5 x 3 pixels with 1 filler byte a row\n", false,
         ""},
        {"a file that cannot be opened", {"missing.bmp"}, 1, missing, false, ""},
        // A POSIX shell expands wildcards before the program starts, cmd does not: the Windows
        // build expands them itself.
#ifdef _WIN32
        {"a wildcard", {"go?d.bmp"}, 0, good, false, ""},
#else
        {"a wildcard", {"go?d.bmp"}, 1, "go?d.bmp: refused: cannot be opened", true, ""},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = check(c.args);
        EXPECT_EQ(run.exit_status, c.status);
        if (c.out_begins) {
            EXPECT_EQ(run.out.substr(0, console_bytes(c.out).size()), console_bytes(c.out));
        } else {
            EXPECT_EQ(run.out, console_bytes(c.out));
        }
        EXPECT_EQ(run.err, console_bytes(c.err));
    }
}

// Files that cannot be had whole, and the shapes whose size lies in tavlok's 8-bit range.
TEST_F(Checker, CraftedFilesAgreeWithTavlok) {
    Bytes v5_header_84_rows = make_bmp24(20, 84, 0, pattern_byte);  // 124-byte header, 84 rows
    v5_header_84_rows.insert(v5_header_84_rows.begin() + 54, 84, 0);
    v5_header_84_rows[2] = static_cast<unsigned char>(v5_header_84_rows.size());
    v5_header_84_rows[3] = static_cast<unsigned char>(v5_header_84_rows.size() >> 8);
    v5_header_84_rows[10] = 138;
    v5_header_84_rows[14] = 124;
    // Names at the edges of tavlok's command line: 127 bytes fit; "-0..." and "-9..." are
    // values, not labels; a label's name of 125 bytes still fits as ./NAME, one of 126 does not.
    const std::string longest = std::string(123, 'n') + ".bmp";
    const std::string label_125 = "-" + std::string(120, 'l') + ".bmp";
    const std::string label_126 = "-" + std::string(121, 'l') + ".bmp";
    const struct {
        std::string name;
        Bytes bytes;
        const char* verdict;
        const char* reason_part;
    } files[] = {
        {longest, make_bmp24(5, 3, 1, pattern_byte), "overlaid", "5 x 3 pixels"},
        {"-0x.bmp", make_bmp24(5, 3, 1, pattern_byte), "overlaid", "5 x 3 pixels"},
        {"-9x.bmp", make_bmp24(5, 3, 1, pattern_byte), "overlaid", "5 x 3 pixels"},
        {label_125, make_bmp24(5, 3, 1, pattern_byte), "refused", "takes for a label"},
        {label_126, make_bmp24(5, 3, 1, pattern_byte), "refused", "takes for a label"},
        {"suffix_16x33.Bmp", make_bmp24(16, 33, 0, pattern_byte), "refused", "8-bit range"},
        {"empty.bmp", {}, "refused", "0 bytes, shorter than the 54-byte header"},
        {"short.bmp", Bytes(53, 'B'), "refused", "53 bytes"},
        {"rgb_16x32.bmp", make_bmp24(16, 32, 0, pattern_byte), "not overlaid",
         "a 24-bit picture of 16 x 32 pixels"},
        {"rgb_16x33.bmp", make_bmp24(16, 33, 0, pattern_byte), "refused",
         "8-bit range for 16 x 33 but does not fit it"},
        {"rgb_4x2_size84.bmp", make_file(84, 4, 2, 84), "overlaid", "with 3 filler bytes a row"},
        {"one_byte_long.bmp", make_file(66, 4, 1, 67), "refused",
         "declared size 66 but the file has 67 bytes"},
        {"cut_short.bmp", make_file(78, 4, 2, 70), "refused", "(cut short)"},
        {"height0.bmp", make_file(54, 4, 0, 54), "refused", "reads the height as 0"},
        {"v5_84_rows.bmp", v5_header_84_rows, "misread", "pixels start at byte 138"},
        // A name of letters and digits only, those at the ends of their ranges among them.
        {"Zz09.bmp", v5_header_84_rows, "misread", "pixels start at byte 138"},
        // A classic header whose pixels lie past a gap: tavlok reads them from byte 54.
        {"offset_58.bmp", [] {
             Bytes b = make_bmp24(5, 3, 1, pattern_byte);
             b[10] = 58;
             return b;
         }(), "misread", "pixels start at byte 58"},
        {"wide_field.bmp", make_file(118, 65546, 2, 118), "misread", "width 65546 read as 10"},
        {"no_signature.bmp", [] {
             Bytes b = make_bmp24(3, 2, 3, pattern_byte);
             b[0] = 'X';
             return b;
         }(), "misread", "not a BMP file"},
        // 32-bit rows of 3 pixels, taken as 24-bit rows of 4 with filler: misread. One pixel
        // wide, the fourth byte is the row's filler, and the blend lands right.
        {"rgb32_3x2.bmp", with_pixels(make_header(78, 3, 2, 32), 24), "misread",
         "32 bits per pixel blended as 24-bit"},
        {"rgb32_1x10.bmp", with_pixels(make_header(94, 1, 10, 32), 40), "overlaid",
         "the fourth byte of each 32-bit pixel"},
        {"width0.bmp", make_file(56, 0, 2, 56), "not overlaid", "nothing is blended"},
        {"zero_by_zero.bmp", make_file(54, 0, 0, 54), "refused", "reads the height as 0"},
        {"cut_short_picture.bmp", [] {
             Bytes b = make_bmp24(20, 10, 0, pattern_byte);
             b.resize(600);
             return b;
         }(), "refused", "declared size 654 but the file has 600 bytes (cut short)"},
        {"folder.bmp", {}, "refused", "the header cannot be read"},
        {"missing.bmp", {}, "refused", "cannot be opened"},
        // The height field's high half goes as the width's does.
        {"tall_field.bmp", make_file(78, 4, 65538, 78), "misread", "height 65538 read as 2"},
        {"rgb16_4x2.bmp", with_pixels(make_header(70, 4, 2, 16), 16), "", "16 bits per pixel"},
        // An 8-bit file whose table size is 0 has the whole table of 256 colours (a byte too
        // many, so that the report describes its header).
        {"pal8_all_colours.bmp", with_pixels(make_header(1086, 4, 2, 8), 1033), "",
         "8 bits per pixel"},
        // A whole picture in fewer bytes than tavlok's header: nothing of it is missing.
        {"os2_2x2.bmp", [] {
             Bytes b = {'B', 'M', 42, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0,
                        12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 24, 0};
             return with_pixels(b, 16);
         }(), "refused", "a 2 x 2 file with the 12-byte information header"},
    };
    std::vector<Expected> expected;
    for (const auto& f : files) {
        if (f.name == "folder.bmp") {
            fs::create_directory(path(f.name));
#ifdef _WIN32
            // Windows does not open a folder as a file at all.
            expected.push_back({f.name, "refused", "cannot be opened"});
            continue;
#endif
        } else if (f.name != "missing.bmp") {
            put(f.name, f.bytes);
        }
        expected.push_back({f.name, f.verdict, f.reason_part});
    }
    const std::map<std::string, Report> reports = expect_verdicts(expected, folder_);
    EXPECT_EQ(reports.at(label_125).fix, "give it to tavlok as ./" + label_125);
    EXPECT_EQ(reports.at(label_126).fix.rfind("give it a name of at most 127 bytes: cp -- ", 0),
              0u) << reports.at(label_126).fix;
    // A name that needs no quotes for the shell gets none.
    EXPECT_EQ(reports.at("Zz09.bmp").fix.rfind("convert Zz09.bmp ", 0), 0u)
        << reports.at("Zz09.bmp").fix;
    // Any case of ".bmp" is the suffix that the converted file's name replaces.
    EXPECT_NE(reports.at("suffix_16x33.Bmp").fix.find("suffix_16x33-"), std::string::npos)
        << reports.at("suffix_16x33.Bmp").fix;
    EXPECT_EQ(reports.at("suffix_16x33.Bmp").fix.find(".Bmp-"), std::string::npos)
        << reports.at("suffix_16x33.Bmp").fix;
    // No conversion where nothing is left to convert, nor for a file cut short.
    EXPECT_EQ(reports.at("zero_by_zero.bmp").fix.rfind("none: the header says the picture is "
                                                       "0 x 0 pixels", 0), 0u);
    const struct {
        const char* name;
        const char* part;  // of the fix, or of the line where `in_line`
        bool in_line;
        bool present;
    } words[] = {
        {"rgb16_4x2.bmp", "convert ", false, true},
        {"rgb16_4x2.bmp", "bmptopnm", false, false},  // it misreads 16-bit files
        {"pal8_all_colours.bmp", "colour table", true, false},
        {"os2_2x2.bmp", "convert ", false, true},
        {"os2_2x2.bmp", "cut short", false, false},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(std::string(w.name) + ": " + w.part);
        const Report& r = reports.at(w.name);
        const std::string& text = w.in_line ? r.line : r.fix;
        EXPECT_EQ(text.find(w.part) != std::string::npos, w.present) << text;
    }
    EXPECT_EQ(reports.at("cut_short_picture.bmp").fix,
              "none by conversion: the file is cut short, 54 bytes of its picture are missing; "
              "get the file again (copy or download it once more) from where it came");
}

// A report that cannot be written, for a file or for the help or the version, is exit status 2.
TEST_F(Checker, ReportToAFullDeviceExitsWith2) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#else
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
    put("good.bmp", make_bmp24(5, 3, 1, pattern_byte));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"good.bmp"}, "tavlok-check: cannot write the report\n"},
        {{"--help"}, ""},
        {{"--version"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> words = {"-c", "exec \"$@\" > /dev/full", "sh"};
        const std::vector<std::string> checker = built_program_words("tavlok-check");
        words.insert(words.end(), checker.begin(), checker.end());
        words.insert(words.end(), c.args.begin(), c.args.end());
        ToolRun run{-1, "", ""};
        ASSERT_EQ(run_host("/bin/sh", words, folder_, &run), 0);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, c.err);
    }
#endif
}

// ---------------------------------------------------------------------------------------------
// Every file of the third-party suite; its README tells what each one is.

TEST_F(Checker, EveryFileOfTheBmpSuiteAgreesWithTavlok) {
    const std::string suite = TAVLOK_BMPSUITE;
    std::error_code ec;
    if (suite.empty() || !fs::is_directory(suite, ec)) {
        GTEST_SKIP() << "the BMP suite is not here (TAVLOK_BMPSUITE_DIR: " << suite << ")";
    }
    const std::vector<Expected> files = {
        {"b/badbitcount.bmp", "refused", "30000 bits per pixel"},
        {"b/badbitssize.bmp", "refused", "1 bit per pixel"},
        {"b/baddens1.bmp", "refused", "1 bit per pixel"},
        {"b/baddens2.bmp", "refused", "1 bit per pixel"},
        {"b/badfilesize.bmp", "refused", "(cut short)"},
        {"b/badheadersize.bmp", "refused", "a 66-byte information header"},
        {"b/badpalettesize.bmp", "refused", "a colour table of 305402420 entries"},
        {"b/badplanes.bmp", "refused", "1 bit per pixel"},
        {"b/badrle.bmp", "refused", "(RLE8)"},
        {"b/badrle4.bmp", "refused", "(RLE4)"},
        {"b/badrle4bis.bmp", "refused", "(RLE4)"},
        {"b/badrle4ter.bmp", "refused", "(RLE4)"},
        {"b/badrlebis.bmp", "refused", "(RLE8)"},
        {"b/badrleter.bmp", "refused", "(RLE8)"},
        {"b/badwidth.bmp", "refused", "width -127"},
        {"b/pal8badindex.bmp", "refused", "a colour table of 101 entries"},
        {"b/reallybig.bmp", "refused", "(cut short)"},
        {"b/rgb16-880.bmp", "refused", "16 bits per pixel"},
        {"b/rletopdown.bmp", "refused", "(RLE8)"},
        {"b/shortfile.bmp", "refused", "(cut short)"},
        {"g/pal1.bmp", "refused", "1 bit per pixel"},
        {"g/pal1bg.bmp", "refused", "1 bit per pixel"},
        {"g/pal1wb.bmp", "refused", "1 bit per pixel"},
        {"g/pal4.bmp", "refused", "4 bits per pixel"},
        {"g/pal4gs.bmp", "refused", "4 bits per pixel"},
        {"g/pal4rle.bmp", "refused", "(RLE4)"},
        {"g/pal8-0.bmp", "not overlaid", "8-bit, 127 x 64 pixels with 1 filler byte"},
        {"g/pal8.bmp", "refused", "a colour table of 252 entries"},
        {"g/pal8gs.bmp", "refused", "a colour table of 252 entries"},
        {"g/pal8nonsquare.bmp", "refused", "a colour table of 252 entries"},
        {"g/pal8os2.bmp", "refused", "a 12-byte information header"},
        {"g/pal8rle.bmp", "refused", "(RLE8)"},
        {"g/pal8topdown.bmp", "refused", "top-down"},
        {"g/pal8v4.bmp", "refused", "a 108-byte information header"},
        {"g/pal8v5.bmp", "refused", "a 124-byte information header"},
        {"g/pal8w124.bmp", "refused", "a colour table of 252 entries"},
        {"g/pal8w125.bmp", "refused", "a colour table of 252 entries"},
        {"g/pal8w126.bmp", "refused", "a colour table of 252 entries"},
        {"g/rgb16-565.bmp", "refused", "16 bits per pixel"},
        {"g/rgb16-565pal.bmp", "refused", "16 bits per pixel"},
        {"g/rgb16.bmp", "refused", "16 bits per pixel"},
        {"g/rgb16bfdef.bmp", "refused", "16 bits per pixel"},
        {"g/rgb24.bmp", "overlaid", "24-bit, 127 x 64 pixels with 3 filler bytes"},
        {"g/rgb24pal.bmp", "refused", "pixels at byte 1078"},
        {"g/rgb32.bmp", "refused", "32 bits per pixel"},
        {"g/rgb32bf.bmp", "refused", "32 bits per pixel"},
        {"g/rgb32bfdef.bmp", "refused", "32 bits per pixel"},
        {"q/pal1huffmsb.bmp", "refused", "a 64-byte information header"},
        {"q/pal1p1.bmp", "refused", "1 bit per pixel"},
        {"q/pal2.bmp", "refused", "2 bits per pixel"},
        {"q/pal2color.bmp", "refused", "2 bits per pixel"},
        {"q/pal4rlecut.bmp", "refused", "(RLE4)"},
        {"q/pal4rletrns.bmp", "refused", "(RLE4)"},
        {"q/pal8offs.bmp", "refused", "a colour table of 252 entries"},
        {"q/pal8os2-hs.bmp", "refused", "a 12-byte information header"},
        {"q/pal8os2-sz.bmp", "refused", "a 12-byte information header"},
        {"q/pal8os2sp.bmp", "refused", "a 12-byte information header"},
        {"q/pal8os2v2-16.bmp", "refused", "a 16-byte information header"},
        {"q/pal8os2v2-40sz.bmp", "refused", "declared size 54 but the file has 9254 bytes"},
        {"q/pal8os2v2-sz.bmp", "refused", "a 64-byte information header"},
        {"q/pal8os2v2.bmp", "refused", "a 64-byte information header"},
        {"q/pal8oversizepal.bmp", "refused", "a colour table of 300 entries"},
        {"q/pal8rlecut.bmp", "refused", "(RLE8)"},
        {"q/pal8rletrns.bmp", "refused", "(RLE8)"},
        {"q/rgb16-231.bmp", "refused", "16 bits per pixel"},
        {"q/rgb16-3103.bmp", "refused", "16 bits per pixel"},
        {"q/rgb16faketrns.bmp", "refused", "16 bits per pixel"},
        {"q/rgb24jpeg.bmp", "refused", "a 124-byte information header"},
        {"q/rgb24largepal.bmp", "refused", "pixels at byte 1254"},
        {"q/rgb24lprof.bmp", "refused", "a 124-byte information header"},
        {"q/rgb24png.bmp", "refused", "a 124-byte information header"},
        {"q/rgb24rle24.bmp", "refused", "a 64-byte information header"},
        {"q/rgb32-111110.bmp", "refused", "32 bits per pixel"},
        {"q/rgb32-7187.bmp", "refused", "32 bits per pixel"},
        {"q/rgb32-xbgr.bmp", "refused", "a 124-byte information header"},
        {"q/rgb32fakealpha.bmp", "refused", "32 bits per pixel"},
        {"q/rgb32h52.bmp", "refused", "a 52-byte information header"},
        {"q/rgba16-1924.bmp", "refused", "a 124-byte information header"},
        {"q/rgba16-4444.bmp", "refused", "a 124-byte information header"},
        {"q/rgba16-5551.bmp", "refused", "a 124-byte information header"},
        {"q/rgba32-1.bmp", "refused", "a 124-byte information header"},
        {"q/rgba32-1010102.bmp", "refused", "a 124-byte information header"},
        {"q/rgba32-2.bmp", "refused", "a 124-byte information header"},
        {"q/rgba32-61754.bmp", "refused", "a 124-byte information header"},
        {"q/rgba32-81284.bmp", "refused", "a 124-byte information header"},
        {"q/rgba32abf.bmp", "refused", "32 bits per pixel"},
        {"q/rgba32h56.bmp", "refused", "a 56-byte information header"},
        {"q/rgba64.bmp", "refused", "64 bits per pixel"},
    };
    // Every file of the suite is in the table.
    std::set<std::string> in_table;
    for (const Expected& e : files) in_table.insert(e.name);
    std::set<std::string> in_suite;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(suite, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".bmp") {
            in_suite.insert(entry.path().parent_path().filename().string() + "/" +
                            entry.path().filename().string());
        }
    }
    EXPECT_EQ(in_suite, in_table);
    expect_verdicts(files, suite);
}

// ---------------------------------------------------------------------------------------------
// Files as the common writers make them, made in the test from a picture of our own, as a table
// of writer x options x size; files of other formats named .bmp; and names that a shell or tavlok
// treats specially. Each verdict is set against what tavlok does with the file in both roles,
// "overlaid" and "misread" against what it does with the same picture as a plain 24-bit file, and
// every command of a fix line is run by sh as printed and must make a file that is overlaid and
// holds the same picture.

// A PPM picture of `width` x `height` pixels with more distinct colours than a palette holds
// once it is larger than 16 x 16.
Bytes make_ppm(int width, int height) {
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) +
                             "\n255\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            b.push_back(static_cast<unsigned char>(x * 13 + y * 7));
            b.push_back(static_cast<unsigned char>(x * 29 + y * 3));
            b.push_back(static_cast<unsigned char>(y * 41 + x));
        }
    }
    return b;
}

// A shell word that sh gives back unchanged.
std::string sh_quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The commands of a fix line: its alternatives are separated by "   or: ", and each is a command
// that may follow an explanation ending in ": ".
std::vector<std::string> fix_commands(const std::string& fix) {
    std::vector<std::string> commands;
    std::size_t at = 0;
    while (at <= fix.size()) {
        std::size_t end = fix.find("   or: ", at);
        if (end == std::string::npos) end = fix.size();
        const std::string alternative = fix.substr(at, end - at);
        for (const char* program : {"convert ", "bmptopnm ", "cp "}) {
            std::size_t start = alternative.rfind(program, 0) == 0 ? 0 : std::string::npos;
            const std::size_t after = alternative.find(std::string(": ") + program);
            if (start == std::string::npos && after != std::string::npos) start = after + 2;
            if (start != std::string::npos) {
                commands.push_back(alternative.substr(start));
                break;
            }
        }
        at = end + 7;
    }
    return commands;
}

// Questions about pictures, answered by Pillow (and by ImageMagick where their decodings of one
// file differ), one a line of the file named first: "digest F" gives F's size and pixels as one
// word; "plain F OUT" writes F's picture as a 24-bit file; "same F CONVERTED" says whether
// CONVERTED holds F's picture, with black columns on the right where it is wider.
const char kPictureQuestions[] = R"PY(
import hashlib, subprocess, sys
from PIL import Image

def rgb(name):
    with Image.open(name) as image:
        image.load()
        return image.convert("RGB")

def by_magick(name, size):
    out = subprocess.run(["convert", name, "-depth", "8", "rgb:-"], capture_output=True).stdout
    return out if len(out) == size[0] * size[1] * 3 else None

for line in open(sys.argv[1]):
    words = line.rstrip("\n").split("\t")
    try:
        if words[0] == "digest":
            image = rgb(words[1])
            print("%dx%d:%s" % (image.size + (hashlib.md5(image.tobytes()).hexdigest(),)))
        elif words[0] == "plain":
            rgb(words[1]).save(words[2], "BMP")
            print("made")
        elif words[0] == "same":
            original, converted = rgb(words[1]), rgb(words[2])
            w, h = original.size
            if converted.size[1] != h or converted.size[0] < w:
                print("differs: %dx%d made %dx%d" % (w, h) + converted.size)
                continue
            left = converted.crop((0, 0, w, h)).tobytes()
            right = converted.crop((w, 0, converted.size[0], h)).tobytes()
            if right.strip(b"\0"):
                print("differs: the added columns are not black")
            elif left == original.tobytes() or left == by_magick(words[1], (w, h)):
                print("same")
            else:
                print("differs in its pixels")
    except Exception as error:
        print("error: %s" % str(error).replace("\n", " "))
)PY";

class Pictures : public Checker {
protected:
    // Skips the test, with a message, unless Pillow and the converters that fix lines name are
    // here; a Windows build has none of them, they are programs of the build machine.
    bool tools_missing() {
        if (std::string(TAVLOK_PYTHON_PIL).empty() || std::string(TAVLOK_CONVERT).empty() ||
            std::string(TAVLOK_BMPTOPNM).empty() || std::string(TAVLOK_PPMTOBMP).empty()) {
            return true;
        }
        return false;
    }

    std::vector<std::string> ask(const std::vector<std::string>& questions) const {
        put("questions.py", Bytes(kPictureQuestions, kPictureQuestions + sizeof kPictureQuestions - 1));
        std::string text;
        for (const std::string& q : questions) text += q + "\n";
        put("questions.txt", Bytes(text.begin(), text.end()));
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_host(TAVLOK_PYTHON_PIL, {"questions.py", "questions.txt"}, folder_,
                                   &run), 0);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::vector<std::string> answers = console_lines(run.out);
        answers.resize(questions.size(), "no answer");
        return answers;
    }

    // Overlaid and misread against the same picture written plainly by Pillow: overlaid when
    // tavlok's results, in both roles, are those of the plain file; misread when either differs.
    // Only where the plain file is itself overlaid.
    void expect_blend_lands_right(const std::map<std::string, Report>& reports) {
        std::vector<std::string> taken;
        std::vector<std::string> questions;
        for (const auto& [name, r] : reports) {
            if (r.verdict != "overlaid" && r.verdict != "misread") continue;
            taken.push_back(name);
            questions.push_back("plain\t" + name + "\tplain-" + name);
        }
        if (taken.empty()) return;
        ask(questions);
        std::vector<std::string> plain_names = {"-q", "--"};
        for (const std::string& name : taken) plain_names.push_back("plain-" + name);
        const std::map<std::string, Report> plain = parse_reports(check(plain_names).out);
        questions.clear();
        std::vector<std::string> compared;
        std::vector<bool> second_same;
        for (const std::string& name : taken) {
            if (plain.count("plain-" + name) != 0) continue;  // not overlaid itself
            compared.push_back(name);
            const std::string mine = overlay(name, path("partner-second.bmp"), folder_).wrote
                                         ? "main-" + name : "";
            if (!mine.empty()) fs::rename(path("out.bmp"), path(mine));
            overlay("plain-" + name, path("partner-second.bmp"), folder_);
            fs::rename(path("out.bmp"), path("main-plain-" + name));
            questions.push_back("digest\t" + mine);
            questions.push_back("digest\tmain-plain-" + name);
            const Bytes blended = overlay(path("partner-main.bmp"), name, folder_).output;
            second_same.push_back(
                blended == overlay(path("partner-main.bmp"), "plain-" + name, folder_).output);
        }
        const std::vector<std::string> digests = ask(questions);
        for (std::size_t i = 0; i < compared.size(); ++i) {
            SCOPED_TRACE(compared[i]);
            const bool main_same = digests[2 * i] == digests[2 * i + 1] &&
                                   digests[2 * i].rfind("error", 0) != 0;
            EXPECT_EQ(reports.at(compared[i]).verdict,
                      main_same && second_same[i] ? "overlaid" : "misread")
                << "as main: " << digests[2 * i] << " against " << digests[2 * i + 1]
                << "; as secondary: " << (second_same[i] ? "the same" : "different");
        }
    }

    // Runs every command of every fix line by sh in the test's folder, as printed: each exits 0,
    // leaves no empty file, and makes a file that is overlaid and holds the file's picture.
    // `converted` gives the name a fix writes for a file.
    void expect_fixes_work(const std::map<std::string, Report>& reports,
                           const std::function<std::string(const std::string&)>& converted) {
        std::vector<std::string> questions;
        std::vector<std::string> made = {"--"};
        for (const auto& [name, r] : reports) {
            for (const std::string& command : fix_commands(r.fix)) {
                SCOPED_TRACE(command);
                const std::string result = converted(name);
                std::error_code ec;
                fs::remove(path(result), ec);
                ToolRun run{-1, "", ""};
                ASSERT_EQ(run_host("/bin/sh", {"-c", command + " 2>/dev/null"}, folder_,
                                           &run), 0);
                EXPECT_EQ(run.exit_status, 0);
                for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
                    EXPECT_FALSE(entry.is_regular_file() && entry.file_size() == 0)
                        << entry.path().filename() << " is left empty";
                }
                const std::string kept = "fix" + std::to_string(made.size()) + ".bmp";
                fs::rename(path(result), path(kept), ec);
                EXPECT_FALSE(ec) << "no " << result;
                made.push_back(kept);
                questions.push_back("same\t" + name + "\t" + kept);
            }
        }
        if (questions.empty()) return;
        const ToolRun checked = check(made);
        EXPECT_EQ(checked.exit_status, 0) << checked.out;
        const std::vector<std::string> answers = ask(questions);
        for (std::size_t i = 0; i < questions.size(); ++i) {
            EXPECT_EQ(answers[i], "same") << questions[i];
        }
    }
};

// NAME.bmp is converted into NAME-24bit.bmp.
std::string beside(const std::string& name) { return name.substr(0, name.size() - 4) + "-24bit.bmp"; }

// One writer: its program (empty when it is not installed), and its options as commands of a
// script in which IN names the source picture (a PPM), OUT the file to write and TOOL the
// program. A Python writer's commands are Python statements after its `prologue`, one script
// for all files; the others' are sh commands, one sh script.
struct Writer {
    const char* name;
    const char* program;
    const char* prologue;  // nullptr: the commands are sh
    std::vector<std::pair<const char*, const char*>> options;  // a short name, the command
};

// The shapes that matter: ordinary ones with an odd width, 84 rows (which a 124-byte header's
// 84 extra bytes divide), 16 x 32, whose 24-bit size lies in tavlok's 8-bit range, and one
// pixel wide.
const int kShapes[][2] = {{20, 10}, {21, 84}, {16, 32}, {1, 10}, {1, 1}};

const char kPillowSave[] = "Image.open(IN).convert(MODE).save(OUT)";

const Writer kWriters[] = {
    {"ImageMagick", TAVLOK_CONVERT, nullptr, {
        {"default", "\"$TOOL\" \"$IN\" \"$OUT\""},
        {"bmp3", "\"$TOOL\" \"$IN\" \"BMP3:$OUT\""},
        {"bmp2", "\"$TOOL\" \"$IN\" \"BMP2:$OUT\""},
        {"palette_rle", "\"$TOOL\" \"$IN\" -type Palette \"$OUT\""},
        {"palette", "\"$TOOL\" \"$IN\" -type Palette -compress None \"BMP3:$OUT\""},
        {"grey", "\"$TOOL\" \"$IN\" -type Grayscale \"$OUT\""},
        {"bilevel", "\"$TOOL\" \"$IN\" -type Bilevel \"$OUT\""},
        {"alpha", "\"$TOOL\" \"$IN\" -alpha on \"$OUT\""},
        {"rgb565", "\"$TOOL\" \"$IN\" -define bmp:subtype=RGB565 \"$OUT\""},
    }},
    {"GraphicsMagick", TAVLOK_GM, nullptr, {
        {"default", "\"$TOOL\" convert \"$IN\" \"$OUT\""},
        {"bmp2", "\"$TOOL\" convert \"$IN\" \"BMP2:$OUT\""},
        {"palette_rle", "\"$TOOL\" convert \"$IN\" -type Palette \"$OUT\""},
        {"grey", "\"$TOOL\" convert \"$IN\" -type Grayscale \"$OUT\""},
    }},
    {"Pillow", TAVLOK_PYTHON_PIL, "from PIL import Image\n", {
        {"rgb", "MODE = 'RGB'"}, {"p", "MODE = 'P'"}, {"l", "MODE = 'L'"},
        {"1", "MODE = '1'"}, {"rgba", "MODE = 'RGBA'"},
    }},
    {"Netpbm", TAVLOK_PPMTOBMP, nullptr, {
        {"default", "\"$TOOL\" \"$IN\" > \"$OUT\" 2>/dev/null"},
        {"rgb", "\"$TOOL\" -bpp 24 \"$IN\" > \"$OUT\" 2>/dev/null"},
        {"os2", "\"$TOOL\" -os2 -bpp 24 \"$IN\" > \"$OUT\" 2>/dev/null"},
    }},
    {"Ffmpeg", TAVLOK_FFMPEG, nullptr, {
        {"bgr24", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt bgr24 \"$OUT\""},
        {"rgb565", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt rgb565 \"$OUT\""},
        {"rgb555", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt rgb555 \"$OUT\""},
        {"bgra", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt bgra \"$OUT\""},
        {"pal8", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt pal8 \"$OUT\""},
        {"gray", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt gray \"$OUT\""},
        {"monow", "\"$TOOL\" -v error -i \"$IN\" -pix_fmt monow \"$OUT\""},
    }},
    {"OpenCV", TAVLOK_PYTHON_CV2, "import cv2\n", {
        {"bgr", "cv2.imwrite(OUT, cv2.imread(IN))"},
        {"gray", "cv2.imwrite(OUT, cv2.cvtColor(cv2.imread(IN), cv2.COLOR_BGR2GRAY))"},
        {"bgra", "cv2.imwrite(OUT, cv2.cvtColor(cv2.imread(IN), cv2.COLOR_BGR2BGRA))"},
    }},
    {"Vips", TAVLOK_VIPS, nullptr, {
        {"default", "\"$TOOL\" copy \"$IN\" \"$OUT\""},
    }},
};

// gtest names each case by the writer's name.
void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class WrittenFiles : public Pictures, public ::testing::WithParamInterface<Writer> {};

TEST_P(WrittenFiles, VerdictsAgreeWithTavlokAndFixesWork) {
    const Writer& writer = GetParam();
    if (std::string(writer.program).empty()) {
        GTEST_SKIP() << writer.name << " is not installed here; its files are not made";
    }
    if (tools_missing()) GTEST_SKIP() << "Pillow, ImageMagick's convert or netpbm is missing";
    const bool python = writer.prologue != nullptr;
    std::string script = python ? std::string(writer.prologue)
                                : "TOOL=" + sh_quoted(writer.program) + "\n";
    std::vector<Expected> files;
    for (const auto& [option, command] : writer.options) {
        for (const auto& shape : kShapes) {
            const std::string size = std::to_string(shape[0]) + "x" + std::to_string(shape[1]);
            const std::string source = "p" + size + ".ppm";
            put(source, make_ppm(shape[0], shape[1]));
            const std::string name = std::string(option) + "_" + size + ".bmp";
            if (python) {
                script += "IN, OUT = '" + source + "', '" + name + "'\n" + command + "\n";
                if (std::strncmp(command, "MODE", 4) == 0) script += std::string(kPillowSave) + "\n";
            } else {
                script += "IN=" + source + " OUT=" + name + "; " + command +
                          " || echo \"cannot make $OUT\"\n";
            }
            files.push_back({name, "", ""});
        }
    }
    put("write.script", Bytes(script.begin(), script.end()));
    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host(python ? writer.program : "/bin/sh", {"write.script"}, folder_,
                               &run), 0);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(run.out, "");
    const std::map<std::string, Report> reports = expect_verdicts(files, folder_);
    expect_blend_lands_right(reports);
    expect_fixes_work(reports, beside);
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenFiles, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& writer) {
                             return std::string(writer.param.name);
                         });

// Pictures of other formats named .bmp, as downloads often are, named for what they are.
TEST_F(Pictures, OtherFormatsNamedBmpAreNamedAndConverted) {
    if (tools_missing()) GTEST_SKIP() << "Pillow, ImageMagick's convert or netpbm is missing";
    const struct {
        const char* name;
        const char* format;  // Pillow's name for it
        int width;
        int height;
        const char* reason_part;
    } files[] = {
        {"jpeg.bmp", "JPEG", 20, 10, "not a BMP file but a JPEG picture"},
        {"png.bmp", "PNG", 20, 10, "not a BMP file but a PNG picture"},
        {"png_16x32.bmp", "PNG", 16, 32, "not a BMP file but a PNG picture"},
        {"gif.bmp", "GIF", 20, 10, "not a BMP file but a GIF picture"},
        {"tiff.bmp", "TIFF", 20, 10, "not a BMP file but a TIFF picture"},
        {"webp.bmp", "WEBP", 20, 10, "not a BMP file but a WebP picture"},
    };
    std::string script = "import sys\nfrom PIL import Image\n";
    std::vector<Expected> expected;
    for (const auto& f : files) {
        const std::string source = "p" + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                   ".ppm";
        put(source, make_ppm(f.width, f.height));
        script += "Image.open('" + source + "').save('" + f.name + "', '" + f.format + "'" +
                  (std::string(f.format) == "WEBP" ? ", lossless=True" : "") + ")\n";
        expected.push_back({f.name, "refused", f.reason_part});
    }
    put("write.py", Bytes(script.begin(), script.end()));
    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host(TAVLOK_PYTHON_PIL, {"write.py"}, folder_, &run), 0);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::map<std::string, Report> reports = expect_verdicts(expected, folder_);
    EXPECT_NE(reports.at("png_16x32.bmp").fix.find("as the secondary image"), std::string::npos);
    expect_fixes_work(reports, beside);
}

// A phone's HEIC and an AVIF, written by heif-enc, are HEIF pictures that a conversion mends.
TEST_F(Pictures, HeifPicturesAreNamedAndConverted) {
    if (tools_missing()) GTEST_SKIP() << "Pillow, ImageMagick's convert or netpbm is missing";
    put("p20x10.ppm", make_ppm(20, 10));
    ToolRun run{-1, "", ""};
    if (run_host("/bin/sh",
                 {"-c", "command -v heif-enc >/dev/null && convert p20x10.ppm p.png && "
                        "heif-enc -q 90 -o photo.heic p.png && heif-enc -q 90 -A -o photo.avif "
                        "p.png"},
                 folder_, &run) != 0 ||
        run.exit_status != 0) {
        GTEST_SKIP() << "heif-enc cannot write HEIC and AVIF here";
    }
    const std::map<std::string, Report> reports =
        expect_verdicts({{"photo.heic", "refused", "not a BMP file but a HEIF picture"},
                         {"photo.avif", "refused", "not a BMP file but a HEIF picture"}},
                        folder_);
    for (const auto& [name, report] : reports) {
        EXPECT_NE(report.fix.find("convert " + name + " -type TrueColor BMP3:"), std::string::npos)
            << report.fix;
    }
}

// The names a shell or tavlok treats specially: a fix line quotes every shell character, leads
// a name that begins with "-" with "./", and gives a name over 127 bytes, which tavlok refuses,
// a shorter one; a path of 4,091 bytes is converted into a file of a short name in this folder.
TEST_F(Pictures, FixLinesQuoteAndShortenNames) {
    if (tools_missing()) GTEST_SKIP() << "Pillow, ImageMagick's convert or netpbm is missing";
#ifndef _WIN32
    const std::string long_name = std::string(124, 'n') + ".bmp";  // 128 bytes
    // Fifteen folders of 250 bytes, one of 125 and a name of 200, 4,091 bytes in all, created
    // one step at a time: the whole path with the test's folder in front is too long for one call.
    std::string deep;
    int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < 16; ++i) {
        const std::string step(i < 15 ? 250 : 125, 'd');
        ASSERT_EQ(::mkdirat(dir, step.c_str(), 0700), 0) << std::strerror(errno);
        const int next = ::openat(dir, step.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        deep += step + "/";
    }
    const std::string deep_base = std::string(196, 'v') + ".bmp";
    deep += deep_base;
    ::close(dir);
    const struct {
        std::string name;
        const char* format;  // how ImageMagick writes it
        const char* reason_part;
        std::string converted;  // the fix's result
    } files[] = {
        {"-dash.bmp", "", "a 124-byte information header", "-dash-24bit.bmp"},
        {"it's.bmp", "", "a 124-byte information header", "it's-24bit.bmp"},
        {"price $HOME `id`.bmp", "", "a 124-byte information header",
         "price $HOME `id`-24bit.bmp"},
        {long_name, "BMP3:", "a name of 128 bytes, where tavlok takes at most 127",
         std::string(118, 'n') + "-copy.bmp"},
        {deep, "", "a name of 4091 bytes", std::string(117, 'v') + "-24bit.bmp"},
    };
    std::vector<Expected> expected;
    std::map<std::string, std::string> converted;
    for (const auto& f : files) {
        put("source.ppm", make_ppm(20, 84));
        ToolRun run{-1, "", ""};
        const std::string script = sh_quoted(TAVLOK_CONVERT) + " source.ppm " + f.format +
                                   sh_quoted((f.name[0] == '-' ? "./" : "") + f.name);
        ASSERT_EQ(run_host("/bin/sh", {"-c", script}, folder_, &run), 0);
        ASSERT_EQ(run.exit_status, 0) << script << "\n" << run.err;
        expected.push_back({f.name, "", f.reason_part});
        converted[f.name] = f.converted;
    }
    const std::map<std::string, Report> reports = expect_verdicts(expected, folder_);
    EXPECT_EQ(reports.at(long_name).verdict, "refused");
    expect_fixes_work(reports, [&converted](const std::string& name) { return converted[name]; });
#endif
}

}  // namespace
