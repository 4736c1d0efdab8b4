// The streaming of one photo called in-process, where a test can do to the files what no run of
// the program can be timed to do: cut the input short after it was judged, refuse the in-kernel
// copy, shrink the buffer so that rows straddle it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>

#include "batch/logo.h"
#include "batch/logo_layout.h"
#include "batch/platform.h"
#include "batch/stream.h"
#include "batch_test.h"
#include "bmp/bmp.h"
#include "bmp_fixture.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const int kBinary = O_BINARY;
#else
const int kBinary = 0;
#endif

}  // namespace

class StreamTest : public BatchTest {
protected:
    // Streams `input` (relative) into `output` with the logo, a buffer of `buffer_bytes`, the
    // result opened with `extra_flags`; `before_stream` runs between the open and the stream.
    // With `lit_spans` the logo's black parts are found first, as a run of several photos does;
    // with `read_ahead` that many of the input's first bytes are in the buffer before the stream,
    // as the judgement leaves them; the logo lies at `corner`.
    StreamStatus stream(const std::string& input, const Bytes& logo_file, const std::string& output,
                        std::size_t buffer_bytes, int extra_flags,
                        void (*before_stream)(const std::string& input_path) = nullptr,
                        bool lit_spans = false, std::int64_t read_ahead = 0,
                        LogoCorner corner = kCornerBottomLeft) {
        BmpImage logo_image{};
        put("stream-logo.bmp", logo_file);
        EXPECT_EQ(load_bmp(path("stream-logo.bmp").c_str(), &logo_image), 0);
        BmpImage main_image{};
        // The geometry as the loader takes it, from the same header.
        int probe = ::open(path(input).c_str(), O_RDONLY | kBinary);
        EXPECT_EQ(read_bmp_header(probe, &main_image), 0);
        ::close(probe);
        const MainLayout main{main_image.size, main_image.width, main_image.height,
                              main_image.row_padding};
        LogoPixels logo{logo_image.data, logo_image.width, logo_image.height,
                        logo_image.row_padding, nullptr};
        LogoLitSpans* spans = lit_spans ? find_lit_spans(logo) : nullptr;
        EXPECT_EQ(spans == nullptr, !lit_spans);
        logo.lit = spans;
        int in_fd = ::open(path(input).c_str(), O_RDONLY | kBinary);
        int out_fd = ::open(path(output).c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary |
                                                       extra_flags, 0644);
        EXPECT_GE(in_fd, 0);
        EXPECT_GE(out_fd, 0);
        std::vector<unsigned char> buffer(buffer_bytes);
        std::int64_t ahead = 0;
        if (read_ahead > 0) {
            ahead = read_fully_at(in_fd, buffer.data(),
                                  std::min<std::int64_t>(read_ahead, main.size), 0);
        }
        if (before_stream != nullptr) before_stream(path(input));
        std::atomic<int> no_signal{0};
        std::atomic<std::int64_t> done{0};
        int error = 0;
        const StreamShared shared{&no_signal, &done};
        LaidLogo laid;
        RunLayout layout = default_run_layout(&logo);
        layout.corner = corner;
        EXPECT_TRUE(lay_run_logo(layout, main.width, main.height, &laid));
        const StreamStatus status = stream_marked_file(in_fd, out_fd, main, laid, buffer.data(),
                                                       buffer.size(), ahead, shared, &error);
        ::close(in_fd);
        ::close(out_fd);
        std::free(logo_image.data);
        release_lit_spans(spans);
        if (status == kStreamWritten) {
            EXPECT_EQ(done.load(), main.size);
        }
        return status;
    }
};

// Every way through the stream gives tavlok's bytes: the smallest buffer, so that rows and the
// blended spans straddle it, and a result that refuses the in-kernel copy (opened for appending),
// so that the unchanged rest goes through the buffer.
TEST_F(StreamTest, EveryPathGivesTavloksBytes) {
    const struct {
        const char* what;
        std::size_t buffer_bytes;
        int extra_flags;
        std::int64_t read_ahead;
    } paths[] = {
        {"one-page buffer", 4096, 0, 0},
        {"large buffer", std::size_t{1} << 20, 0, 0},
        {"a page read ahead", 4096, 0, 4096},
        {"64 KiB read ahead into a large buffer", std::size_t{1} << 20, 0, 65536},
        {"a header's bytes read ahead", 4096, 0, 54},
#ifndef _WIN32
        {"no in-kernel copy", 4096, O_APPEND, 0},
        {"no in-kernel copy, read ahead", std::size_t{1} << 20, O_APPEND, 65536},
#endif
    };
    // A photo far larger than the logo, with filler; a logo with filler of its own that covers
    // rows across several pages.
    put("photo.bmp", make_bmp24(1001, 300, 1, pattern_byte));
    const Bytes logo = make_bmp24(700, 40, 3, logo_byte);
    put("logo.bmp", logo);
    const Bytes want = tavlok_result("photo.bmp", "logo.bmp");
    for (const auto& p : paths) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(stream("photo.bmp", logo, "result.bmp", p.buffer_bytes, p.extra_flags, nullptr,
                         false, p.read_ahead),
                  kStreamWritten);
        expect_same_bytes(get("result.bmp"), want, p.what);
    }
}

namespace {

// Logos black in places, as most are: the stream passes over their black bytes once it knows
// where they are, and must still give every byte that the blend of the whole logo gives.
unsigned char all_black(int, int, int) { return 0; }
// Lit only in rows 5 to 9 (black below and above), from byte 7 of a row to byte 40.
unsigned char lit_band(int x, int y, int k) {
    const int at = 3 * x + k;
    return y >= 5 && y < 10 && at >= 7 && at < 41 ? static_cast<unsigned char>(logo_byte(x, y, k) | 1) : 0;
}
// One lit byte, the last colour byte of the top row.
unsigned char last_byte_lit(int x, int y, int k) {
    return x == 699 && y == 39 && k == 2 ? 0xC8 : 0;
}
// Lit only beyond the photo's width, in every row: nothing of the photo changes.
unsigned char lit_past_the_photo(int x, int, int k) {
    return static_cast<unsigned char>(x >= 650 ? 0x80 + k : 0);
}
// Black bytes scattered through lit ones, and whole black rows between lit ones.
unsigned char speckled(int x, int y, int k) {
    return y % 3 == 1 || (x + k) % 5 == 0 ? 0 : logo_byte(x, y, k);
}

}  // namespace

TEST_F(StreamTest, BlackPartsOfTheLogoPassedOverGiveTavloksBytes) {
    const struct {
        const char* what;
        unsigned char (*value)(int x, int y, int k);
    } logos[] = {
        {"all black", all_black},
        {"a lit band", lit_band},
        {"the last byte lit", last_byte_lit},
        {"lit past the photo", lit_past_the_photo},
        {"speckled", speckled},
    };
    // 650 pixels wide with filler: rows of 1952 bytes that straddle the one-page buffer.
    put("photo.bmp", make_bmp24(650, 300, 2, pattern_byte));
    for (const auto& l : logos) {
        SCOPED_TRACE(l.what);
        const Bytes logo = make_bmp24(700, 40, 3, l.value);
        put("logo.bmp", logo);
        const Bytes want = tavlok_result("photo.bmp", "logo.bmp");
        for (std::size_t buffer_bytes : {std::size_t{4096}, std::size_t{1} << 20}) {
            ASSERT_EQ(stream("photo.bmp", logo, "result.bmp", buffer_bytes, 0, nullptr, true),
                      kStreamWritten);
            expect_same_bytes(get("result.bmp"), want, l.what);
        }
    }
}

#ifdef __linux__
namespace {

// The read calls this process has made (its "syscr" in /proc/self/io, the in-kernel copy's calls
// among them), or -1 where that cannot be read.
long read_calls() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr) return -1;
    char line[128];
    long calls = -1;
    while (std::fgets(line, sizeof line, io) != nullptr) {
        if (std::sscanf(line, "syscr: %ld", &calls) == 1) break;
    }
    std::fclose(io);
    return calls;
}

}  // namespace

// The rows the logo leaves alone go by the in-kernel copy wherever it lies: laid at the top of a
// photo of 14 buffers, the rows below it cost no more read calls than the rows above a logo laid
// at the bottom (counted in /proc/self/io, not timed). A result opened for appending, which the
// in-kernel copy refuses, shows what every row through the buffer costs.
TEST_F(StreamTest, RowsBelowALogoLaidHigherUpGoByTheInKernelCopy) {
    put("photo.bmp", make_bmp24(1000, 300, 0, pattern_byte));
    const Bytes logo = make_bmp24(100, 20, 0, logo_byte);
    const struct {
        LogoCorner corner;
        int extra_flags;
    } runs[] = {{kCornerBottomLeft, O_APPEND}, {kCornerBottomLeft, 0}, {kCornerTopLeft, 0}};
    long calls[3];
    for (int i = 0; i < 3; ++i) {
        const long before = read_calls();
        ASSERT_EQ(stream("photo.bmp", logo, "result.bmp", std::size_t{64} << 10,
                         runs[i].extra_flags, nullptr, false, 65536, runs[i].corner),
                  kStreamWritten);
        calls[i] = before < 0 ? -1 : read_calls() - before;
    }
    if (calls[0] < 0) GTEST_SKIP() << "/proc/self/io cannot be read here";
    if (calls[1] + 8 > calls[0]) {
        GTEST_SKIP() << "the in-kernel copy is refused here (" << calls[1] << " read calls with "
                     << "it, " << calls[0] << " without)";
    }
    // The logo's rows at the top take two buffers; an in-kernel copy that comes in parts may
    // take a call or two more.
    EXPECT_LE(calls[2], calls[1] + 4) << calls[0] << " read calls with every row through the "
                                      << "buffer";
}
#endif

#ifndef _WIN32
// A photo cut short after it was judged: the stream says so instead of writing a short result,
// also where its first bytes came with the header.
TEST_F(StreamTest, InputCutShortAfterTheJudgement) {
    for (std::size_t buffer_bytes : {std::size_t{4096}, std::size_t{1} << 20}) {
        for (std::int64_t read_ahead : {std::int64_t{0}, std::int64_t{4096}}) {
            put("photo.bmp", make_bmp24(1001, 300, 1, pattern_byte));
            SCOPED_TRACE(std::to_string(buffer_bytes) + " " + std::to_string(read_ahead));
            EXPECT_EQ(stream("photo.bmp", make_bmp24(3, 2, 3, logo_byte), "result.bmp",
                             buffer_bytes, 0,
                             [](const std::string& input) {
                                 ASSERT_EQ(::truncate(input.c_str(), 500000), 0);
                             },
                             false, read_ahead),
                      kStreamCutShort);
        }
    }
}
#endif

// What a failed write counts as a full disk, which stops new work: no space left, and no quota
// left (which a user of a shared server meets first); any other failure is the file's own.
TEST(DiskFull, NoSpaceAndNoQuotaAreAFullDisk) {
    const struct {
        int error;
        bool full;
    } cases[] = {
        {ENOSPC, true},
#ifdef EDQUOT
        {EDQUOT, true},
#endif
        {EIO, false},
        {EACCES, false},
        {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_disk_full(c.error), c.full) << c.error;
}
