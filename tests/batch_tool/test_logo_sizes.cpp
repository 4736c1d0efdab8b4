// The logo laid at a size relative to each photo (--logo-width, --logo-height): the size the run
// lays it at on photos of odd sizes, at the bottom-left corner; each size made once, whatever the
// threads asking for it; a size that cannot be made told in its own words; the decoding
// module's resize against the library's own command on the same pixels, on one thread and on
// eight; whole runs on one thread and eight, each result against tavlok's own with the library's
// resize of the logo, a turned JPEG by its size as shown; -k after a change of size; and the
// options' refusals.
#include <gtest/gtest.h>

#ifdef TAVLOK_HAS_DECODER
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/logo_layout.h"
#include "batch/logo_sizes.h"
#include "batch_test.h"
#include "console_text.h"
#include "bmp/bmp.h"
#include "picture/decode_module.h"

namespace {

const int kLogoWidth = 61;
const int kLogoHeight = 23;

// Black in its first five columns and its top four rows (as stored: the last four), colour
// elsewhere with sharp steps, so that a resize both spreads black into colour and keeps it.
unsigned char logo_value(int x, int y, int k) {
    if (x < 5 || y >= kLogoHeight - 4) return 0;
    return static_cast<unsigned char>((x * 37 + y * 11 + k * 90) % 256);
}

Bytes logo_file() { return make_bmp24(kLogoWidth, kLogoHeight, 1, logo_value); }

LogoPixels logo_of(const Bytes& file) {
    return LogoPixels{file.data(), kLogoWidth, kLogoHeight, 1, nullptr};
}

// Row y (bottom-up) of the colour bytes of a laid logo.
Bytes laid_row(const MarkLogo& logo, int y) {
    const unsigned char* row =
        logo.data + kBmpHeaderBytes + y * (3 * std::int64_t{logo.width} + logo.row_padding);
    return Bytes(row, row + 3 * logo.width);
}

// Every colour byte of a laid logo, row after row.
[[maybe_unused]] Bytes laid_pixels(const MarkLogo& logo) {
    Bytes pixels;
    for (int y = 0; y < logo.height; ++y) {
        const Bytes row = laid_row(logo, y);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    return pixels;
}

// A resize of the tests' own: the nearest pixel, a fixed byte where asked to fail, and an
// account of the sizes asked for.
struct FakeResizes {
    std::mutex lock;
    std::map<std::pair<std::int64_t, std::int64_t>, int> calls;
    std::int64_t fail_width = -1;       // this width fails with the library's words
    std::int64_t no_memory_width = -1;  // this one with no memory
    std::int64_t too_large_width = -1;  // this one too large
    // A resize waits (10 s at most) until this many asks have begun, so that threads asking for
    // a size while it is being made surely do.
    std::atomic<int> asks{0};
    int asks_awaited = 0;
};
FakeResizes* fake = nullptr;

DecodeStatus fake_resize(Decoder* decoder, const unsigned char* data, std::int32_t width,
                         std::int32_t height, std::int32_t row_padding, std::int64_t new_width,
                         std::int64_t new_height, const std::atomic<int>* stop_signal,
                         DecodedPicture* resized, std::string* message) {
    (void)decoder;
    (void)stop_signal;
    {
        std::lock_guard<std::mutex> hold(fake->lock);
        ++fake->calls[{new_width, new_height}];
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake->asks.load() < fake->asks_awaited && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (new_width == fake->fail_width) {
        *message = "the library's own words";
        return kDecodeFailed;
    }
    if (new_width == fake->no_memory_width) return kDecodeNoMemory;
    if (new_width == fake->too_large_width) return kDecodeTooLarge;
    const std::int64_t stride = (3 * new_width + 3) / 4 * 4;
    const std::int64_t size = kBmpHeaderBytes + new_height * stride;
    unsigned char* out = static_cast<unsigned char*>(std::calloc(1, static_cast<std::size_t>(size)));
    const std::int64_t from_stride = 3 * std::int64_t{width} + row_padding;
    for (std::int64_t y = 0; y < new_height; ++y) {
        for (std::int64_t x = 0; x < new_width; ++x) {
            std::memcpy(out + kBmpHeaderBytes + y * stride + 3 * x,
                        data + kBmpHeaderBytes + (y * height / new_height) * from_stride +
                            3 * (x * width / new_width),
                        3);
        }
    }
    *resized = DecodedPicture{out, size, static_cast<std::int32_t>(new_width),
                              static_cast<std::int32_t>(new_height),
                              static_cast<std::int32_t>(stride - 3 * new_width), 0, false, "BMP",
                              1};
    return kDecoded;
}

class LogoSizesTest : public ::testing::Test {
protected:
    void SetUp() override { fake = &resizes_; }
    void TearDown() override { fake = nullptr; }
    FakeResizes resizes_;
};

struct SizeCase {
    LogoScale scale;
    std::int64_t photo_width;
    std::int64_t photo_height;
    std::int64_t laid_width;  // worked out by hand from the rule, for the 61 x 23 logo
    std::int64_t laid_height;
};

// Width: P% of the photo's width rounded half up, the height in the logo's proportion rounded
// half up, each at least 1; height likewise with the sides swapped.
const SizeCase kSizes[] = {
    {{kScaleWidth, 2000}, 1000, 700, 200, 75},     // 23 * 200 / 61 = 75.4
    {{kScaleWidth, 2000}, 1001, 701, 200, 75},     // 200.2: the same size as 1000's
    {{kScaleWidth, 2000}, 640, 480, 128, 48},      // 48.3
    {{kScaleWidth, 1250}, 4000, 3000, 500, 189},   // 188.5 half up
    {{kScaleWidth, 1000}, 57, 41, 6, 2},           // 5.7, then 2.26
    {{kScaleWidth, 2000}, 305, 17, 61, 23},        // its own size: the logo itself
    {{kScaleWidth, 10000}, 99, 13, 99, 37},        // 100%: taller than the photo, cut
    {{kScaleHeight, 5000}, 333, 999, 1326, 500},   // 499.5 half up; wider than the photo
    {{kScaleHeight, 1}, 70, 40, 3, 1},             // 0.004 rows: at least 1
};

TEST_F(LogoSizesTest, EachPhotoGetsTheLogoAtItsSizeAtTheBottomLeft) {
    const Bytes file = logo_file();
    const LogoPixels logo = logo_of(file);
    for (const SizeCase& c : kSizes) {
        RunLayout layout = default_run_layout(&logo);
        layout.scale = c.scale;
        layout.sizes = start_logo_sizes(&logo, nullptr, fake_resize, nullptr);
        LaidLogo laid;
        ASSERT_TRUE(lay_run_logo(layout, c.photo_width, c.photo_height, &laid));
        const std::string shown =
            std::to_string(c.photo_width) + " x " + std::to_string(c.photo_height);
        EXPECT_EQ(laid.logo.width, c.laid_width) << shown;
        EXPECT_EQ(laid.logo.height, c.laid_height) << shown;
        const bool own = c.laid_width == kLogoWidth && c.laid_height == kLogoHeight;
        EXPECT_EQ(laid.logo.data == file.data(), own) << shown;
        EXPECT_EQ(laid.logo.lit_start != nullptr, !own) << shown;
        EXPECT_EQ(laid.spot.x, 0) << shown;
        EXPECT_EQ(laid.spot.y, 0) << shown;
        EXPECT_EQ(laid.spot.logo_x, 0) << shown;
        EXPECT_EQ(laid.spot.logo_y, 0) << shown;
        EXPECT_EQ(laid.spot.columns, std::min(c.laid_width, c.photo_width)) << shown;
        EXPECT_EQ(laid.spot.rows, std::min(c.laid_height, c.photo_height)) << shown;
        EXPECT_EQ(logo_sizes_made(layout.sizes), own ? 0u : 1u) << shown;
        release_logo_sizes(layout.sizes);
    }
}

// The photos of one run, in several orders at once on eight threads: every size is made once,
// and every photo of a size gets the same pixels.
TEST_F(LogoSizesTest, EachSizeIsMadeOnceWhateverTheThreadsAskingForIt) {
    const Bytes file = logo_file();
    LogoPixels logo = logo_of(file);
    RunLayout layout = default_run_layout(&logo);
    layout.scale = LogoScale{kScaleWidth, 2000};
    layout.sizes = start_logo_sizes(&logo, nullptr, fake_resize, nullptr);
    const std::vector<std::pair<int, int>> photos = {
        {1000, 700}, {1001, 700}, {640, 480}, {641, 480}, {4000, 3000}, {305, 17}, {57, 41}};
    const int kThreads = 8;
    const int kRounds = 50;
    std::vector<std::vector<const unsigned char*>> seen(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // The first sizes are made only once every thread has asked for its first photo: threads 0
    // and 1 both start with 200 x 75, and one of them must wait for the other's.
    resizes_.asks_awaited = kThreads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < photos.size(); ++i) {
                    // Each thread starts its rounds at another photo.
                    const auto& photo = photos[(i + static_cast<std::size_t>(t)) % photos.size()];
                    LaidLogo laid;
                    ++resizes_.asks;
                    if (!lay_run_logo(layout, photo.first, photo.second, &laid)) ++failures;
                    if (round == 0) seen[static_cast<std::size_t>(t)].push_back(laid.logo.data);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 200 x 75 (twice), 128 x 48 (twice), 800 x 302, 11 x 4; 305 is the logo's own size.
    EXPECT_EQ(logo_sizes_made(layout.sizes), 4u);
    ASSERT_EQ(resizes_.calls.size(), 4u);
    for (const auto& call : resizes_.calls) {
        EXPECT_EQ(call.second, 1) << call.first.first << " x " << call.first.second;
    }
    for (int t = 1; t < kThreads; ++t) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const std::size_t same = (i + static_cast<std::size_t>(t)) % photos.size();
            EXPECT_EQ(seen[static_cast<std::size_t>(t)][i], seen[0][same]) << t << " " << i;
        }
    }
    release_logo_sizes(layout.sizes);
}

TEST_F(LogoSizesTest, ASizeThatCannotBeMadeIsToldAndNotTriedAgain) {
    const Bytes file = logo_file();
    const LogoPixels logo = logo_of(file);
    RunLayout layout = default_run_layout(&logo);
    layout.scale = LogoScale{kScaleWidth, 2000};
    layout.sizes = start_logo_sizes(&logo, nullptr, fake_resize, nullptr);
    resizes_.fail_width = 200;
    resizes_.no_memory_width = 128;
    resizes_.too_large_width = 11;
    struct Case {
        int width;
        int height;
        const char* problem;
    };
    const Case cases[] = {
        {1000, 700, "the logo could not be resized to 200 x 75: the library's own words"},
        {640, 480, "no memory for the logo at 128 x 48"},
        {57, 41, "the logo at 11 x 4 is too large to lay: at most 65535 pixels a side and 2 GiB"},
        {305, 40, ""},
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (const Case& c : cases) {
            LaidLogo laid;
            const bool laid_out = lay_run_logo(layout, c.width, c.height, &laid);
            EXPECT_EQ(laid_out, c.problem[0] == '\0') << c.width;
            if (!laid_out) {
                EXPECT_EQ(laid_logo_problem(layout, c.width, c.height), c.problem);
            }
        }
    }
    EXPECT_EQ((resizes_.calls[{200, 75}]), 1);
    EXPECT_EQ((resizes_.calls[{128, 48}]), 1);
    EXPECT_EQ((resizes_.calls[{11, 4}]), 1);
    EXPECT_EQ(logo_sizes_made(layout.sizes), 0u);
    release_logo_sizes(layout.sizes);
}

class LogoScaleOptions : public BatchTest {};

TEST_F(LogoScaleOptions, BothKnobsOrABadPercentageAreRefused) {
    put("logo.bmp", make_bmp24(15, 10, 3, pattern_byte));
    put("photo.bmp", make_bmp24(21, 13, 1, pattern_byte));
    const std::string both =
        "--logo-width and --logo-height: give one of the two (the other side follows the logo's "
        "proportion)";
    struct Case {
        std::vector<std::string> knobs;
        std::string message;
    };
    const Case cases[] = {
        {{"--logo-width", "10%", "--logo-height", "10%"}, both},
        {{"--logo-height=5%", "--logo-width=5%"}, both},
        {{"--logo-width", "0%"},
         "--logo-width takes a percentage above 0% up to 100% (12.5%), not '0%'"},
        {{"--logo-width", "100.01%"},
         "--logo-width takes a percentage above 0% up to 100% (12.5%), not '100.01%'"},
        {{"--logo-height", "20"},
         "--logo-height takes a percentage above 0% up to 100% (12.5%), not '20'"},
        {{"--logo-height", "1.125%"},
         "--logo-height takes a percentage above 0% up to 100% (12.5%), not '1.125%'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.knobs;
        for (const char* word : {"-s", "logo.bmp", "-o", "out", "photo.bmp"}) args.push_back(word);
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 2) << c.message;
        EXPECT_EQ(run.err, console_bytes("tavlok-batch: " + c.message + "\n" +
                                         "Usage: tavlok-batch [OPTIONS] -s LOGO -o OUTDIR [--] "
                                         "FILE|FOLDER...\nTry tavlok-batch --help.\n"));
        EXPECT_EQ(listing().count("out"), 0u) << c.message;
    }
}

#ifdef TAVLOK_HAS_DECODER

// The decoding module's table, loaded as the program loads it, and its resize as the run's
// ResizeCall.
const DecodeModule* module_table = nullptr;

DecodeStatus module_resize(Decoder* decoder, const unsigned char* data, std::int32_t width,
                           std::int32_t height, std::int32_t row_padding,
                           std::int64_t new_width, std::int64_t new_height,
                           const std::atomic<int>* stop_signal, DecodedPicture* resized,
                           std::string* message) {
    char words[kDecodeModuleTextSize];
    words[0] = '\0';
    const DecodeStatus status = module_table->resize(decoder, data, width, height, row_padding,
                                                     new_width, new_height, stop_signal, resized,
                                                     words);
    *message = words;
    return status;
}

class LogoResize : public BatchTest {
protected:
    // Runs `command` with the shell in the test's folder; whether it ended with status 0.
    bool shell(const std::string& command) const {
        ToolRun run{-1, "", ""};
        return run_host("/bin/sh", {"-c", command}, folder_, &run) == 0 && run.exit_status == 0;
    }
    // The library's own resize of the test's folder's logo.bmp to `size` (WxH), into
    // logo-WxH.bmp.
    bool library_resize(const std::string& size) const {
        return shell("convert logo.bmp -filter Lanczos -resize " + size +
                     "! -type TrueColor BMP3:logo-" + size + ".bmp");
    }
};

// Down and up, one side alone, to a single pixel: each size's bytes are those of the library's
// own command on the logo's file, and the same whether one thread asks for them all or eight ask
// at once in other orders.
TEST_F(LogoResize, TheLibrarysLanczosOnOneThreadAndOnEight) {
    if (!shell("command -v convert")) {
        GTEST_SKIP() << "no convert on this machine to compare the resize with";
    }
    void* handle = dlopen(TAVLOK_DECODE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    void* symbol = dlsym(handle, kDecodeModuleEntry);
    ASSERT_NE(symbol, nullptr);
    DecodeModuleEntry entry = nullptr;
    std::memcpy(&entry, &symbol, sizeof entry);
    module_table = entry();
    ASSERT_EQ(module_table->version, kDecodeModuleVersion);
    Decoder* decoder = module_table->start();
    ASSERT_NE(decoder, nullptr);
    const Bytes file = logo_file();
    put("logo.bmp", file);
    const LogoPixels logo = logo_of(file);
    const std::vector<std::pair<int, int>> laid = {
        {17, 6}, {30, 11}, {122, 46}, {183, 69}, {61, 40}, {3, 1}, {1, 1}};
    std::map<std::pair<int, int>, Bytes> expected;
    for (const auto& size : laid) {
        const std::string named =
            std::to_string(size.first) + "x" + std::to_string(size.second);
        ASSERT_TRUE(library_resize(named)) << named;
        const Bytes bmp = get("logo-" + named + ".bmp");
        ASSERT_GT(bmp.size(), 54u);
        const MarkLogo theirs{bmp.data() + (bmp[10] | bmp[11] << 8) - kBmpHeaderBytes,
                              size.first, size.second, (4 - 3 * size.first % 4) % 4,
                              nullptr, nullptr, 0};
        expected[size] = laid_pixels(theirs);
    }
    const std::atomic<int> no_stop{0};
    for (const int threads : {1, 8}) {
        LogoSizes* sizes = start_logo_sizes(&logo, decoder, module_resize, &no_stop);
        std::vector<std::map<std::pair<int, int>, Bytes>> got(static_cast<std::size_t>(threads));
        std::vector<std::thread> workers;
        std::atomic<int> failures{0};
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (std::size_t i = 0; i < laid.size(); ++i) {
                    const auto& size = laid[(i * 3 + static_cast<std::size_t>(t)) % laid.size()];
                    LogoPixels pixels{nullptr, 0, 0, 0, nullptr};
                    std::string words;
                    if (logo_at_size(sizes, size.first, size.second, &pixels, &words) !=
                        kDecoded) {
                        ++failures;
                        continue;
                    }
                    got[static_cast<std::size_t>(t)][size] = laid_pixels(mark_logo_of(pixels));
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(logo_sizes_made(sizes), laid.size());
        for (const auto& one : got) {
            for (const auto& size : laid) {
                expect_same_bytes(one.at(size), expected[size],
                                  std::to_string(threads) + " threads, " +
                                      std::to_string(size.first) + " x " +
                                      std::to_string(size.second));
            }
        }
        release_logo_sizes(sizes);
    }
    module_table->stop(decoder);
}

// Photos of five sizes, three of each, through the run on one thread and on eight: every result
// is the same on both, each is what tavlok writes for its photo and the library's own resize of
// the logo to the size the rule gives it (worked out by hand here), laid at the bottom-left, and
// the summary counts the sizes made.
TEST_F(LogoResize, EachPhotoGetsTheLogoAtItsSizeOnOneThreadOrEight) {
    if (!shell("command -v convert")) {
        GTEST_SKIP() << "no convert on this machine to compare the resize with";
    }
    put("logo.bmp", logo_file());
    struct Photo {
        int width;
        int height;
        int laid_width;  // 20% of the width, half up; the height in the logo's proportion
        int laid_height;
    };
    const Photo photos[] = {
        {301, 200, 60, 23},  // 60.2, then 22.6
        {298, 201, 60, 23},  // 59.6: the same size
        {157, 99, 31, 12},   // 31.4, then 11.7
        {612, 410, 122, 46}, // 122.4, then 46
        {305, 17, 61, 23},   // the logo's own size, taller than the photo
    };
    std::vector<std::string> names;
    for (int copy = 0; copy < 3; ++copy) {
        for (const Photo& photo : photos) {
            const std::string name = "p" + std::to_string(copy) + "-" +
                                     std::to_string(photo.width) + ".bmp";
            put(name, make_bmp24(photo.width, photo.height, (4 - 3 * photo.width % 4) % 4,
                                 pattern_byte));
            names.push_back(name);
        }
    }
    for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> args = {"-j", jobs, "--logo-width", "20%", "-s", "logo.bmp",
                                          "-o", std::string("out-") + jobs};
        args.insert(args.end(), names.begin(), names.end());
        const ToolRun run = batch(args);
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_NE(summary_line(run.out).find("; the logo resized for 3 sizes"), std::string::npos)
            << run.out;
    }
    for (const Photo& photo : photos) {
        const std::string size =
            std::to_string(photo.laid_width) + "x" + std::to_string(photo.laid_height);
        ASSERT_TRUE(library_resize(size)) << size;
        for (int copy = 0; copy < 3; ++copy) {
            const std::string name = "p" + std::to_string(copy) + "-" +
                                     std::to_string(photo.width) + ".bmp";
            const Bytes expected = tavlok_result(name, "logo-" + size + ".bmp");
            ASSERT_FALSE(expected.empty()) << name;
            expect_same_bytes(get("out-1/" + name), expected, name + " on one thread");
            expect_same_bytes(get("out-8/" + name), expected, name + " on eight");
        }
    }
}

// The size is that of the picture as shown: a JPEG stored 91 x 45 and turned a quarter by its
// EXIF orientation (6) is shown 45 x 91, so 50% of its width lays the logo 23 x 9 (22.5 half up,
// then 8.7), at the bottom-left of the picture as shown.
TEST_F(LogoResize, TheSizeIsThatOfThePictureAsShown) {
    if (!shell("command -v convert && /usr/bin/python3 -c 'import PIL'")) {
        GTEST_SKIP() << "no convert or Pillow on this machine to write and turn the photo";
    }
    put("logo.bmp", logo_file());
    const std::string script =
        "from PIL import Image\n"
        "im = Image.frombytes('RGB', (91, 45), bytes((i * 37 + i // 7) % 256 "
        "for i in range(3 * 91 * 45)))\n"
        "exif = im.getexif()\n"
        "exif[0x0112] = 6\n"
        "im.save('turned.jpg', exif=exif, quality=90)\n";
    put("write.py", Bytes(script.begin(), script.end()));
    ASSERT_TRUE(shell("/usr/bin/python3 write.py"));
    ASSERT_TRUE(shell("convert turned.jpg -auto-orient -type TrueColor BMP3:shown.bmp"));
    ASSERT_TRUE(library_resize("23x9"));
    const ToolRun run = batch({"--convert", "--format", "bmp", "--logo-width", "50%", "-s",
                               "logo.bmp", "-o", "out", "turned.jpg"});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(summary_line(run.out).find("; the logo resized for 1 size"), std::string::npos)
        << run.out;
    const Bytes expected = tavlok_result("shown.bmp", "logo-23x9.bmp");
    const Bytes got = get("out/turned.bmp");
    ASSERT_EQ(got.size(), expected.size());
    // The pixels: the headers differ in the resolution the two conversions give.
    ASSERT_GT(got.size(), 54u);
    expect_same_bytes(Bytes(got.begin() + 54, got.end()),
                      Bytes(expected.begin() + 54, expected.end()), "turned.jpg's pixels");
}

// -k makes a result again when the logo's size knob changes, and skips it while it stays.
TEST_F(LogoScaleOptions, SkipExistingRedoesAfterTheSizeChanges) {
    put("logo.bmp", logo_file());
    put("photo.bmp", make_bmp24(301, 200, 1, pattern_byte));
    const struct {
        std::vector<std::string> knobs;
        bool skipped;
    } steps[] = {
        {{"--logo-width", "20%"}, false},   {{"-k", "--logo-width", "20.00%"}, true},
        {{"-k", "--logo-width", "30%"}, false}, {{"-k", "--logo-height", "30%"}, false},
        {{"-k", "--logo-height", "30%"}, true}, {{"-k"}, false},
        {{"-k"}, true},
    };
    for (const auto& step : steps) {
        std::string words;
        for (const std::string& word : step.knobs) words += " " + word;
        std::vector<std::string> args = step.knobs;
        args.insert(args.end(), {"-s", "logo.bmp", "-o", "out", "photo.bmp"});
        const ToolRun run = batch(args);
        EXPECT_EQ(run.exit_status, 0) << words << run.out << run.err;
        EXPECT_NE(summary_line(run.out).find(step.skipped ? "0 marked, 0 not marked, 0 failed, 1 "
                                                            "skipped"
                                                          : "1 marked, 0 not marked, 0 failed, 0 "
                                                            "skipped"),
                  std::string::npos)
            << words << "\n" << run.out;
    }
}

#else

TEST_F(LogoScaleOptions, ABuildWithoutTheLibraryRefusesThem) {
    put("logo.bmp", make_bmp24(15, 10, 3, pattern_byte));
    put("photo.bmp", make_bmp24(21, 13, 1, pattern_byte));
    const ToolRun run = batch({"--logo-height", "8%", "-s", "logo.bmp", "-o", ".", "photo.bmp"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("--logo-height needs an imaging library to resize the logo"),
              std::string::npos)
        << run.err;
}

#endif

}  // namespace
