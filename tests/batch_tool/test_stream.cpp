// The streaming of one photo called in-process, where a test can do to the files what no run of
// the program can be timed to do: cut the input short after it was judged, refuse the in-kernel
// copy, shrink the buffer so that rows straddle it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>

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
    StreamStatus stream(const std::string& input, const Bytes& logo_file, const std::string& output,
                        std::size_t buffer_bytes, int extra_flags,
                        void (*before_stream)(const std::string& input_path) = nullptr) {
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
        const LogoPixels logo{logo_image.data, logo_image.width, logo_image.height,
                              logo_image.row_padding};
        int in_fd = ::open(path(input).c_str(), O_RDONLY | kBinary);
        int out_fd = ::open(path(output).c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary |
                                                       extra_flags, 0644);
        EXPECT_GE(in_fd, 0);
        EXPECT_GE(out_fd, 0);
        if (before_stream != nullptr) before_stream(path(input));
        std::vector<unsigned char> buffer(buffer_bytes);
        std::atomic<int> no_signal{0};
        std::atomic<std::int64_t> done{0};
        int error = 0;
        const StreamShared shared{&no_signal, &done};
        const StreamStatus status = stream_marked_file(in_fd, out_fd, main, logo, buffer.data(),
                                                       buffer.size(), shared, &error);
        ::close(in_fd);
        ::close(out_fd);
        std::free(logo_image.data);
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
    } paths[] = {
        {"one-page buffer", 4096, 0},
        {"large buffer", std::size_t{1} << 20, 0},
#ifndef _WIN32
        {"no in-kernel copy", 4096, O_APPEND},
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
        ASSERT_EQ(stream("photo.bmp", logo, "result.bmp", p.buffer_bytes, p.extra_flags),
                  kStreamWritten);
        expect_same_bytes(get("result.bmp"), want, p.what);
    }
}

#ifndef _WIN32
// A photo cut short after it was judged: the stream says so instead of writing a short result.
TEST_F(StreamTest, InputCutShortAfterTheJudgement) {
    put("photo.bmp", make_bmp24(1001, 300, 1, pattern_byte));
    for (std::size_t buffer_bytes : {std::size_t{4096}, std::size_t{1} << 20}) {
        put("photo.bmp", make_bmp24(1001, 300, 1, pattern_byte));
        SCOPED_TRACE(buffer_bytes);
        EXPECT_EQ(stream("photo.bmp", make_bmp24(3, 2, 3, logo_byte), "result.bmp", buffer_bytes,
                         0, [](const std::string& input) {
                             ASSERT_EQ(::truncate(input.c_str(), 500000), 0);
                         }),
                  kStreamCutShort);
    }
}
#endif
