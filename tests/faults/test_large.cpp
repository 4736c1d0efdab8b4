// The largest files the format's 32-bit declared size allows. A 24-bit file of 50764 x 14101
// pixels with one filler byte per row is 54 + 14101 * 152293 = 2,147,483,647 bytes, 2^31 - 1,
// the largest size that is not negative: it must load, overlay and save whole, which takes the
// read and write loops past what one call transfers, and on 32-bit systems nearly all of the
// address space. A declared size of 2^31 or more is negative as the header holds it and must be
// refused. The files are sparse: only the bytes the
// test looks at are on disk; the tool's output (2 GiB) is written for real.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "expected_screens.h"
#include "tool_folder.h"

namespace {

namespace fs = std::filesystem;

class LargeFiles : public ToolFolder {};

const int kWidth = 50764;
const int kHeight = 14101;
const int kPadding = 1;
const std::int64_t kStride = 3 * kWidth + kPadding;
const std::int64_t kLargest = 2147483647;
static_assert(54 + kHeight * kStride == kLargest, "the geometry fills the size exactly");

// Bytes of a sparse file that are not zero.
struct Span {
    std::int64_t offset;
    Bytes bytes;
};

// Creates `name` of `length` bytes, zero except for `spans`, without writing the zeros.
void put_sparse(const std::string& name, std::int64_t length, const std::vector<Span>& spans) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name;
    for (const Span& s : spans) {
        ASSERT_EQ(::pwrite(fd, s.bytes.data(), s.bytes.size(), s.offset),
                  static_cast<ssize_t>(s.bytes.size()));
    }
    ASSERT_EQ(::ftruncate(fd, length), 0) << std::strerror(errno);
    ASSERT_EQ(::close(fd), 0);
}

// A byte the comparison expects at one offset, unlike the spans it overrides.
struct Patch {
    std::int64_t offset;
    unsigned char value;
};

// Compares the file with `length` bytes made of zeros, `spans` and then `patches`, a chunk at a
// time; reports the first offset that differs.
void expect_file(const std::string& name, std::int64_t length, const std::vector<Span>& spans,
                 const std::vector<Patch>& patches) {
    std::error_code ec;
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(name, ec)), length) << name;
    int fd = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << name;
    const std::int64_t chunk = 64 << 20;
    std::vector<unsigned char> got(static_cast<std::size_t>(chunk));
    std::vector<unsigned char> want(static_cast<std::size_t>(chunk));
    for (std::int64_t at = 0; at < length; at += chunk) {
        const std::int64_t n = length - at < chunk ? length - at : chunk;
        std::fill(want.begin(), want.end(), 0);
        for (const Span& s : spans) {
            for (std::size_t i = 0; i < s.bytes.size(); ++i) {
                std::int64_t o = s.offset + static_cast<std::int64_t>(i) - at;
                if (o >= 0 && o < n) want[static_cast<std::size_t>(o)] = s.bytes[i];
            }
        }
        for (const Patch& p : patches) {
            if (p.offset >= at && p.offset < at + n)
                want[static_cast<std::size_t>(p.offset - at)] = p.value;
        }
        std::int64_t done = 0;
        while (done < n) {
            ssize_t r =
                ::pread(fd, got.data() + done, static_cast<std::size_t>(n - done), at + done);
            ASSERT_GT(r, 0) << name << " ends early at " << at + done;
            done += r;
        }
        if (std::memcmp(got.data(), want.data(), static_cast<std::size_t>(n)) != 0) {
            std::int64_t i = 0;
            while (got[static_cast<std::size_t>(i)] == want[static_cast<std::size_t>(i)]) ++i;
            ADD_FAILURE() << name << " differs first at offset " << at + i;
            break;
        }
    }
    ::close(fd);
}

// Secondary bytes of 0 keep the main byte and of 255 give 255, whatever the main byte.
unsigned char black_or_white(int x, int y, int k) { return (x + y + k) % 2 ? 255 : 0; }

TEST_F(LargeFiles, LargestFileLoadsOverlaysAndSavesWhole) {
    std::error_code ec;
    const std::uintmax_t free_bytes = fs::space(folder_, ec).available;
    if (ec || free_bytes < (5ull << 30)) {
        GTEST_SKIP() << "needs 5 GiB free in the temporary folder for a 2 GiB output; has "
                     << (free_bytes >> 20) << " MiB";
    }
    // The header, the start of the first rows (the overlap and a little beyond) and the file's
    // last bytes, so that a short read or write shows at either end.
    std::vector<Span> spans = {{0, make_header(kLargest, kWidth, kHeight, 24)}};
    for (int y = 0; y < 6; ++y) {
        Bytes row(40);
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(i * 7 + y * 31 + 1);
        spans.push_back({54 + y * kStride, row});
    }
    Bytes tail(4096);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<unsigned char>(i * 13 + 5);
    spans.push_back({kLargest - 4096, tail});
    put_sparse(path("in1.bmp"), kLargest, spans);
    put("in2.bmp", make_bmp24(7, 5, 3, black_or_white));
    const KeptInput second_input = keep("in2.bmp");
    fs::last_write_time(path("in1.bmp"),
                        fs::last_write_time(path("in1.bmp"), ec) - std::chrono::hours(1), ec);
    const fs::file_time_type main_time = fs::last_write_time(path("in1.bmp"), ec);

    EXPECT_EQ(run({"-typl", "0"}), accepted_screen("in1.bmp", "in2.bmp", "out.bmp"));

    std::vector<Patch> blended;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            for (int k = 0; k < 3; ++k) {
                if (black_or_white(x, y, k) == 255)
                    blended.push_back({54 + y * kStride + 3 * x + k, 255});
            }
        }
    }
    expect_file(path("out.bmp"), kLargest, spans, blended);
    expect_file(path("in1.bmp"), kLargest, spans, {});
    EXPECT_TRUE(fs::last_write_time(path("in1.bmp"), ec) == main_time) << "main input written to";
    expect_kept(second_input);
}

// Files of 2 GiB and more open and measure as any other, on 32-bit systems too: each is refused
// by what its header and its length say. A length cut to 32 bits would make the last two look
// exactly as long as declared.
TEST_F(LargeFiles, FilesOfTwoGiBOrMoreAreRefusedByTheirHeadersAndLengths) {
    const std::string format_refused =
        "Chyba: neznamy/spatny format\n"
        "Chyba: nerozeznan format\n";
    const std::string length_refused = "Chyba: deklarovana velikost neodpovida skutecne\n";
    const std::uint32_t small_size = 54 + 5 * 24;  // 7 x 5 pixels, 3 filler bytes a row
    const struct {
        std::uint32_t declared_size;
        std::uint32_t width;
        std::uint32_t height;
        std::int64_t length;
        const std::string& lines;
    } cases[] = {
        {0x80000000u, kWidth, kHeight, 0x80000000, format_refused},
        {0xFFFFFFFFu, kWidth, kHeight, 0xFFFFFFFF, format_refused},
        {static_cast<std::uint32_t>(kLargest), kWidth, kHeight, kLargest + 1, length_refused},
        {small_size, 7, 5, std::int64_t{1} << 32, length_refused},
        {small_size, 7, 5, (std::int64_t{1} << 32) + small_size, length_refused},
        {static_cast<std::uint32_t>(kLargest), kWidth, kHeight, (std::int64_t{1} << 32) + kLargest,
         length_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "declared size " << c.declared_size << ", length " << c.length);
        put_sparse(path("in1.bmp"), c.length,
                   {{0, make_header(c.declared_size, c.width, c.height, 24)}});
        put("in2.bmp", make_bmp24(7, 5, 3, black_or_white));
        EXPECT_EQ(run({"-typl", "0"}),
                  accepted_screen("in1.bmp", "in2.bmp", "out.bmp") + c.lines);
        EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
    }
}

}  // namespace
