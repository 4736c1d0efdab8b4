// tavlok-batch on folder trees, run as a child process: results at their paths below the folder
// given, in folders made as needed; what a walk leaves out; names tavlok's command line would
// refuse; the report in input order with its block of causes, with many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "batch/walk.h"
#include "batch_test.h"

namespace fs = std::filesystem;

namespace {

// A small photo whose bytes differ with `seed`, so that swapped results show.
Bytes photo(int seed) {
    const int width = 5 + seed % 7;
    return make_bmp24(width, 4, (4 - 3 * width % 4) % 4, pattern_byte);
}

Bytes version_5(int seed) {
    Bytes b = photo(seed);
    b[14] = 124;  // the information header's size
    return b;
}

}  // namespace

class BatchTrees : public BatchTest {
protected:
    void tree_file(const std::string& name, const Bytes& bytes) {
        std::error_code ec;
        fs::create_directories(fs::path(path(name)).parent_path(), ec);
        put(name, bytes);
    }

    // The result `result` (relative) holds tavlok's result for `photo` with logo.bmp; tavlok is
    // given a short copy of the photo, since its command line takes at most 127 bytes.
    void expect_marked(const std::string& photo_name, const std::string& result) {
        SCOPED_TRACE(result);
        std::error_code ec;
        put("copy.bmp", get(photo_name));
        ASSERT_TRUE(fs::exists(path(result), ec));
        expect_same_bytes(get(result), tavlok_result("copy.bmp", "logo.bmp"), result);
    }

    // The regular files below `folder` by their paths below it, with their bytes; the record of
    // results left out (it holds the stamps of the files, which differ from run to run).
    std::map<std::string, Bytes> tree_of(const std::string& folder) const {
        std::map<std::string, Bytes> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path(folder), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string below = it->path().lexically_relative(path(folder)).generic_string();
            if (it->is_regular_file() && below != ".tavlok-batch-made") {
                files.emplace(below, get(folder + "/" + below));
            }
        }
        return files;
    }
};

namespace {

// The four counts of a summary: marked, not marked, failed, skipped (-1 each when it is none).
std::vector<long> summary_counts(const std::string& out) {
    std::vector<long> counts(4, -1);
    std::sscanf(summary_line(out).c_str(),
                "tavlok-batch: %ld marked, %ld not marked, %ld failed, %ld skipped", &counts[0],
                &counts[1], &counts[2], &counts[3]);
    return counts;
}

}  // namespace

// A tree listed as the walk picks its files (names beginning with "." left out), split into three
// chunks each run with --root into one OUTDIR, makes the very results of one walk of the tree,
// name for name and byte for byte: one base name in several folders, in one chunk and in
// different ones, never collides, and photos not marked are counted alike. A rerun of the chunks
// with -k, and a walk with -k over their results, keeps every result.
TEST_F(BatchTrees, ChunksBelowARootMakeWhatOneWalkMakes) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    int seed = 0;
    for (const char* name : {"2023/IMG_0060.bmp", "2024/IMG_0060.bmp", "2024/edited/IMG_0060.bmp",
                             "2024/IMG_0061.BMP", "-dash.bmp", ".hidden.bmp",
                             ".thumbs/IMG_0060.bmp", "2025/IMG_0060.bmp"}) {
        tree_file(std::string("photos/") + name, photo(seed++));
    }
    tree_file("photos/2023/v5.bmp", version_5(seed++));
    tree_file("photos/2024/pal.bmp", paletted());
    tree_file("photos/notes.txt", Bytes{'x'});
    std::vector<std::string> options = {"-s", "logo.bmp"};
    PickedExtensions picked = kPickBmp;
#ifdef TAVLOK_HAS_DECODER
    options.push_back("--convert");
    picked = kPickEveryPicture;
    ToolRun made{-1, "", ""};
    if (run_host("/bin/sh", {"-c", "command -v convert >/dev/null && "
                                   "convert photos/-dash.bmp photos/2023/IMG_0062.jpg && "
                                   "convert photos/-dash.bmp photos/2024/edited/IMG_0063.png"},
                 folder_, &made) != 0 || made.exit_status != 0) {
        std::printf("no JPEG or PNG in the tree: ImageMagick's convert is not here\n");
    }
#endif
    std::vector<std::string> listed;
    for (auto it = fs::recursive_directory_iterator(path("photos"));
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name[0] == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && picked_by_extension(name, picked)) {
            listed.push_back(it->path().lexically_relative(path("")).generic_string());
        }
    }
    std::sort(listed.begin(), listed.end());
    std::string chunks[3];
    for (std::size_t i = 0; i < listed.size(); ++i) chunks[i % 3] += listed[i] + '\0';

    std::vector<std::string> walk_args = options;
    walk_args.insert(walk_args.end(), {"-o", "walked", "photos"});
    const ToolRun walk = batch(walk_args);
    ASSERT_EQ(walk.exit_status, 1) << walk.out << walk.err;
    const std::vector<long> walked = summary_counts(walk.out);
    std::vector<long> sum(4, 0);
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 3; ++i) {
            const std::string list = "chunk" + std::to_string(i);
            put(list, Bytes(chunks[i].begin(), chunks[i].end()));
            std::vector<std::string> args = options;
            args.insert(args.end(), {"--root", "photos", "-o", "chunked", "-0", list});
            if (k == 1) args.push_back("-k");
            const ToolRun chunk = batch(args);
            EXPECT_LE(chunk.exit_status, 1) << chunk.out << chunk.err;
            EXPECT_EQ(chunk.err.find("same result"), std::string::npos) << chunk.err;
            const std::vector<long> counts = summary_counts(chunk.out);
            for (int c = 0; c < 4; ++c) sum[static_cast<std::size_t>(c)] += counts[c];
            if (k == 1) {
                EXPECT_EQ(counts[0], 0) << "marked again by -k: " << chunk.out;
            }
        }
        if (k == 0) {
            EXPECT_EQ(sum, walked) << walk.out;
            EXPECT_EQ(tree_of("chunked"), tree_of("walked"));
            EXPECT_GE(tree_of("walked").size(), 6u);
        } else {
            EXPECT_EQ(sum[3], walked[0]) << "every result skipped";
        }
        sum.assign(4, 0);
    }
    std::vector<std::string> again = options;
    again.insert(again.end(), {"-k", "-o", "chunked", "photos"});
    const ToolRun rewalk = batch(again);
    EXPECT_EQ(summary_counts(rewalk.out),
              (std::vector<long>{0, walked[1], 0, walked[0]})) << rewalk.out;
}

// Names outside the root, by any spelling (above it, a whole path elsewhere, a sibling whose
// name begins with the root's), are not read: one line each, counted as failed, no result; the
// names below it are marked all the same.
TEST_F(BatchTrees, NamesOutsideTheRootAreRefusedOneByOne) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    tree_file("photos/2023/IMG_0060.bmp", photo(1));
    tree_file("photos2/x.bmp", photo(2));
    tree_file("elsewhere/x.bmp", photo(3));
    put("x.bmp", photo(4));
    const std::vector<std::string> outside = {"photos/../x.bmp", path("elsewhere/x.bmp"),
                                              "photos2/x.bmp", "photos2"};
    std::string list = "photos/2023/IMG_0060.bmp";
    list += '\0';
    for (const std::string& name : outside) list += name + '\0';
    put("list", Bytes(list.begin(), list.end()));
    const ToolRun run = batch({"--root", "photos", "-s", "logo.bmp", "-o", "out", "-0", "list"});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    for (const std::string& name : outside) {
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            name + ": not read: it is not below the root photos"),
                  lines.end()) << name << "\n" << run.out;
    }
    EXPECT_EQ(summary_counts(run.out), (std::vector<long>{1, 0, 4, 0})) << run.out;
    std::map<std::string, Bytes> results = tree_of("out");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.begin()->first, "2023/IMG_0060.bmp");
}

// A camera's tree: one base name in several folders, upper-case extensions, hidden files and
// folders, a loop of symbolic links, a link to a photo outside the tree (taken, as links to files
// are), a file of another kind; OUTDIR two levels deep and missing.
TEST_F(BatchTrees, ResultsKeepTheirPathsBelowTheFolderGiven) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    const char* const marked[] = {"2023/IMG_0001.bmp", "2024/IMG_0001.BMP",
                                  "2024/edited/IMG_0001.bmp", "-dash.bmp"};
    int seed = 0;
    for (const char* name : marked) tree_file(std::string("photos/") + name, photo(seed++));
    tree_file("photos/.hidden.bmp", photo(seed++));
    tree_file("photos/.thumbs/IMG_0001.bmp", photo(seed++));
    tree_file("photos/notes.txt", Bytes{'x'});
    std::vector<std::string> want = {"-dash.bmp", ".tavlok-batch-made", "2023/IMG_0001.bmp",
                                     "2024/IMG_0001.BMP", "2024/edited/IMG_0001.bmp"};
#ifndef _WIN32
    fs::create_directory_symlink("..", path("photos/2024/up"));
    put("outside.bmp", photo(seed++));
    fs::create_symlink("../../outside.bmp", path("photos/2024/linked.bmp"));
    want.push_back("2024/linked.bmp");
#endif
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "new/marked", "photos"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: " + std::to_string(want.size() - 1) +
                                          " marked, 0 not marked, 0 failed, 0 skipped;", 0),
              0u) << run.out;
    for (const char* name : marked) {
        expect_marked(std::string("photos/") + name, std::string("new/marked/") + name);
    }
#ifndef _WIN32
    expect_marked("outside.bmp", "new/marked/2024/linked.bmp");
#endif
    std::vector<std::string> all;
    for (auto it = fs::recursive_directory_iterator(path("new/marked"));
         it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        all.push_back(it->path().lexically_relative(path("new/marked")).generic_string());
    }
    std::sort(all.begin(), all.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want);
    // The same base names given directly would have one result: refused, nothing written.
    const ToolRun direct = batch({"-s", "logo.bmp", "-o", "flat", "photos/2023/IMG_0001.bmp",
                                  "photos/2024/edited/IMG_0001.bmp"});
    EXPECT_EQ(direct.exit_status, 2);
    EXPECT_NE(direct.err.find("same result"), std::string::npos) << direct.err;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(path("flat"), ec));
}

// What a camera's or a phone's folder holds besides photos is counted, by kind, so that the
// summary and the line of files left alone add up to the tree: extensions in any letter case as
// one, sidecars, names without an extension (or with one that is no extension), hidden names,
// folders not entered.
TEST_F(BatchTrees, FilesLeftAloneAreCountedByKind) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    int seed = 0;
    for (const char* name : {"phone/a.bmp", "phone/2024/b.bmp", "phone/2024/c.BMP"}) {
        tree_file(name, photo(seed++));
    }
    for (const char* name :
         {"phone/IMG_1.HEIC", "phone/IMG_2.heic", "phone/2024/IMG_3.heic", "phone/IMG_1.xmp",
          "phone/2024/IMG_3.XMP", "phone/clip.mov", "phone/2024/shot.jpg", "phone/README",
          "phone/odd.name-with-dash", "phone/.DS_Store", "phone/2024/._b.bmp",
          "phone/.trash/d.bmp", "phone/backup.7Z", "phone/2024/photos.r09"}) {
        tree_file(name, Bytes{'x'});
    }
#ifndef _WIN32
    fs::create_directory_symlink("2024", path("phone/latest"));
    const std::string links = ", 1 link to a folder";
#else
    const std::string links;
#endif
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "phone"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::vector<std::string> lines = text_lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "tavlok-batch: 13 other files left alone: 3 .heic, 2 without extension, "
                        "2 .xmp, 2 hidden, 1 .7z, and 3 more; --convert would take 4 of them; not "
                        "entered: 1 hidden folder" + links);
    EXPECT_EQ(summary_total(lines[1]), 3) << run.out;
    // Files given by name are inputs, whatever their kind: nothing is left alone.
    const ToolRun named = batch({"-s", "logo.bmp", "-o", "named", "phone/a.bmp",
                                 "phone/IMG_1.HEIC"});
    EXPECT_EQ(text_lines(named.out).size(), 3u) << named.out;
    EXPECT_EQ(summary_line(named.out).rfind("tavlok-batch: 1 marked, 1 not marked", 0), 0u)
        << named.out;
}

// A logo black everywhere would leave every photo as it is: refused before anything starts
// (nor is OUTDIR made). One lit only where it lies beyond a small photo (its rows above the
// photo, its columns right of it: the blend lays it at the bottom-left corner) leaves that photo
// as it is: marked all the same, the result being what tavlok writes, with a line that says so;
// a photo it does light gets no line.
TEST_F(BatchTrees, LogoThatChangesNothing) {
    tree_file("photos/small.bmp", photo(1));
    tree_file("photos/large.bmp", make_bmp24(40, 30, 0, pattern_byte));
    put("black.bmp", make_bmp24(40, 30, 0, [](int, int, int) -> unsigned char { return 0; }));
    const ToolRun black = batch({"-s", "black.bmp", "-o", "new/out", "photos"});
    EXPECT_EQ(black.exit_status, 2) << black.out << black.err;
    EXPECT_NE(black.err.find("the logo black.bmp is black everywhere"), std::string::npos)
        << black.err;
    EXPECT_EQ(summary_line(black.out), "") << black.out;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(path("new"), ec));
    // Lit at rows from 10 and columns from 20 only: beyond the small photo's 4 rows, within the
    // large one.
    put("logo.bmp", make_bmp24(30, 20, 2, [](int x, int y, int k) -> unsigned char {
            return y >= 10 && x >= 20 ? logo_byte(x, y, k) : 0;
        }));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out") + jobs;
        // One photo: the logo's lit spans are not looked for; two: they are.
        const std::vector<std::string> inputs =
            jobs[0] == '1' ? std::vector<std::string>{"photos/small.bmp"}
                           : std::vector<std::string>{"photos/large.bmp", "photos/small.bmp"};
        std::vector<std::string> args = {"-j", jobs, "-s", "logo.bmp", "-o", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        const std::vector<std::string> lines = text_lines(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[0], "photos/small.bmp: marked, but unchanged: the logo is black over its "
                            "6 x 4 pixels (its lit parts lie beyond them)");
        EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: " + std::to_string(inputs.size()) +
                                              " marked, 0 not marked", 0), 0u) << run.out;
        expect_marked("photos/small.bmp", out + "/small.bmp");
        expect_same_bytes(get(out + "/small.bmp"), get("photos/small.bmp"), "the small photo");
        if (inputs.size() == 2) expect_marked("photos/large.bmp", out + "/large.bmp");
    }
}

// Names of any length the system takes and names beginning with "-", for photos and the logo:
// tavlok's command line would refuse them, the batch reads and writes them.
TEST_F(BatchTrees, NamesTavloksCommandLineRefuses) {
    // Windows takes paths of at most 260 characters through the calls used here.
#ifdef _WIN32
    const std::size_t deep_bytes = 100;
#else
    const std::size_t deep_bytes = 3900;
#endif
    const std::string deep = [&] {
        std::string d = "deep";
        while (d.size() < deep_bytes) d += "/" + std::string(deep_bytes < 200 ? 40 : 190, 'd');
        return d;
    }();
    const std::string long_name = std::string(150, 'n') + ".bmp";
    tree_file(deep + "/photo.bmp", photo(1));
    tree_file("-logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    tree_file("-dash.bmp", photo(2));
    tree_file(long_name, photo(3));
#ifndef _WIN32
    ASSERT_GT(path(deep + "/photo.bmp").size(), 4000u);
#endif
    const ToolRun run = batch({"-s", "-logo.bmp", "-o", "out", "--", "-dash.bmp", long_name,
                               path("deep")});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    expect_marked("-dash.bmp", "out/-dash.bmp");
    expect_marked(long_name, "out/" + long_name);
    expect_marked(deep + "/photo.bmp", "out/" + deep.substr(5) + "/photo.bmp");
}

// With 15 threads the lines still come in the order of the inputs (as walked: by name), and
// the block after them counts each cause once with its fix.
TEST_F(BatchTrees, ReportInInputOrderWithCausesGrouped) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    std::vector<std::string> want;
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "set/%02d/p%02d.bmp", i / 10, i);
        if (i % 3 == 0) {
            tree_file(name, version_5(i));
            want.push_back(path(name) + ": misread: a version-5 header");
        } else if (i % 7 == 0) {
            Bytes jpeg(200, 0);
            jpeg[0] = 0xFF;
            jpeg[1] = 0xD8;
            jpeg[2] = 0xFF;
            tree_file(name, jpeg);
            want.push_back(path(name) + ": refused: a JPEG picture, not a BMP file");
        } else {
            tree_file(name, make_bmp24(400 + i, 300, (4 - 3 * (400 + i) % 4) % 4, pattern_byte));
        }
    }
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "-j", "15", path("set")});
    EXPECT_EQ(run.exit_status, 1);
    std::vector<std::string> lines = text_lines(run.out);
    ASSERT_EQ(lines.size(), want.size() + 3) << run.out;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
    const std::size_t v5 = 20;
    const std::size_t jpeg = want.size() - v5;
    EXPECT_EQ(lines[want.size()].rfind("tavlok-batch: " + std::to_string(v5) +
                                       " files have a version-5 header: ", 0), 0u) << run.out;
    EXPECT_EQ(lines[want.size() + 1].rfind("tavlok-batch: " + std::to_string(jpeg) +
                                           " files are JPEG pictures: ", 0), 0u) << run.out;
    EXPECT_EQ(summary_total(lines.back()), 60) << run.out;
}

// Two results whose names differ only in letter case are one file where the output folder's
// filesystem folds case (Windows, and so under wine): refused there before anything is written,
// two results elsewhere. The test asks the filesystem itself which it is.
TEST_F(BatchTrees, ResultsThatDifferOnlyInCase) {
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    tree_file("a/IMG.bmp", photo(1));
    tree_file("b/img.BMP", photo(2));
    tree_file("probe/x", Bytes{'x'});
    std::error_code ec;
    const bool folds = fs::exists(path("probe/X"), ec);
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "a/IMG.bmp", "b/img.BMP"});
    if (folds) {
        EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("same result"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path("out"), ec));
    } else {
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        expect_marked("a/IMG.bmp", "out/IMG.bmp");
        expect_marked("b/img.BMP", "out/img.BMP");
    }
}
