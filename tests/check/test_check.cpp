// tavlok-check run as a user runs it: its options and exit status; its verdicts on third-party
// files and on files that common writers make, each set against what the built tavlok really
// does with that file as its main image; and the fix commands it prints, run as printed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_fixture.h"
#include "console_text.h"
#include "run_tool.h"
#include "folder_test.h"

namespace {

namespace fs = std::filesystem;

const char* const kVerdicts[] = {"overlaid", "misread", "not overlaid", "refused"};

// The lines of a program's standard output, without their line ends (CR LF on Windows).
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// One file's report: "NAME: VERDICT: reason" and the text of its "  fix: " line, if any.
struct Report {
    std::string verdict;
    std::string line;
    std::string fix;
};

std::map<std::string, Report> parse_reports(const std::string& out) {
    std::map<std::string, Report> reports;
    std::string last;
    for (const std::string& line : lines_of(out)) {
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
};

// A file of a table and what tavlok-check must say of it.
struct Expected {
    std::string name;
    std::string verdict;
    std::string reason_part;  // a piece of the report line
};

class Checker : public FolderTest {
protected:
    Checker() : FolderTest("tavlok-check-") {}

    // Runs tavlok-check in `work_folder` (the test's own folder when empty).
    ToolRun check(const std::vector<std::string>& args, const std::string& work_folder = "") const {
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_tool(TAVLOK_CHECK_EXE, args, work_folder.empty() ? folder_ : work_folder,
                           &run), 0) << "could not run tavlok-check";
        return run;
    }

    // Runs tavlok in `work_folder` with `main_name` over a small 24-bit secondary image, the
    // output going into the test's folder.
    TavlokOutcome overlay_onto(const std::string& main_name, const std::string& work_folder) const {
        std::error_code ec;
        fs::remove(path("out.bmp"), ec);
        if (!fs::exists(path("second.bmp"), ec)) put("second.bmp", make_bmp24(4, 4, 0, pattern_byte));
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_tool(TAVLOK_EXE, {"-fi1c", main_name, "-fi2c", path("second.bmp"), "-foc",
                                        path("out.bmp")}, work_folder, &run), 0);
        TavlokOutcome outcome{fs::exists(path("out.bmp"), ec), {}};
        for (const std::string& line : lines_of(run.out)) {
            if (line.rfind("Chyba: ", 0) == 0) outcome.faults.insert(line);
        }
        return outcome;
    }

    // Checks all `files` (names relative to `work_folder`) in one run of tavlok-check, then runs
    // tavlok on each: refused means tavlok refused it, not overlaid that it wrote the main image
    // with "Chyba: neni implementovano", overlaid and misread that it wrote an output without a
    // word; and the lines tavlok printed are the lines the report quotes.
    void expect_verdicts(const std::vector<Expected>& files, const std::string& work_folder) const {
        std::vector<std::string> names;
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
            ASSERT_NE(found, reports.end()) << "no report";
            const Report& r = found->second;
            EXPECT_EQ(r.verdict, e.verdict) << r.line;
            EXPECT_NE(r.line.find(e.reason_part), std::string::npos) << r.line;
            EXPECT_EQ(r.fix.empty(), e.verdict == "overlaid") << r.fix;

            const TavlokOutcome t = overlay_onto(e.name, work_folder);
            EXPECT_EQ(t.wrote, r.verdict != "refused");
            if (r.verdict == "not overlaid") {
                EXPECT_EQ(t.faults, std::set<std::string>{"Chyba: neni implementovano"});
            }
            if (r.verdict == "overlaid" || r.verdict == "misread") {
                EXPECT_TRUE(t.faults.empty());
            }
            EXPECT_EQ(quoted_faults(r.line), t.faults) << r.line;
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
        {"a name after --", {"--", "-x.bmp"}, 0,
         "-x.bmp: overlaid: taken as 24-bit, 5 x 3 pixels with 1 filler byte a row\n", false, ""},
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
    const struct {
        const char* name;
        Bytes bytes;
        const char* verdict;
        const char* reason_part;
    } files[] = {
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
        {"wide_field.bmp", make_file(118, 65546, 2, 118), "misread", "width 65546 read as 10"},
        {"no_signature.bmp", [] {
             Bytes b = make_bmp24(3, 2, 3, pattern_byte);
             b[0] = 'X';
             return b;
         }(), "misread", "not a BMP file"},
        {"folder.bmp", {}, "refused", "the header cannot be read"},
        {"missing.bmp", {}, "refused", "cannot be opened"},
    };
    std::vector<Expected> expected;
    for (const auto& f : files) {
        if (std::string(f.name) == "folder.bmp") {
            fs::create_directory(path(f.name));
#ifdef _WIN32
            // Windows does not open a folder as a file at all.
            expected.push_back({f.name, "refused", "cannot be opened"});
            continue;
#endif
        } else if (std::string(f.name) != "missing.bmp") {
            put(f.name, f.bytes);
        }
        expected.push_back({f.name, f.verdict, f.reason_part});
    }
    expect_verdicts(expected, folder_);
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
// Files as ImageMagick, Pillow and netpbm write them, made in the test from a picture of our own
// at the shapes that matter: an ordinary one, 84 rows (which a 124-byte header's 84 extra bytes
// divide), and 16 x 32 and 16 x 33, whose 24-bit sizes lie in tavlok's 8-bit range.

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
            std::size_t start = alternative.rfind(std::string(": ") + program);
            start = alternative.rfind(program, 0) == 0 ? 0
                    : start == std::string::npos      ? start
                                                      : start + 2;
            if (start != std::string::npos) {
                commands.push_back(alternative.substr(start));
                break;
            }
        }
        at = end + 7;
    }
    return commands;
}

// A shell word that sh gives back unchanged.
std::string sh_quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file one writer makes: `script` runs under sh with $IN the source picture (a PPM of the
// given shape), $OUT the file's name and $TOOL the writer's program.
struct MadeFile {
    const char* name;
    int width;
    int height;
    const char* script;
    const char* verdict;
    const char* reason_part;
};

class WrittenFiles : public Checker {
protected:
    // Makes every file with `tool`, skipping the test with a message where it is missing; then
    // the table's checks.
    void make_and_expect(const std::string& tool, const char* what,
                         const std::vector<MadeFile>& files) {
        // A Windows build runs none of them: they are programs of the build machine.
        if (tool.empty()) GTEST_SKIP() << what << " is not installed; these files are not made";
        std::vector<Expected> expected;
        for (const MadeFile& f : files) {
            SCOPED_TRACE(f.name);
            const std::string source =
                "p" + std::to_string(f.width) + "x" + std::to_string(f.height) + ".ppm";
            put(source, make_ppm(f.width, f.height));
            ToolRun run{-1, "", ""};
            const std::string script = "IN=" + source + " OUT=" + f.name +
                                       " TOOL=" + sh_quoted(tool) + "; " + f.script;
            ASSERT_EQ(run_host_program("/bin/sh", {"-c", script}, folder_, &run), 0);
            ASSERT_EQ(run.exit_status, 0) << script << "\n" << run.err;
            expected.push_back({f.name, f.verdict, f.reason_part});
        }
        expect_verdicts(expected, folder_);
    }
};

TEST_F(WrittenFiles, ImageMagick) {
    const char* plain = "\"$TOOL\" \"$IN\" \"$OUT\"";
    const char* bmp2 = "\"$TOOL\" \"$IN\" \"BMP2:$OUT\"";
    const char* bmp3 = "\"$TOOL\" \"$IN\" \"BMP3:$OUT\"";
    make_and_expect(TAVLOK_CONVERT, "ImageMagick's convert", {
        {"im_20x10.bmp", 20, 10, plain, "refused", "a 124-byte information header"},
        {"im_20x84.bmp", 20, 84, plain, "misread", "pixels start at byte 138"},
        {"im_16x32.bmp", 16, 32, plain, "refused", "8-bit range for 16 x 32 but does not fit"},
        {"im_bmp2_20x10.bmp", 20, 10, bmp2, "refused", "a 12-byte information header"},
        {"im_bmp3_20x10.bmp", 20, 10, bmp3, "overlaid", "20 x 10 pixels with 0 filler bytes"},
        {"im_bmp3_21x84.bmp", 21, 84, bmp3, "overlaid", "21 x 84 pixels with 1 filler byte"},
        {"im_bmp3_16x32.bmp", 16, 32, bmp3, "not overlaid", "a 24-bit picture of 16 x 32"},
        {"im_bmp3_16x33.bmp", 16, 33, bmp3, "refused", "8-bit range for 16 x 33 but does not"},
    });
}

TEST_F(WrittenFiles, Pillow) {
    const char* save =
        "\"$TOOL\" -c 'import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).convert(sys.argv[3]).save(sys.argv[2])' \"$IN\" \"$OUT\" ";
    const std::string rgb = std::string(save) + "RGB";
    const std::string p = std::string(save) + "P";
    const std::string l = std::string(save) + "L";
    const std::string one = std::string(save) + "1";
    const std::string rgba = std::string(save) + "RGBA";
    make_and_expect(TAVLOK_PYTHON_PIL, "Python with Pillow", {
        {"pil_rgb_20x10.bmp", 20, 10, rgb.c_str(), "overlaid", "20 x 10 pixels"},
        {"pil_rgb_20x84.bmp", 20, 84, rgb.c_str(), "overlaid", "20 x 84 pixels"},
        {"pil_rgb_16x32.bmp", 16, 32, rgb.c_str(), "not overlaid", "a 24-bit picture of 16 x 32"},
        {"pil_p_20x10.bmp", 20, 10, p.c_str(), "not overlaid", "8-bit, 20 x 10 pixels"},
        {"pil_l_20x10.bmp", 20, 10, l.c_str(), "not overlaid", "8-bit, 20 x 10 pixels"},
        {"pil_1_20x10.bmp", 20, 10, one.c_str(), "refused", "1 bit per pixel"},
        {"pil_rgba_20x10.bmp", 20, 10, rgba.c_str(), "refused", "32 bits per pixel"},
    });
}

TEST_F(WrittenFiles, Netpbm) {
    const char* plain = "\"$TOOL\" \"$IN\" > \"$OUT\" 2>/dev/null";
    const char* rgb = "\"$TOOL\" -bpp 24 \"$IN\" > \"$OUT\" 2>/dev/null";
    const char* os2 = "\"$TOOL\" -os2 -bpp 24 \"$IN\" > \"$OUT\" 2>/dev/null";
    make_and_expect(TAVLOK_PPMTOBMP, "netpbm's ppmtobmp", {
        {"np_10x10.bmp", 10, 10, plain, "not overlaid", "8-bit, 10 x 10 pixels"},
        {"np_20x84.bmp", 20, 84, plain, "overlaid", "20 x 84 pixels"},
        {"np_24_20x10.bmp", 20, 10, rgb, "overlaid", "20 x 10 pixels"},
        {"np_24_16x32.bmp", 16, 32, rgb, "not overlaid", "a 24-bit picture of 16 x 32"},
        {"np_24_16x33.bmp", 16, 33, rgb, "refused", "8-bit range for 16 x 33 but does not"},
        {"np_os2_20x10.bmp", 20, 10, os2, "refused", "a 12-byte information header"},
    });
}

// The fix line's two commands, run by sh as printed, turn every file they are offered for into
// one that tavlok overlays; where no conversion can help, the line says so instead.
TEST_F(Checker, FixCommandsMakeFilesThatAreOverlaid) {
    const std::string convert = TAVLOK_CONVERT;
    if (convert.empty() || std::string(TAVLOK_PPMTOBMP).empty() ||
        std::string(TAVLOK_BMPTOPNM).empty()) {
        GTEST_SKIP() << "ImageMagick's convert or netpbm is not installed";
    }
    const struct {
        const char* name;
        int width;
        int height;
        const char* format;  // what ImageMagick writes it as
        bool convertible;
    } files[] = {
        {"v5.bmp", 20, 10, "", true},          {"v5 84 rows.bmp", 20, 84, "", true},
        {"os2.bmp", 21, 10, "BMP2:", true},    {"gray.bmp", 20, 10, "-type Palette BMP3:", true},
        {"-dash.bmp", 30, 7, "", true},        {"it's.bmp", 20, 10, "", true},
        {"small.bmp", 16, 32, "BMP3:", true},  {"small33.bmp", 16, 33, "", true},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        put("source.ppm", make_ppm(f.width, f.height));
        ToolRun run{-1, "", ""};
        const std::string script = sh_quoted(convert) + " source.ppm " + f.format +
                                   sh_quoted((f.name[0] == '-' ? "./" : "") + std::string(f.name));
        ASSERT_EQ(run_host_program("/bin/sh", {"-c", script}, folder_, &run), 0);
        ASSERT_EQ(run.exit_status, 0) << script << "\n" << run.err;
        std::map<std::string, Report> reports = parse_reports(check({"--", f.name}).out);
        const Report& r = reports[f.name];
        ASSERT_NE(r.verdict, "overlaid") << r.line;
        if (!f.convertible) {
            EXPECT_EQ(r.fix.rfind("none by conversion", 0), 0u) << r.fix;
            continue;
        }
        const std::vector<std::string> commands = fix_commands(r.fix);
        ASSERT_FALSE(commands.empty()) << r.fix;
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            std::string stem(f.name);
            const std::string converted = stem.substr(0, stem.size() - 4) + "-24bit.bmp";
            std::error_code ec;
            fs::remove(path(converted), ec);
            ASSERT_EQ(run_host_program("/bin/sh", {"-c", command + " 2>/dev/null"}, folder_, &run), 0);
            EXPECT_EQ(run.exit_status, 0);
            const ToolRun checked = check({"--", converted});
            EXPECT_EQ(checked.exit_status, 0) << checked.out;
            EXPECT_EQ(parse_reports(checked.out)[converted].verdict, "overlaid") << checked.out;
        }
    }
}

}  // namespace
