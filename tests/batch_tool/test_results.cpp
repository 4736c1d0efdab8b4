// tavlok-batch's results against tavlok's: every file of the BMP suites, crafted geometries,
// hostile names; and its refusals, summary, exit statuses and name lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "batch/record.h"
#include "batch_test.h"
#include "bmp_fixture.h"
#include "check/check.h"
#include "console_text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#endif

namespace fs = std::filesystem;

namespace {

// A 24-bit file `width` x `height` with `padding` filler bytes a row (0xEE) and pixel bytes that
// differ from pixel to pixel, row to row and channel to channel.
Bytes photo(int width, int height, int padding) {
    return make_bmp24(width, height, padding, pattern_byte);
}

// A crafted 24-bit picture: its name, size and filler bytes a row.
struct Picture {
    const char* name;
    int width;
    int height;
    int padding;
};

// A small logo with filler of its own, one wider and higher than every crafted photo but the
// large ones, and one as wide as none of them.
const Picture kLogos[] = {
    {"small-padded", 3, 2, 3},
    {"large", 700, 620, 0},
    {"narrow-tall", 1, 300, 1},
};

}  // namespace

class BatchResults : public BatchTest {
protected:
    // Runs one batch of every file in `folder` (relative) with the logo, into a fresh output
    // folder; then, for each file: tavlok-check calls it overlaid, and the result is tavlok's,
    // byte for byte; or it does not, and it has exactly its one line and no result.
    void expect_as_tavlok(const std::string& folder, const std::string& logo) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(path(folder), ec)) {
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
        ASSERT_FALSE(names.empty()) << folder;
        std::sort(names.begin(), names.end());
        const std::string out = "out-" + std::to_string(++batches_);
        fs::create_directory(path(out), ec);
        std::vector<std::string> args{"-s", logo, "-o", out, "--"};
        for (const std::string& name : names) args.push_back(path(folder + "/" + name));
        const ToolRun run = batch(args);

        std::multiset<std::string> lines;
        for (const std::string& line : text_lines(run.out)) lines.insert(line);
        std::size_t marked = 0;
        std::set<std::string> causes;
        for (const std::string& name : names) {
            SCOPED_TRACE(folder + "/" + name + " with " + logo);
            const std::string input = path(folder + "/" + name);
            const bool result_written = fs::exists(path(out + "/" + name), ec);
            if (judged_overlaid(input)) {
                ++marked;
                ASSERT_TRUE(result_written);
                const Bytes want = tavlok_result(folder + "/" + name, logo);
                ASSERT_FALSE(want.empty()) << "tavlok wrote nothing";
                expect_same_bytes(get(out + "/" + name), want, name);
            } else {
                EXPECT_FALSE(result_written);
                std::string cause;
                EXPECT_EQ(lines.count(expected_report_line(input, &cause)), 1u) << run.out;
                causes.insert(cause);
            }
        }
        // One line for each file not marked, one for each cause, then the summary.
        EXPECT_EQ(text_lines(run.out).size(), names.size() - marked + causes.size() + 1)
            << run.out;
        EXPECT_NE(summary_line(run.out).find(std::to_string(marked) + " marked, " +
                                             std::to_string(names.size() - marked) +
                                             " not marked, 0 failed, 0 skipped"),
                  std::string::npos) << run.out;
        EXPECT_EQ(run.exit_status, marked == names.size() ? 0 : 1);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(temporaries(out).empty());
    }

    void put_logos() {
        for (const Picture& logo : kLogos) {
            put(std::string(logo.name) + ".bmp",
                make_bmp24(logo.width, logo.height, logo.padding, logo_byte));
        }
    }

    int batches_ = 0;
};

TEST_F(BatchResults, CraftedGeometriesAsTavlokWritesThem) {
    // Photos narrower, wider, lower and higher than each logo, every row filler, the filler
    // tavlok infers where rows need none, a width of 0, an 8-bit file, and photos large enough
    // that rows straddle the streaming buffer and the unchanged rest goes by the in-kernel copy.
    const Picture photos[] = {
        {"1x1.bmp", 1, 1, 1},        {"2x3.bmp", 2, 3, 2},         {"4x2-pad3.bmp", 4, 2, 3},
        {"5x3.bmp", 5, 3, 1},        {"zero-width.bmp", 0, 5, 0},  {"127x64.bmp", 127, 64, 3},
        {"701x650.bmp", 701, 650, 1}, {"1500x1200.bmp", 1500, 1200, 0},
    };
    fs::create_directory(path("photos"));
    for (const Picture& p : photos) {
        put(std::string("photos/") + p.name, photo(p.width, p.height, p.padding));
    }
    put("photos/paletted.bmp", paletted());
    put_logos();
    for (const Picture& logo : kLogos) expect_as_tavlok("photos", std::string(logo.name) + ".bmp");
}

TEST_F(BatchResults, EveryFileOfTheBmpSuitesAsTavlokWritesIt) {
    put_logos();
    // The suite's three folders each hold distinct names; a batch takes one folder at a time.
    std::vector<std::string> folders;
    std::error_code ec;
    for (const char* root : {TAVLOK_BMPSUITE, TAVLOK_SHARED_SAMPLES}) {
        if (!fs::is_directory(root, ec)) {
            std::printf("[ SKIPPED  ] %s is not here: its files are left out\n", root);
            continue;
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, ec)) {
            if (!entry.is_directory()) continue;
            bool has_bmp = false;
            for (const fs::directory_entry& file : fs::directory_iterator(entry.path(), ec)) {
                has_bmp = has_bmp || file.path().extension() == ".bmp";
            }
            if (has_bmp) folders.push_back(entry.path().string());
        }
    }
    if (folders.empty()) GTEST_SKIP() << "no BMP suite here";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // A copy inside the test's folder keeps the names short for tavlok's 127 characters.
        const std::string copy = "suite-" + std::to_string(i);
        fs::create_directory(path(copy));
        for (const fs::directory_entry& file : fs::directory_iterator(folders[i], ec)) {
            if (file.is_regular_file() && file.path().extension() == ".bmp") {
                fs::copy_file(file.path(), path(copy + "/" + file.path().filename().string()));
            }
        }
        SCOPED_TRACE(folders[i]);
        expect_as_tavlok(copy, "small-padded.bmp");
        expect_as_tavlok(copy, "large.bmp");
    }
}

#ifndef _WIN32
// Names that a shell or a report could mangle: each photo marked as tavlok marks it, each
// 8-bit file exactly one line (a newline shown as "\n") and no result.
TEST_F(BatchResults, HostileNames) {
    const std::vector<std::string> names = {
        "with space.bmp", "quote'double\".bmp", "pipe|amp&.bmp", "back\\slash.bmp",
        "dollar$HOME.bmp", "-leading-dash.bmp", "non-utf8-\xff\xfe.bmp", "new\nline.bmp",
    };
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    fs::create_directory(path("good"));
    fs::create_directory(path("bad"));
    for (const std::string& name : names) {
        put("good/" + name, photo(9, 4, 1));
        put("bad/" + name, paletted());
    }
    expect_as_tavlok("good", "logo.bmp");
    expect_as_tavlok("bad", "logo.bmp");
}
#endif

class BatchRefusals : public BatchTest {};

// Everything that stops a batch before it starts: exit 2, a message on standard error naming
// the files, nothing on standard output, nothing written.
TEST_F(BatchRefusals, StopBeforeAnythingIsWritten) {
    put("p.bmp", photo(4, 4, 0));
    put("q.bmp", photo(5, 4, 1));
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("logo8.bmp", paletted());
    fs::create_directory(path("out"));
    fs::create_directory(path("a"));
    fs::create_directory(path("b"));
    put("a/same.bmp", photo(4, 4, 0));
    put("b/same.bmp", photo(4, 4, 0));
    put("out/in-out.bmp", photo(4, 4, 0));
    put("not-a-folder", photo(4, 4, 0));
    std::error_code ec;
    fs::create_hard_link(path("p.bmp"), path("out/p.bmp"), ec);
    ASSERT_FALSE(ec) << ec.message();
#ifndef _WIN32
    fs::create_directory_symlink("out", path("link-to-out"), ec);
    ASSERT_FALSE(ec) << ec.message();
#endif
    const std::string check_reason = [&] {
        CheckReport report;
        judge_file(path("logo8.bmp").c_str(), kRoleSecondary, &report);
        return report.reason;
    }();
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> said;  // each a part of standard error
    } cases[] = {
        {"no arguments", {}, {"Usage: tavlok-batch"}},
        {"unknown option", {"-s", "logo.bmp", "-o", "out", "-x", "q.bmp"}, {"-x"}},
        {"no logo", {"-o", "out", "q.bmp"}, {"-s"}},
        {"no output folder", {"-s", "logo.bmp", "q.bmp"}, {"-o"}},
        {"no files", {"-s", "logo.bmp", "-o", "out"}, {"no file"}},
        {"zero threads", {"-s", "logo.bmp", "-o", "out", "-j", "0", "q.bmp"}, {"-j"}},
        {"threads not a number", {"-s", "logo.bmp", "-o", "out", "--jobs=2x", "q.bmp"}, {"2x"}},
        {"value missing", {"-s", "logo.bmp", "q.bmp", "-o"}, {"-o"}},
        {"empty root", {"--root=", "-s", "logo.bmp", "-o", "out", "q.bmp"}, {"--root"}},
        {"root not a folder", {"--root", "q.bmp", "-s", "logo.bmp", "-o", "out", "q.bmp"},
         {"the root q.bmp is not a folder"}},
        {"missing root", {"--root", "nowhere", "-s", "logo.bmp", "-o", "out", "q.bmp"},
         {"the root nowhere is not a folder"}},
        {"one path below the root twice",
         {"--root", "a", "-s", "logo.bmp", "-o", "out", "a/same.bmp", "./a//same.bmp"},
         {"a/same.bmp", "./a//same.bmp"}},
        {"8-bit logo", {"-s", "logo8.bmp", "-o", "out", "q.bmp"}, {"logo8.bmp", check_reason}},
        {"missing logo", {"-s", "nothing.bmp", "-o", "out", "q.bmp"}, {"nothing.bmp"}},
        {"output folder under a file", {"-s", "logo.bmp", "-o", "not-a-folder/out", "q.bmp"},
         {"not-a-folder/out"}},
        {"output folder a file", {"-s", "logo.bmp", "-o", "not-a-folder", "q.bmp"},
         {"not-a-folder"}},
        // The folders made for a refused run go again.
        {"missing output folder, refused",
         {"-s", "logo.bmp", "-o", "new/deeper", "a/same.bmp", "b/same.bmp"},
         {"a/same.bmp", "b/same.bmp"}},
        {"same base name", {"-s", "logo.bmp", "-o", "out", "q.bmp", "a/same.bmp", "b/same.bmp"},
         {"a/same.bmp", "b/same.bmp"}},
        {"one file twice", {"-s", "logo.bmp", "-o", "out", "q.bmp", "./q.bmp"}, {"./q.bmp"}},
        {"input in the output folder",
         {"-s", "logo.bmp", "-o", "out", "q.bmp", "out/in-out.bmp"}, {"out/in-out.bmp"}},
        {"input by another spelling",
         {"-s", "logo.bmp", "-o", "./a/../out/", "q.bmp", "out/../out/in-out.bmp"},
         {"out/../out/in-out.bmp"}},
        {"input as a hard link", {"-s", "logo.bmp", "-o", "out", "q.bmp", "p.bmp"},
         {"out/p.bmp", "p.bmp"}},
        {"output folder itself", {"-s", "logo.bmp", "-o", ".", "q.bmp"}, {"q.bmp"}},
#ifndef _WIN32
        {"input through a symbolic link",
         {"-s", "logo.bmp", "-o", "out", "link-to-out/in-out.bmp"}, {"link-to-out/in-out.bmp"}},
#endif
        {"result over the logo", {"-s", "out/in-out.bmp", "-o", "out", "a/in-out.bmp"},
         {"out/in-out.bmp"}},
    };
    put("a/in-out.bmp", photo(4, 4, 0));
    const std::set<std::string> before = [&] {
        std::set<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(path("out"))) {
            names.insert(e.path().filename().string());
        }
        return names;
    }();
    const auto expect_refused = [&](const std::vector<std::string>& args,
                                    const std::vector<std::string>& said) {
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        for (const std::string& part : said) {
            EXPECT_NE(run.err.find(part), std::string::npos) << "no " << part << " in: " << run.err;
        }
        std::set<std::string> now;
        for (const fs::directory_entry& e : fs::directory_iterator(path("out"))) {
            now.insert(e.path().filename().string());
        }
        EXPECT_EQ(now, before);
        EXPECT_FALSE(fs::exists(path("q.bmp.out"), ec));
        EXPECT_FALSE(fs::exists(path("new"), ec));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.args, c.said);
    }
    // The results that would replace an input or the logo, among 20 more photos: the results
    // already there are then found in a listing of the output folder.
    fs::create_directory(path("many"));
    for (int i = 0; i < 20; ++i) put("many/m" + std::to_string(i) + ".bmp", photo(4, 5 + i, 0));
    const std::set<std::string> replacing = {
        "input in the output folder", "input by another spelling", "input as a hard link",
        "output folder itself", "input through a symbolic link", "result over the logo"};
    for (const auto& c : cases) {
        if (replacing.count(c.what) == 0) continue;
        SCOPED_TRACE(std::string(c.what) + ", among 20 more photos");
        std::vector<std::string> args = c.args;
        args.push_back("many");
        expect_refused(args, c.said);
    }
    expect_same_bytes(get("out/in-out.bmp"), photo(4, 4, 0), "the input in the output folder");
}

TEST_F(BatchRefusals, HelpAndVersion) {
    const ToolRun help = batch({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    const std::string usage =
        "Usage: tavlok-batch [OPTIONS] -s LOGO -o OUTDIR [--] FILE|FOLDER...\n";
    EXPECT_EQ(help.out.rfind(console_bytes(usage), 0), 0u) << help.out;
    for (const char* option : {"--secondary", "--output-dir", "--jobs", "--null-list",
                               "--skip-existing", "--fsync", "--root",
                               "--format own|bmp|jpeg|png", "--quality", "--preview FILE.png",
                               "--preview-count N", "--help", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // What it takes, as it takes it today: a logo in a decoded format, photos beyond BMP.
    for (const char* taken : {"a PNG with alpha", "JPEG, PNG, TIFF, WebP and GIF"}) {
        EXPECT_NE(help.out.find(taken), std::string::npos) << taken;
    }
    EXPECT_EQ(help.out.find("LOGO.bmp"), std::string::npos) << help.out;
    const ToolRun version = batch({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, console_bytes(std::string("tavlok-batch ") + TAVLOK_VERSION + "\n"));
}

class BatchRuns : public BatchTest {};

// The summary and the exit status of a batch that marks everything, one that does not, and a
// rerun with -k that leaves an existing result alone.
TEST_F(BatchRuns, SummaryExitStatusAndSkipping) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(40, 30, 0));
    put("q.bmp", photo(41, 30, 1));
    put("pal.bmp", paletted());
    fs::create_directory(path("out"));
    const ToolRun all = batch({"-s", "logo.bmp", "-o", "out", "-j", "2", "p.bmp", "q.bmp"});
    EXPECT_EQ(all.exit_status, 0);
    EXPECT_EQ(text_lines(all.out).size(), 1u) << all.out;
    EXPECT_EQ(summary_line(all.out).rfind("tavlok-batch: 2 marked, 0 not marked, 0 failed, "
                                          "0 skipped; 0.0 MB in ", 0), 0u) << all.out;

    const ToolRun some = batch({"-s", "logo.bmp", "-o", "out", "p.bmp", "pal.bmp"});
    EXPECT_EQ(some.exit_status, 1);
    EXPECT_EQ(summary_line(some.out).rfind("tavlok-batch: 1 marked, 1 not marked, 0 failed, "
                                           "0 skipped", 0), 0u) << some.out;

    // Standard error is not a terminal here: no progress line.
    EXPECT_EQ(all.err + some.err, "");
}

// However OUTDIR's name ends, the results and the record of them go in the same folder, and a
// second -k run finds the record there and skips. Off Windows '\' is a byte of a name like any
// other: "out\" is a folder of that name, not "out".
TEST_F(BatchRuns, ResultsAndTheirRecordShareTheFolderHoweverItIsSpelled) {
#ifdef _WIN32
    const char* const backslash_folder = "out";
#else
    const char* const backslash_folder = "out\\";
#endif
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(40, 30, 0));
    const struct {
        const char* given;
        const char* folder;
    } cases[] = {{"out", "out"}, {"out/", "out"}, {"out//", "out"}, {"out\\", backslash_folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        fs::remove_all(path(backslash_folder), ec);
        fs::create_directory(path(c.folder));
        const ToolRun first = batch({"-k", "-s", "logo.bmp", "-o", c.given, "p.bmp"});
        ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
        EXPECT_TRUE(fs::is_regular_file(path(std::string(c.folder) + "/p.bmp")));
        EXPECT_TRUE(fs::is_regular_file(path(std::string(c.folder) + "/.tavlok-batch-made")));
        for (const fs::directory_entry& entry : fs::directory_iterator(path("."))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".tavlok-batch-made"), std::string::npos) << name;
        }
        const ToolRun again = batch({"-k", "-s", "logo.bmp", "-o", c.given, "p.bmp"});
        EXPECT_EQ(summary_line(again.out).rfind("tavlok-batch: 0 marked, 0 not marked, 0 failed, "
                                                "1 skipped", 0), 0u) << again.out << again.err;
    }
}

// -k leaves out a result only while it is the file made from the photo and the logo as they are
// now: each change below makes again what it touched, and only that. With 20 more photos the
// results already there are found in one listing of the output folder instead of a stat each.
// Also on JPEGs and PNGs that convert writes, marked with --convert in their own format, each
// result then the one a run without -k writes.
TEST_F(BatchRuns, SkipOnlyWhatIsUpToDate) {
    const struct {
        const char* kind;  // the photos' extension
        int extra;
    } sets[] = {{"bmp", 0}, {"bmp", 20}, {"jpg", 0}, {"png", 0}};
    for (const auto& set : sets) {
        const std::string ext = set.kind;
        const bool own = ext != "bmp";
        const int extra = set.extra;
        SCOPED_TRACE(ext + " photos and " + std::to_string(extra) + " more");
        ToolRun probe{-1, "", ""};
#ifdef TAVLOK_HAS_DECODER
        const bool converts = run_host("/bin/sh", {"-c", "command -v convert"}, folder_,
                                       &probe) == 0 && probe.exit_status == 0;
#else
        const bool converts = false;
#endif
        if (own && !converts) {
            std::printf("[ SKIPPED  ] the %s photos: no decoder in this build or no "
                        "ImageMagick's convert here\n", set.kind);
            continue;
        }
        // Photo `stem`: the BMP itself, or convert's picture of it, with `comment` (each of one
        // length, so that a new comment alone changes the file but not its length).
        const auto put_photo = [&](const std::string& stem, const Bytes& bmp,
                                   const std::string& comment) {
            if (!own) return put(stem + ".bmp", bmp);
            put(stem + "-source.bmp", bmp);
            ToolRun made{-1, "", ""};
            EXPECT_EQ(run_host("/bin/sh", {"-c", "convert " + stem + "-source.bmp -comment " +
                                                     comment + " -define png:exclude-chunks=date,"
                                                     "time " + stem + "." + ext}, folder_, &made),
                      0);
            EXPECT_EQ(made.exit_status, 0) << made.err;
        };
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        const std::string p = "p." + ext;
        const std::string q = "q." + ext;
        std::vector<std::string> inputs{p, q};
        if (extra > 0) {
            fs::create_directory(path("many"), ec);
            for (int i = 0; i < extra; ++i) {
                put("many/m" + std::to_string(i) + ".bmp", photo(8, 3 + i, 0));
            }
            inputs.push_back("many");
        }
        put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
        put_photo("p", photo(40, 30, 0), "first");
        put_photo("q", photo(41, 30, 1), "first");
        std::vector<std::string> args{"-s", "logo.bmp", "-o", "out"};
        if (own) args.push_back("--convert");
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ToolRun first = batch(args);
        ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
        std::vector<std::string> clean = args;
        clean[3] = "clean";
        args.insert(args.begin(), "-k");
        // Marked and skipped of p and q; the logo's change makes every result again.
        const struct {
            const char* what;
            std::function<void()> change;
            int marked;
            bool all;
        } steps[] = {
            {"nothing changed", [] {}, 0, false},
            {"a result replaced", [&] { put("out/" + q, Bytes{'k', 'e', 'e', 'p'}); }, 1, false},
            {"a result emptied in place", [&] { fs::resize_file(path("out/" + p), 0); }, 1,
             false},
            {"a result cut in place", [&] { fs::resize_file(path("out/" + q), 100); }, 1, false},
            {"a result removed", [&] { fs::remove(path("out/" + p)); }, 1, false},
            {"a result edited in place, its time set back",
             [&] {
                 const auto time = fs::last_write_time(path("out/" + p));
                 std::fstream file(path("out/" + p),
                                   std::ios::in | std::ios::out | std::ios::binary);
                 file.seekg(60);
                 const int byte = file.get();
                 file.seekp(60);
                 file.put(static_cast<char>(~byte));
                 file.close();
                 fs::last_write_time(path("out/" + p), time);
             },
             1, false},
            {"the logo changed", [this] { put("logo.bmp", make_bmp24(3, 2, 3, pattern_byte)); },
             2, true},
            {"a photo changed", [&] { put_photo("p", photo(40, 29, 0), "first"); }, 1, false},
            {"a photo changed, its time set back",
             [&] {
                 const auto time = fs::last_write_time(path(q));
                 const auto size = fs::file_size(path(q));
                 // Of the same length: new pixels in a BMP, a new comment in a JPEG or PNG.
                 if (own) {
                     put_photo("q", photo(41, 30, 1), "other");
                 } else {
                     put(q, make_bmp24(41, 30, 1, logo_byte));
                 }
                 EXPECT_EQ(fs::file_size(path(q)), size);
                 fs::last_write_time(path(q), time);
             },
             1, false},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            const ToolRun run = batch(args);
            EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
            const int marked = step.marked + (step.all ? extra : 0);
            const int skipped = 2 - step.marked + (step.all ? 0 : extra);
            const std::string summary = "tavlok-batch: " + std::to_string(marked) +
                                        " marked, 0 not marked, 0 failed, " +
                                        std::to_string(skipped) + " skipped";
            EXPECT_EQ(summary_line(run.out).rfind(summary, 0), 0u) << run.out;
            if (own) {
                fs::remove_all(path("clean"), ec);
                const ToolRun whole = batch(clean);
                EXPECT_EQ(whole.exit_status, 0) << whole.out << whole.err;
            }
            for (const std::string& name : {p, q}) {
                expect_same_bytes(get("out/" + name), own ? get("clean/" + name)
                                                          : tavlok_result(name, "logo.bmp"),
                                  name);
            }
        }
    }
}

// A result is recorded for -k only when its photo and the logo were last changed before the tick
// of the file clock in which the batch stamped them: a change of the same length later in that
// tick would leave the stamp as it was, and -k would keep a result made from the contents
// before. Files older than the tick are recorded and -k leaves their results. Where the photo or
// the logo is not older (on Windows, here, its time of last write set ahead of the clock, which
// shows what a change in the tick shows, every time), the results are written and counted all
// the same but not recorded, and -k makes them again. Elsewhere the status time decides, which
// every write sets from the clock: a time of last change set ahead by a writer (a camera's date
// running fast) leaves the result recorded.
TEST_F(BatchRuns, OnlyPhotosAndLogosOlderThanTheTickOfTheirStampAreRecorded) {
#ifdef _WIN32
    const int photo_ahead = 1;
    const int logo_ahead = 2;
#else
    const int photo_ahead = 0;
    const int logo_ahead = 0;
#endif
    const struct {
        const char* ahead;  // the file whose time is set ahead, or ""
        int made_again;     // of p and q, by the -k run
    } cases[] = {{"", 0}, {"p.bmp", photo_ahead}, {"logo.bmp", logo_ahead}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ahead of the clock: ") + c.ahead);
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
        put("p.bmp", photo(40, 30, 0));
        put("q.bmp", photo(41, 30, 1));
        if (c.ahead[0] != '\0') {
            fs::last_write_time(path(c.ahead),
                                fs::file_time_type::clock::now() + std::chrono::hours(1));
        }
        const std::vector<std::string> args{"-s", "logo.bmp", "-o", "out", "p.bmp", "q.bmp"};
        const ToolRun first = batch(args);
        EXPECT_EQ(summary_line(first.out).rfind("tavlok-batch: 2 marked, 0 not marked, 0 failed, "
                                                "0 skipped", 0), 0u) << first.out << first.err;
        std::vector<std::string> again_args = args;
        again_args.insert(again_args.begin(), "-k");
        const ToolRun again = batch(again_args);
        const std::string summary = "tavlok-batch: " + std::to_string(c.made_again) +
                                    " marked, 0 not marked, 0 failed, " +
                                    std::to_string(2 - c.made_again) + " skipped";
        EXPECT_EQ(summary_line(again.out).rfind(summary, 0), 0u) << again.out << again.err;
        for (const char* name : {"p.bmp", "q.bmp"}) {
            expect_same_bytes(get(std::string("out/") + name), tavlok_result(name, "logo.bmp"),
                              name);
        }
    }
}

// The same in a real race: a photo written just before a batch that stamps it within the same
// tick of the file clock. Its result is not recorded, so that a change of the same length right
// after it, which its stamp need not show, is made by -k. Each try writes a photo of its own and
// starts the batch at once, until the file clock, read once the batch has ended, is not past the
// photo's last change: then the batch's stamp, taken earlier, was not older than its tick either.
// Where the clock always moved first (a slow start), the test skips.
TEST_F(BatchRuns, PhotoStampedInTheTickOfItsChangeIsMadeAgainByK) {
    const int kTries = 200;
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    fs::create_directory(path("out"));
    wait_for_file_clock();
    const auto later = [](const FileTime& a, const FileTime& b) {
        return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
    };
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::string name = "p" + std::to_string(attempt) + ".bmp";
        put(name, photo(40, 30, 0));
        const ToolRun first = batch_at_once({"-s", "logo.bmp", "-o", "out", name});
        const FileTime after_run = file_clock_now();
        ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
        FileStamp stamp;
        ASSERT_EQ(stamp_named_file(path(name).c_str(), &stamp), 0);
        // The photo's last change: the later of its two times (Windows has one).
        const FileTime contents{stamp.seconds, stamp.nanoseconds};
        const FileTime status{stamp.status_seconds, stamp.status_nanoseconds};
        if (later(after_run, later(status, contents) ? status : contents)) continue;
        MadeRecord record;
        read_record(path("out"), &record);
        EXPECT_EQ(record.entries.count(name), 0u) << "the photo was recorded";
        // Another picture of the same length.
        put(name, make_bmp24(40, 30, 0, logo_byte));
        const ToolRun again = batch({"-k", "-s", "logo.bmp", "-o", "out", name});
        EXPECT_EQ(summary_line(again.out).rfind("tavlok-batch: 1 marked, 0 not marked, 0 failed, "
                                                "0 skipped", 0), 0u) << again.out << again.err;
        expect_same_bytes(get("out/" + name), tavlok_result(name, "logo.bmp"), name);
        return;
    }
    GTEST_SKIP() << "in " << kTries << " tries the file clock always passed the photo's change "
                 << "before its batch ended";
}

// Inputs that the batch cannot open, as photos and as the logo: each gets tavlok-check's cause,
// judged from that failed open (a missing file, a FIFO, which is never opened, a file that may
// not be read), and the batch goes on with the other photos or, for the logo, stops.
TEST_F(BatchRuns, InputsThatCannotBeOpenedAreJudgedAsTavlokCheckJudgesThem) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(4, 4, 0));
    fs::create_directory(path("out"));
    std::vector<std::string> unopenable{path("missing.bmp")};
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(path("fifo.bmp").c_str(), 0600), 0);
    unopenable.push_back(path("fifo.bmp"));
    put("unreadable.bmp", photo(4, 4, 0));
    ASSERT_EQ(::chmod(path("unreadable.bmp").c_str(), 0), 0);
    // A privileged user reads it all the same: then it is an ordinary photo, left out here.
    if (::access(path("unreadable.bmp").c_str(), R_OK) != 0) {
        unopenable.push_back(path("unreadable.bmp"));
    }
#endif
    std::vector<std::string> args{"-s", "logo.bmp", "-o", "out", "-j", "1", "p.bmp"};
    args.insert(args.end(), unopenable.begin(), unopenable.end());
    const ToolRun photos = batch(args);
    EXPECT_EQ(photos.exit_status, 1) << photos.out << photos.err;
    const std::vector<std::string> lines = text_lines(photos.out);
    // One line for each, in the order of the inputs, one for each cause, then the summary.
    ASSERT_EQ(lines.size(), 2 * unopenable.size() + 1) << photos.out;
    for (std::size_t i = 0; i < unopenable.size(); ++i) {
        SCOPED_TRACE(unopenable[i]);
        EXPECT_EQ(lines[i], expected_report_line(unopenable[i])) << photos.out;
    }
    EXPECT_EQ(photos.err, "");
    expect_same_bytes(get("out/p.bmp"), tavlok_result("p.bmp", "logo.bmp"), "p.bmp");

    for (const std::string& logo : unopenable) {
        SCOPED_TRACE("the logo " + logo);
        const ToolRun run = batch({"-s", logo, "-o", "out", "p.bmp"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, console_bytes("tavlok-batch: the logo " +
                                         expected_verdict_line(logo, kRoleSecondary) + "\n"));
    }
}

#ifndef _WIN32
// The record -k trusts, OUTDIR/.tavlok-batch-made, is another name in the output folder that
// anyone who may write there can make: a link to a file elsewhere, a FIFO, a second name of
// another file, another user's file, a folder. Each is left as it is, nothing is written through
// it, no run waits for it; the photos are marked and a line says that no result is recorded
// (and with -k that every result is made again). Each run has a time limit, so a wait fails.
TEST_F(BatchRuns, ARecordThatIsNotAFileOfOurOwnIsNeitherReadNorWritten) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(40, 30, 0));
    const std::string record = "out/.tavlok-batch-made";
    const struct {
        const char* what;
        const char* said;
        std::function<bool()> make;  // false: cannot be set up here
    } cases[] = {
        {"a symbolic link to a file elsewhere", "is a symbolic link",
         [&] { return ::symlink("../outside", path(record).c_str()) == 0; }},
        {"a dangling symbolic link", "is a symbolic link",
         [&] { return ::symlink("../nowhere", path(record).c_str()) == 0; }},
        {"a FIFO", "is not a regular file",
         [&] { return ::mkfifo(path(record).c_str(), 0600) == 0; }},
        {"a folder", "is not a regular file",
         [&] { return ::mkdir(path(record).c_str(), 0700) == 0; }},
        {"a second name of a file elsewhere", "has other names too (hard links)",
         [&] { return ::link(path("outside").c_str(), path(record).c_str()) == 0; }},
        {"another user's file", "belongs to another user",
         [&] {
             put(record, Bytes{});
             return ::geteuid() == 0 && ::chown(path(record).c_str(), 65534, 65534) == 0;
         }},
    };
    const std::vector<std::string> limit = {"--time-limit", "20"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        fs::create_directory(path("out"));
        put("outside", Bytes{'k', 'e', 'e', 'p'});
        if (!c.make()) {
            std::printf("left out: %s, which cannot be made here\n", c.what);
            continue;
        }
        const auto kind = fs::symlink_status(path(record)).type();
        const std::uintmax_t length =
            kind == fs::file_type::regular ? fs::file_size(path(record)) : 0;
        const ToolRun plain = limited_batch(limit, {"-s", "logo.bmp", "-o", "out", "p.bmp"});
        EXPECT_EQ(plain.exit_status, 0) << plain.out << plain.err;
        EXPECT_EQ(summary_line(plain.out).rfind("tavlok-batch: 1 marked, 0 not marked, 0 failed",
                                                0), 0u) << plain.out;
        EXPECT_EQ(plain.err, "tavlok-batch: the record of the results made, " + record + " " +
                                 c.said + ": it was not written, so -k will make this run's "
                                 "results again; remove it\n");
        const ToolRun kept = limited_batch(limit, {"-k", "-s", "logo.bmp", "-o", "out", "p.bmp"});
        EXPECT_EQ(kept.exit_status, 0) << kept.out << kept.err;
        EXPECT_EQ(summary_line(kept.out).rfind("tavlok-batch: 1 marked, 0 not marked, 0 failed, "
                                               "0 skipped", 0), 0u) << kept.out;
        EXPECT_EQ(kept.err, "tavlok-batch: -k: the record of the results made, " + record + " " +
                                c.said + ": it is neither read nor written, so every result "
                                "is made again and none is recorded; remove it\n");
        expect_same_bytes(get("out/p.bmp"), tavlok_result("p.bmp", "logo.bmp"), "p.bmp");
        EXPECT_EQ(get("outside"), (Bytes{'k', 'e', 'e', 'p'}));
        EXPECT_FALSE(fs::exists(path("nowhere")));
        EXPECT_EQ(fs::symlink_status(path(record)).type(), kind);
        if (kind == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(path(record)), length);
        }
    }
}

// A record past its bound (a sparse file of 3 GiB whose first entry is p.bmp's) is read up to
// the bound, in little memory: -k keeps p.bmp and says that the rest is left out; a run adds
// nothing to it and says which results -k will make again.
TEST_F(BatchRuns, ARecordPastItsBoundIsReadInPartAndNotAddedTo) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(40, 30, 0));
    fs::create_directory(path("out"));
    const ToolRun first = batch({"-s", "logo.bmp", "-o", "out", "p.bmp"});
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    const std::string record = "out/.tavlok-batch-made";
    const std::uintmax_t size = std::uintmax_t{3} << 30;
    std::error_code ec;
    fs::resize_file(path(record), size, ec);
    if (ec) GTEST_SKIP() << "no file of 3 GiB here: " << ec.message();
    // Far less memory than the record's length; where a sanitizer or an emulator keeps such a
    // limit from the program, the lines and counts are still checked.
    std::vector<std::string> limits = {"--time-limit", "60"};
    if (!kProgramsSanitized && !runs_emulated()) {
        limits.insert(limits.end(), {"--address-space", "1073741824"});
    }
    const ToolRun kept = limited_batch(limits, {"-k", "-j", "1", "-s", "logo.bmp", "-o", "out",
                                                "p.bmp"});
    EXPECT_EQ(kept.exit_status, 0) << kept.out << kept.err;
    EXPECT_EQ(summary_line(kept.out).rfind("tavlok-batch: 0 marked, 0 not marked, 0 failed, "
                                           "1 skipped", 0), 0u) << kept.out;
    EXPECT_EQ(kept.err, "tavlok-batch: -k: the record of the results made, " + record +
                            ", holds more than 64 MiB or 524288 results: the results past that "
                            "are made again\n");
    const ToolRun plain = limited_batch(limits, {"-j", "1", "-s", "logo.bmp", "-o", "out",
                                                 "p.bmp"});
    EXPECT_EQ(plain.exit_status, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.err, "tavlok-batch: the record of the results made, " + record +
                             ", is full (64 MiB): 1 result was not recorded, so -k will make "
                             "it again\n");
    EXPECT_EQ(fs::file_size(path(record)), size);
    expect_same_bytes(get("out/p.bmp"), tavlok_result("p.bmp", "logo.bmp"), "p.bmp");
}

// Each result has its photo's permission bits less the umask, as cp gives a copy (set-user and
// sticky bits dropped), also where it replaces a file, which then holds the result: a photo
// only its owner may read never gives a result others may read. With -p it also has the photo's
// time of last change, to the nanosecond.
TEST_F(BatchRuns, ResultsHaveTheirPhotosModeLessTheUmask) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(4, 4, 0));
    const timespec photo_times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("p.bmp").c_str(), photo_times, 0), 0);
    fs::create_directory(path("out"));
    struct Case {
        mode_t photo;
        mode_t umask;
        bool preserve_times;
        mode_t result;
    };
    const Case cases[] = {
        {0644, 027, false, 0640}, {0600, 022, true, 0600}, {0640, 0, false, 0640},
        {0755, 022, true, 0755},  {04644, 0, false, 0644}, {0444, 022, false, 0444},
    };
    for (const Case& c : cases) {
        const std::string what = "photo " + std::to_string(c.photo) + ", umask " +
                                 std::to_string(c.umask) + (c.preserve_times ? ", -p" : "");
        fs::remove(path("out/p.bmp"));
        put("out/p.bmp", Bytes{'o', 'l', 'd'});
        ASSERT_EQ(::chmod(path("out/p.bmp").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(path("p.bmp").c_str(), c.photo), 0);
        const mode_t saved = ::umask(c.umask);
        std::vector<std::string> args = {"-s", "logo.bmp", "-o", "out", "p.bmp"};
        if (c.preserve_times) args.insert(args.begin(), "-p");
        const ToolRun run = batch(args);
        ::umask(saved);
        EXPECT_EQ(run.exit_status, 0) << what << run.out << run.err;
        struct stat st;
        ASSERT_EQ(::stat(path("out/p.bmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.result) << what;
        if (c.preserve_times) {
            EXPECT_EQ(st.st_mtim.tv_sec, photo_times[1].tv_sec) << what;
            EXPECT_EQ(st.st_mtim.tv_nsec, photo_times[1].tv_nsec) << what;
        } else {
            EXPECT_NE(st.st_mtim.tv_sec, photo_times[1].tv_sec) << what;
        }
        expect_same_bytes(get("out/p.bmp"), tavlok_result("p.bmp", "logo.bmp"), what);
    }
}

// The advice for a file is for the role it has in the batch, and holds for what the built tavlok
// does in that role: a photo that needs a black column becomes a wider result; a
// logo that needs one leaves the photo unchanged under that column.
TEST_F(BatchRuns, RoleSpecificAdviceHoldsForTavlok) {
    ToolRun probe{-1, "", ""};
    run_host("/bin/sh", {"-c", "command -v convert"}, folder_, &probe);
    if (probe.exit_status != 0) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    // 16 x 33 pixels: the size falls into tavlok's 8-bit range, one more column fixes it.
    put("p.bmp", photo(16, 33, 0));
    put("l.bmp", make_bmp24(16, 33, 0, logo_byte));
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("big.bmp", photo(40, 40, 0));
    fs::create_directory(path("out"));
    // The command at the end of a fix, run as printed.
    const auto run_fix = [&](const std::string& text, const std::string& said) {
        const std::size_t fix = text.find("; fix: ");
        EXPECT_NE(text.find(said, fix), std::string::npos) << text;
        const std::size_t command = text.find("convert ", fix);
        ASSERT_NE(command, std::string::npos) << text;
        ToolRun converted{-1, "", ""};
        run_host("/bin/sh", {"-c", text.substr(command, text.find('\n', command) - command)},
                 folder_, &converted);
        EXPECT_EQ(converted.exit_status, 0) << converted.err;
    };
    // The photo's line names the cause, its block the fix for all such photos; the command for
    // this one is tavlok-check's advice for a main image.
    const ToolRun as_photo = batch({"-s", "logo.bmp", "-o", "out", "p.bmp"});
    EXPECT_EQ(as_photo.out.rfind("p.bmp: refused: a 24-bit picture of 16 x 33 pixels, a size "
                                 "tavlok takes for 8-bit\n", 0), 0u) << as_photo.out;
    EXPECT_NE(as_photo.out.find("tavlok-batch: 1 file has a size that tavlok takes for 8-bit: "
                                "add --convert\n"), std::string::npos) << as_photo.out;
    run_fix(expected_verdict_line(path("p.bmp"), kRoleMain), "the result is 17 x 33: ");
    const Bytes wider = tavlok_result("p-24bit.bmp", "logo.bmp");
    ASSERT_GE(wider.size(), 54u);
    EXPECT_EQ(wider[18], 17);
    EXPECT_EQ(wider[22], 33);

    const ToolRun as_logo = batch({"-s", "l.bmp", "-o", "out", "big.bmp"});
    EXPECT_EQ(as_logo.exit_status, 2);
    run_fix(as_logo.err, "which leave the main image as it is: ");
    const Bytes marked = tavlok_result("big.bmp", "l-24bit.bmp");
    const Bytes main_file = photo(40, 40, 0);
    ASSERT_EQ(marked.size(), main_file.size());
    for (int y = 0; y < 33; ++y) {
        const std::size_t at = 54 + static_cast<std::size_t>(y * 120 + 16 * 3);
        EXPECT_TRUE(std::equal(marked.begin() + static_cast<long>(at),
                               marked.begin() + static_cast<long>(at + 3),
                               main_file.begin() + static_cast<long>(at)))
            << "row " << y << " changed under the black column";
    }
}

// Where this test runs, as tavlok-batch names it in its temporaries: the boot and the process-id
// namespace on Linux, "0" and "0" elsewhere.
std::string boot_and_pid_space() {
#ifdef __linux__
    std::ifstream boot_file("/proc/sys/kernel/random/boot_id");
    std::string boot_id, boot;
    std::getline(boot_file, boot_id);
    for (char c : boot_id) {
        if (c != '-' && boot.size() < 16) boot.push_back(c);
    }
    struct stat space;
    if (boot.size() != 16 || ::stat("/proc/self/ns/pid", &space) != 0) return "";
    return boot + "." + std::to_string(static_cast<unsigned long long>(space.st_ino));
#else
    return "0.0";
#endif
}

// Whether this test runs in the system's first process-id namespace, which sees every process.
bool in_first_pid_space() {
#ifdef __linux__
    struct stat space;
    return ::stat("/proc/self/ns/pid", &space) == 0 && space.st_ino == 0xEFFFFFFCu;
#else
    return false;
#endif
}

// Temporaries whose process is provably gone are removed: of this boot and namespace and of an
// id that no process has (Linux allows at most 2^22), of this boot and of a namespace without a
// process (seen from the first namespace: a container that ended), and older runs' names, which
// say nothing of their place, by their id alone. Those of a running process and of another boot
// (another machine sharing the folder) are not; nor other files.
TEST_F(BatchRuns, LeftoversOfDeadRunsAreRemovedAndOnlyThose) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("p.bmp", photo(4, 4, 0));
    fs::create_directory(path("out"));
    const std::string here = boot_and_pid_space();
    ASSERT_FALSE(here.empty()) << "this machine's boot and namespace cannot be read";
    const std::string alive = std::to_string(::getpid());
    const struct {
        std::string name;
        bool removed;
    } kLeftovers[] = {
        {".tavlok-batch.999999999.0.tmp", true},
        {".tavlok-batch." + alive + ".3.tmp", false},
        {".tavlok-batch.host-a." + here + ".999999999.0.tmp", true},
        {".tavlok-batch.host-a." + here + "." + alive + ".1.tmp", false},
        {".tavlok-batch.host-a.0123456789abcdef.4026531836.999999999.0.tmp", false},
        {".tavlok-batch.host-a." + here.substr(0, here.find('.')) + ".17.999999999.0.tmp",
         in_first_pid_space()},
        {".tavlok-batch.notes.tmp", false},
        {".tavlok-batch.host.a.b.c.1.2.tmp", false},
    };
    for (const auto& leftover : kLeftovers) put("out/" + leftover.name, Bytes{'x'});
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "p.bmp"});
    EXPECT_EQ(run.exit_status, 0);
    for (const auto& leftover : kLeftovers) {
        std::error_code ec;
        EXPECT_EQ(fs::exists(path("out/" + leftover.name), ec), !leftover.removed)
            << leftover.name;
    }
}

// Names from NUL-separated lists, from a file and from standard input (a pipe), with FILE
// arguments beside them; a name with a newline is one name.
TEST_F(BatchRuns, NamesFromNulSeparatedLists) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    const std::vector<std::string> names = {"a.bmp", "b c.bmp", "new\nline.bmp", "d.bmp"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        put(names[i], photo(4 + static_cast<int>(i), 3, 0));
    }
    const std::string list = std::string("b c.bmp") + '\0' + "new\nline.bmp" + '\0';
    put("list", Bytes(list.begin(), list.end()));
    // The last name of a list needs no NUL after it.
    const std::string piped = "d.bmp";
    for (const char* out : {"from-file", "from-stdin"}) {
        SCOPED_TRACE(out);
        fs::create_directory(path(out));
        const bool from_stdin = std::string(out) == "from-stdin";
        ToolRun run{-1, "", ""};
        int signal_number = 0;
        Child child;
        const std::vector<std::string> args =
            from_stdin ? std::vector<std::string>{"-s", "logo.bmp", "-o", out, "-0", "list",
                                                  "--null-list=-", "a.bmp"}
                       : std::vector<std::string>{"-s", "logo.bmp", "-o", out, "-0", "list",
                                                  "a.bmp", "d.bmp"};
        ASSERT_EQ(start_child(batch_program(), args, folder_,
                              ChildOptions{from_stdin ? piped : "", false}, &child), 0);
        ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 4 marked,", 0), 0u) << run.out;
        for (const std::string& name : names) {
            expect_same_bytes(get(std::string(out) + "/" + name), tavlok_result(name, "logo.bmp"),
                              name);
        }
    }
}
#endif

// 10,000 small photos in one batch, named in a NUL-separated list: every one marked as tavlok
// marks it (ten different photos, each tavlok's result known from one run of tavlok).
TEST_F(BatchRuns, TenThousandFiles) {
#ifdef _WIN32
    // Under wine every file costs a hundred times more; a thousand show the same there.
    const int kFiles = 1000;
#else
    const int kFiles = 10000;
#endif
    const int kKinds = 10;
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    fs::create_directory(path("many"));
    fs::create_directory(path("out"));
    std::vector<Bytes> kinds;
    std::vector<Bytes> wanted;
    for (int k = 0; k < kKinds; ++k) {
        kinds.push_back(photo(2 + k, 3, k % 4));
        put("kind.bmp", kinds.back());
        wanted.push_back(tavlok_result("kind.bmp", "logo.bmp"));
    }
    std::string list;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "many/p" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(write_file(path(name), kinds[static_cast<std::size_t>(i % kKinds)]));
        list += name;
        list.push_back('\0');
    }
    put("list", Bytes(list.begin(), list.end()));
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "-0", "list"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: " + std::to_string(kFiles) +
                                          " marked, 0 not marked, 0 failed, 0 skipped", 0), 0u)
        << run.out;
    int same = 0;
    for (int i = 0; i < kFiles; ++i) {
        Bytes got;
        read_file(path("out/p" + std::to_string(i) + ".bmp"), &got);
        same += got == wanted[static_cast<std::size_t>(i % kKinds)] ? 1 : 0;
    }
    EXPECT_EQ(same, kFiles);
}
