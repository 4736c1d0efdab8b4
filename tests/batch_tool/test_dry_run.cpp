// tavlok-batch --dry-run, run as a child process beside the real run it stands for: the tree
// (names, kinds, sizes, times, bytes, the record) is the same after it, OUTDIR not made; its
// "would be written" list is what the real run then writes, at the sizes it states; its other
// lines and its exit status are the real run's; -k after a run leaves everything out; the
// refusals that stop a run stop it alike; results that would not fit get a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "batch_test.h"
#include "jpeg_segments.h"

namespace fs = std::filesystem;

namespace {

// What a tree holds, by path: the kind, and for a file its size, time of last change and bytes.
using TreeState = std::map<std::string, std::string>;

std::string file_state(const fs::path& file) {
    std::error_code ec;
    std::string state = "file " + std::to_string(fs::file_size(file, ec)) + " " +
                        std::to_string(fs::last_write_time(file, ec).time_since_epoch().count()) +
                        " ";
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (f == nullptr) return state + "unreadable";
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) state.push_back(static_cast<char>(c));
    std::fclose(f);
    return state;
}

TreeState tree_state(const std::string& folder) {
    TreeState tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string below = it->path().lexically_relative(folder).generic_string();
        tree[below] = it->is_directory(ec) ? "folder" : file_state(it->path());
    }
    return tree;
}

// The lines of a report but its last (the summary).
std::vector<std::string> lines_before_summary(const std::string& out) {
    std::vector<std::string> lines = text_lines(out);
    if (!lines.empty()) lines.pop_back();
    return lines;
}

const char kArrow[] = " -> ";

// The dry run's "NAME -> RESULT (SIZE)" lines: the results by name with the size stated ("about
// N bytes", "N bytes"), and its other lines.
void split_dry_report(const std::string& out, std::map<std::string, std::string>* results,
                      std::vector<std::string>* others) {
    for (const std::string& line : lines_before_summary(out)) {
        const std::size_t arrow = line.find(kArrow);
        const std::size_t open = line.rfind(" (");
        if (arrow == std::string::npos || open == std::string::npos || line.back() != ')') {
            others->push_back(line);
            continue;
        }
        const std::size_t start = arrow + std::strlen(kArrow);
        const std::string size = line.substr(open + 2, line.size() - open - 3);
        (*results)[line.substr(start, open - start)] = size;
    }
}

// The regular files below `folder` (relative to the test's folder), as paths from the test's
// folder, the record left out.
std::set<std::string> files_below(const std::string& base, const std::string& folder) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base + "/" + folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().filename().string()[0] == '.') continue;
        const fs::path below = it->path().lexically_relative(base + "/" + folder);
        files.insert(folder + "/" + below.generic_string());
    }
    return files;
}

}  // namespace

class BatchDryRun : public BatchTest {
protected:
    void tree_file(const std::string& name, const Bytes& bytes) const {
        std::error_code ec;
        fs::create_directories(fs::path(path(name)).parent_path(), ec);
        put(name, bytes);
    }

    // Runs the dry run of `args`, checking that it changes nothing in the test's folder.
    ToolRun dry_run(std::vector<std::string> args) const {
        const TreeState before = tree_state(folder_);
        args.insert(args.begin(), "--dry-run");
        const ToolRun run = batch(args);
        EXPECT_EQ(tree_state(folder_), before) << "the dry run changed the tree\n" << run.out;
        return run;
    }

    // Whether a JPEG could be written here (by cjpeg), as photos/c.jpg (7 x 5 pixels), and its
    // twin turned by its orientation, photos/turned.jpg.
    bool put_jpeg() const {
        put("c.ppm", Bytes{'P', '6', '\n', '7', ' ', '5', '\n', '2', '5', '5', '\n'});
        {
            Bytes ppm = get("c.ppm");
            for (int i = 0; i < 7 * 5 * 3; ++i) ppm.push_back(static_cast<unsigned char>(i * 7));
            put("c.ppm", ppm);
        }
        ToolRun made{-1, "", ""};
        const bool written = run_host("/bin/sh", {"-c", "cjpeg c.ppm > photos/c.jpg"}, folder_,
                                      &made) == 0 &&
                             made.exit_status == 0;
        std::error_code ec;
        fs::remove(path("c.ppm"), ec);
        if (!written) {
            fs::remove(path("photos/c.jpg"), ec);
            return false;
        }
        // Its twin with an EXIF orientation of 6 (turned a quarter): its BMP is 5 x 7.
        put("photos/turned.jpg", with_exif_orientation(get("photos/c.jpg"), 6));
        return true;
    }
};

// Ready BMPs (one in a subfolder), a refused file and, with --convert, JPEGs (once in their own
// format, once as their BMPs, one turned by its EXIF orientation): the dry run into a missing
// OUTDIR lists what the real run writes, at the sizes it writes (BMPs and converted pictures
// exactly, a JPEG marked in its own format about its own size), and the real run's lines and
// exit status; -k after the real run leaves every result out, and says so as the real -k run
// does.
TEST_F(BatchDryRun, ListsWhatTheRunWritesAndWritesNothing) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    tree_file("photos/a.bmp", make_bmp24(5, 4, 1, pattern_byte));
    tree_file("photos/deep/b.bmp", make_bmp24(8, 3, 0, pattern_byte));
    tree_file("photos/bad.bmp", Bytes{'x', 'x'});  // no picture at all
    std::vector<std::vector<std::string>> variants = {{}};
#ifdef TAVLOK_HAS_DECODER
    if (put_jpeg()) {
        variants = {{"--convert", "--format", "own"}, {"--convert", "--format", "bmp"}};
    } else {
        std::printf("no JPEG writer (cjpeg) here: the dry run is tried on BMP files only\n");
    }
#else
    std::printf("this build decodes nothing: the dry run is tried on BMP files only\n");
#endif
    for (std::size_t v = 0; v < variants.size(); ++v) {
        const std::string out = "out" + std::to_string(v) + "/new";
        std::vector<std::string> args = variants[v];
        for (const char* word : {"-s", "logo.bmp", "-o", out.c_str(), "photos"}) {
            args.push_back(word);
        }
        SCOPED_TRACE(out);
        const ToolRun dry = dry_run(args);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(path("out" + std::to_string(v)), ec));
        const ToolRun real = batch(args);
        EXPECT_EQ(dry.exit_status, real.exit_status);
        EXPECT_EQ(dry.exit_status, 1) << dry.out << dry.err;
        EXPECT_EQ(dry.err, real.err);
        std::map<std::string, std::string> results;
        std::vector<std::string> others;
        split_dry_report(dry.out, &results, &others);
        EXPECT_EQ(others, lines_before_summary(real.out)) << dry.out << "\n" << real.out;
        std::set<std::string> named;
        for (const auto& result : results) {
            named.insert(result.first);
            const std::string& size = result.second;
            if (size.rfind("about ", 0) == 0) continue;
            EXPECT_EQ(size, std::to_string(fs::file_size(path(result.first), ec)) + " bytes")
                << result.first;
        }
        EXPECT_EQ(named, files_below(folder_, out)) << dry.out;
        EXPECT_NE(summary_line(dry.out).find("dry run: " + std::to_string(results.size()) +
                                             " would be marked, 1 not marked"),
                  std::string::npos)
            << dry.out;

        args.insert(args.begin(), "-k");
        const ToolRun dry_again = dry_run(args);
        EXPECT_NE(summary_line(dry_again.out).find("0 would be marked, 1 not marked, 0 would "
                                                   "fail, " + std::to_string(results.size()) +
                                                   " skipped"),
                  std::string::npos)
            << dry_again.out;
        const ToolRun real_again = batch(args);
        EXPECT_EQ(dry_again.exit_status, real_again.exit_status);
        EXPECT_EQ(lines_before_summary(dry_again.out), lines_before_summary(real_again.out));
    }
}

// What stops a run before any photo is read stops the dry run alike, with the same words and
// status 2: two inputs with one result, an OUTDIR that cannot be made.
TEST_F(BatchDryRun, RefusesWhatTheRunRefuses) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    tree_file("x/a.bmp", make_bmp24(5, 4, 1, pattern_byte));
    tree_file("y/a.bmp", make_bmp24(6, 4, 2, pattern_byte));
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"two inputs, one result", {"-s", "logo.bmp", "-o", "out", "x/a.bmp", "y/a.bmp"}},
        {"OUTDIR below a file", {"-s", "logo.bmp", "-o", "logo.bmp/out", "x/a.bmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun dry = dry_run(c.args);
        const ToolRun real = batch(c.args);
        EXPECT_EQ(dry.exit_status, 2);
        EXPECT_EQ(real.exit_status, 2);
        EXPECT_FALSE(dry.err.empty());
        EXPECT_EQ(dry.err, real.err);
        EXPECT_EQ(dry.out, real.out);
    }
}

// Results larger than the free space of OUTDIR's filesystem (a 1 MB tmpfs mounted in a user and
// mount namespace of its own): the dry run warns on standard error and still writes nothing;
// the same photos into a roomy folder get no warning.
TEST_F(BatchDryRun, WarnsWhereTheResultsWouldNotFit) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    tree_file("photos/large.bmp", make_bmp24(800, 500, 0, pattern_byte));  // 1.2 MB
    std::error_code ec;
    fs::create_directories(path("small"), ec);
    ToolRun probe{-1, "", ""};
    if (run_host("/usr/bin/unshare", {"-rm", "sh", "-c", "mount -t tmpfs -o size=1M none small"},
                 folder_, &probe) != 0 ||
        probe.exit_status != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here unprivileged (unshare -rm, mount): "
                     << probe.err;
    }
    std::string command = "mount -t tmpfs -o size=1M none small && exec";
    for (const std::string& word : built_program_words(batch_program())) {
        command += " '" + word + "'";
    }
    command += " --dry-run -s logo.bmp -o small/out photos";
    wait_for_file_clock();
    const TreeState before = tree_state(folder_);
    ToolRun tight{-1, "", ""};
    ASSERT_EQ(run_host("/usr/bin/unshare", {"-rm", "sh", "-c", command}, folder_, &tight), 0);
    EXPECT_EQ(tight.exit_status, 0) << tight.err;
    EXPECT_NE(tight.err.find("warning: the results (1.2 MB) would not fit in the 1.0 MB free"),
              std::string::npos)
        << tight.err;
    EXPECT_EQ(tree_state(folder_), before);
    const ToolRun roomy = dry_run({"-s", "logo.bmp", "-o", "out", "photos"});
    EXPECT_EQ(roomy.exit_status, 0);
    EXPECT_EQ(roomy.err, "");
}
