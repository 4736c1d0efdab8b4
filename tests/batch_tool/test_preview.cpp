// tavlok-batch --preview, run as a child process beside the real run it stands for: the sheet is
// a PNG of the grid its count of photos makes, each cell the thumbnail of the result the real
// run writes (resampled by ImageMagick's own command, independently of the batch's code);
// nothing but the sheet is written; it takes the first photos only, fewer when fewer are
// given, and a photo not marked keeps the run's line and gets no cell; names that leave OUTDIR
// or would replace what must stay are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "batch_test.h"
#include "jpeg_segments.h"

namespace fs = std::filesystem;

#ifdef TAVLOK_HAS_DECODER

namespace {

// The grid's rule, restated: cells of 256 pixels, 8 between them and around, columns the
// smallest square's side.
const int kBox = 256;
const int kGap = 8;
const unsigned char kGrey = 0x40;

int grid_columns(int n) {
    int c = 1;
    while (c * c < n) ++c;
    return c;
}

// What a tree holds, by path: the kind, and for a file its size and bytes.
std::map<std::string, std::string> tree_state(const std::string& folder) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string below = it->path().lexically_relative(folder).generic_string();
        Bytes bytes;
        tree[below] = it->is_directory(ec) ? "folder"
                      : read_file(it->path().string(), &bytes)
                          ? std::string(bytes.begin(), bytes.end())
                          : "unreadable";
    }
    return tree;
}

// Photos of several sizes: wider and taller than a cell, one that fits in it as it is.
struct Photo {
    const char* name;
    int width;
    int height;
    int padding;
};
const Photo kPhotos[] = {{"a.bmp", 301, 203, 1}, {"b.bmp", 150, 400, 2}, {"c.bmp", 97, 61, 1},
                         {"d.bmp", 260, 257, 0}};

}  // namespace

class BatchPreview : public BatchTest {
protected:
    bool have_convert() const {
        ToolRun found{-1, "", ""};
        return run_host("/bin/sh", {"-c", "command -v convert"}, folder_, &found) == 0 &&
               found.exit_status == 0;
    }

    bool shell(const std::string& command) const {
        ToolRun run{-1, "", ""};
        const bool ran = run_host("/bin/sh", {"-c", command}, folder_, &run) == 0 &&
                         run.exit_status == 0;
        EXPECT_TRUE(ran) << command << "\n" << run.err;
        return ran;
    }

    // The picture `file` as displayed, as 8-bit RGB rows, `resize` ("" for none) applied by
    // convert; its size before that in *width and *height. Resampled at 16 bits and rounded to
    // nearest, as the batch's export of the library's values rounds them (convert's own 8-bit
    // writer truncates: the 16-bit values agree exactly, its 8-bit ones are 1 lower in about
    // half the bytes).
    Bytes rgb_of(const std::string& file, const std::string& resize, int* width,
                 int* height) const {
        std::error_code ec;
        fs::create_directories(path("dumps"), ec);
        const std::string dump = "dumps/" + std::to_string(dumps_++);
        if (!shell("convert '" + file + "' -auto-orient -format '%w %h' info: > " + dump +
                   ".size") ||
            !shell("convert '" + file + "' -auto-orient -alpha off " + resize +
                   " -depth 16 rgb:" + dump + ".rgb")) {
            return {};
        }
        const Bytes size = get(dump + ".size");
        if (std::sscanf(std::string(size.begin(), size.end()).c_str(), "%d %d", width,
                        height) != 2) {
            return {};
        }
        const Bytes wide = get(dump + ".rgb");
        Bytes rgb;
        for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
            const int value = wide[i] | wide[i + 1] << 8;  // little-endian, as convert writes
            rgb.push_back(static_cast<unsigned char>((value + 128) / 257));
        }
        return rgb;
    }

    // The thumbnail of `file` (as the manual states its size) as 8-bit RGB, resampled by
    // convert with the Lanczos filter.
    Bytes thumbnail_of(const std::string& file, int* width, int* height) const {
        int w = 0;
        int h = 0;
        rgb_of(file, "", &w, &h);
        const int longer = w > h ? w : h;
        if (longer > kBox) {
            *width = (w * kBox + longer / 2) / longer;
            *height = (h * kBox + longer / 2) / longer;
        } else {
            *width = w;
            *height = h;
        }
        int tw = 0;
        int th = 0;
        const std::string resize = longer > kBox ? "-filter Lanczos -resize " +
                                                       std::to_string(*width) + "x" +
                                                       std::to_string(*height) + "!"
                                                 : "";
        return rgb_of(file, resize, &tw, &th);
    }

    // Checks that `sheet` holds `results`' thumbnails in order on the grid, and the grey
    // between them.
    void expect_sheet_of(const std::string& sheet, const std::vector<std::string>& results) const {
        int width = 0;
        int height = 0;
        const Bytes pixels = rgb_of(sheet, "", &width, &height);
        const int n = static_cast<int>(results.size());
        const int columns = grid_columns(n);
        const int rows = (n + columns - 1) / columns;
        ASSERT_EQ(width, columns * kBox + (columns + 1) * kGap);
        ASSERT_EQ(height, rows * kBox + (rows + 1) * kGap);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(3 * width * height));
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(results[k]);
            int w = 0;
            int h = 0;
            const Bytes thumbnail = thumbnail_of(results[k], &w, &h);
            ASSERT_EQ(thumbnail.size(), static_cast<std::size_t>(3 * w * h));
            const int left = kGap + (k % columns) * (kBox + kGap) + (kBox - w) / 2;
            const int top = kGap + (k / columns) * (kBox + kGap) + (kBox - h) / 2;
            int differing = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < 3 * w; ++x) {
                    const std::size_t at = static_cast<std::size_t>((top + y) * width * 3 +
                                                                    3 * left + x);
                    if (pixels[at] != thumbnail[static_cast<std::size_t>(y * w * 3 + x)]) {
                        ++differing;
                    }
                }
            }
            EXPECT_EQ(differing, 0) << "bytes of the cell that differ from the thumbnail";
            // The grey just left of and above the cell's thumbnail.
            EXPECT_EQ(pixels[static_cast<std::size_t>(((top - 1) * width + left) * 3)], kGrey);
            EXPECT_EQ(pixels[static_cast<std::size_t>((top * width + left - 1) * 3)], kGrey);
        }
    }

    mutable int dumps_ = 0;
};

// The photos (BMPs of four sizes, a JPEG marked in its own format, one whose EXIF orientation
// turns it), with the logo placed and blended by options, previewed into a new OUTDIR: the sheet holds the thumbnails of the real run's
// results in input order, and nothing else is left in the tree.
TEST_F(BatchPreview, SheetCellsAreThumbnailsOfTheRealResults) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("logo.bmp", make_bmp24(120, 60, 0, logo_byte));
    std::error_code ec;
    fs::create_directories(path("photos"), ec);
    for (const Photo& photo : kPhotos) {
        put(std::string("photos/") + photo.name,
            make_bmp24(photo.width, photo.height, photo.padding, pattern_byte));
    }
    ASSERT_TRUE(shell("convert -size 330x170 gradient:red-blue photos/e.jpg && "
                      "convert -size 170x330 gradient:green-yellow photos/plain.jpg"));
    // f.jpg: plain.jpg with an EXIF orientation of 6 (turned a quarter), shown 330 x 170.
    put("photos/f.jpg", with_exif_orientation(get("photos/plain.jpg"), 6));
    fs::remove(path("photos/plain.jpg"), ec);
    // With knobs of the logo's place and strength, which the preview takes as the run does.
    const std::vector<std::string> args = {"--convert", "--corner", "top-right", "--margin",
                                           "3%", "--opacity", "60%", "-s", "logo.bmp",
                                           "photos"};
    std::vector<std::string> real_args = args;
    real_args.insert(real_args.end(), {"-o", "real"});
    const ToolRun real = batch(real_args);
    ASSERT_EQ(real.exit_status, 0) << real.out << real.err;

    const auto before = tree_state(folder_);
    std::vector<std::string> preview_args = args;
    preview_args.insert(preview_args.end(), {"-o", "out", "--preview", "sheet.png"});
    const ToolRun preview = batch(preview_args);
    ASSERT_EQ(preview.exit_status, 0) << preview.out << preview.err;
    auto after = tree_state(folder_);
    EXPECT_EQ(after.count("out/sheet.png"), 1u) << preview.out;
    after.erase("out/sheet.png");
    after.erase("out");
    EXPECT_EQ(after, before) << "the preview wrote more than its sheet";

    const std::vector<std::string> results = {"real/a.bmp", "real/b.bmp", "real/c.bmp",
                                              "real/d.bmp", "real/e.jpg", "real/f.jpg"};
    const Bytes sheet = get("out/sheet.png");
    const Bytes png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(sheet.size(), png_signature.size());
    EXPECT_EQ(Bytes(sheet.begin(), sheet.begin() + 8), png_signature);
    expect_sheet_of("out/sheet.png", results);
    // On one thread, the same sheet byte for byte.
    preview_args.insert(preview_args.end(), {"-j", "1", "-o", "again"});
    EXPECT_EQ(batch(preview_args).exit_status, 0);
    expect_same_bytes(get("again/sheet.png"), sheet, "the sheet made on one thread");
    const std::vector<std::string> lines = text_lines(preview.out);
    ASSERT_EQ(lines.size(), results.size() + 1) << preview.out;
    EXPECT_EQ(lines[4], "photos/e.jpg: cell 5 of the sheet (row 2, column 2)");
    EXPECT_NE(lines.back().find("6 photos on the sheet out/sheet.png (3 x 2 cells"),
              std::string::npos)
        << lines.back();
}

// The first photos only, as many as --preview-count says or fewer when fewer are given; a photo
// not marked takes its place among them with the run's line and no cell; one -k leaves out
// takes none.
TEST_F(BatchPreview, TakesTheFirstPhotosOrAllThereAre) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed here";
    put("logo.bmp", make_bmp24(120, 60, 0, logo_byte));
    for (const Photo& photo : kPhotos) {
        put(photo.name, make_bmp24(photo.width, photo.height, photo.padding, pattern_byte));
    }
    // A name the key shows escaped, as report lines show names.
    std::error_code ec;
    fs::rename(path("c.bmp"), path("c\n.bmp"), ec);
    put("p.bmp", paletted());
    const ToolRun real = batch({"-s", "logo.bmp", "-o", "real", "a.bmp", "p.bmp", "b.bmp",
                                "c\n.bmp", "d.bmp"});
    ASSERT_EQ(real.exit_status, 1) << real.out;
    const std::string refused_line = text_lines(real.out)[0];
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> results;  // on the sheet, in order
        bool with_refused;                 // p.bmp among the photos previewed
    };
    const Case cases[] = {
        {{"a.bmp", "b.bmp", "c\n.bmp"}, {"real/a.bmp", "real/b.bmp", "real/c\n.bmp"}, false},
        {{"--preview-count", "3", "a.bmp", "p.bmp", "b.bmp", "c\n.bmp", "d.bmp"},
         {"real/a.bmp", "real/b.bmp"},
         true},
        {{"--preview-count", "1", "d.bmp", "a.bmp"}, {"real/d.bmp"}, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(run++);
        SCOPED_TRACE(out);
        std::vector<std::string> args = {"-s", "logo.bmp", "-o", out, "--preview", "s.png"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ToolRun preview = batch(args);
        EXPECT_EQ(preview.exit_status, 0) << preview.out << preview.err;
        expect_sheet_of(out + "/s.png", c.results);
        // The key of each cell and the summary, after the refused photo's line and its cause.
        EXPECT_EQ(text_lines(preview.out).size(),
                  c.results.size() + 1 + (c.with_refused ? 2 : 0))
            << preview.out;
        if (run == 1) {
            EXPECT_EQ(text_lines(preview.out)[2],
                      "c\\n.bmp: cell 3 of the sheet (row 2, column 1)");
        }
        if (c.with_refused) {
            EXPECT_EQ(text_lines(preview.out)[0], refused_line);
        }
    }
    // With -k into the real run's OUTDIR: a.bmp, up to date, is left out and not counted; p.bmp
    // counts, and e.bmp, which the run has not made, is the one cell. The record stays as it was.
    put("e.bmp", make_bmp24(97, 61, 1, logo_byte));
    const Bytes record = get("real/.tavlok-batch-made");
    const ToolRun kept = batch({"-k", "--preview-count", "2", "--preview", "k.png", "-s",
                                "logo.bmp", "-o", "real", "a.bmp", "p.bmp", "e.bmp", "b.bmp"});
    EXPECT_EQ(kept.exit_status, 0) << kept.out << kept.err;
    EXPECT_TRUE(batch({"-s", "logo.bmp", "-o", "e", "e.bmp"}).exit_status == 0);
    expect_sheet_of("real/k.png", {"e/e.bmp"});
    EXPECT_NE(summary_line(kept.out).find("1 photo on the sheet real/k.png (1 x 1 cells of 256 x "
                                          "256 pixels, in input order); 1 not marked, 0 failed, "
                                          "1 skipped of 3 inputs"),
              std::string::npos)
        << kept.out;
    EXPECT_EQ(get("real/.tavlok-batch-made"), record);
}

// Names of the sheet that leave OUTDIR, are no PNG's, or would replace a result of the run, a
// folder or the logo, and a preview that is also a dry run: refused before anything is
// written.
TEST_F(BatchPreview, RefusesSheetsThatWouldLeaveOrReplace) {
    put("logo.bmp", make_bmp24(120, 60, 0, logo_byte));
    put("a.bmp", make_bmp24(97, 61, 1, pattern_byte));
    std::error_code ec;
    fs::create_directories(path("out/folder.png"), ec);
    put("out/logo.png", get("logo.bmp"));
    struct Case {
        std::vector<std::string> words;
        const char* says;
    };
    const Case cases[] = {
        {{"--preview", ""}, "not an empty name"},
        {{"--preview", "../x.png"}, "without a folder"},
        {{"--preview", "sub/x.png"}, "without a folder"},
        {{"--preview", path("x.png")}, "without a folder"},
        {{"--preview", ".x.png"}, "does not begin with"},
        {{"--preview", "x.jpg"}, "ending in .png"},
        {{"--preview", "x.png", "x.png"}, "is the result of"},
        {{"--preview", "folder.png"}, "not a regular file"},
        {{"--preview", "logo.png", "-s", "out/logo.png"}, "would replace the logo"},
        {{"--preview", "x.png", "--dry-run"}, "give one of them"},
        {{"--preview-count", "3"}, "needs --preview"},
    };
    put("x.png", get("a.bmp"));  // a BMP, whose result keeps its name
    const auto before = tree_state(folder_);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-s", "logo.bmp", "-o", "out"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.push_back("a.bmp");
        const ToolRun run = batch(args);
        SCOPED_TRACE(c.words[1]);
        EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(tree_state(folder_), before);
    }
}

#endif
