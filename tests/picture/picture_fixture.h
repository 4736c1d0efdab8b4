// What the tests of the picture writers share: a temporary folder their writers work in, the
// logo buffer as the batch holds it, and the blended sample computed from the blend's six steps.
#ifndef TAVLOK_TESTS_PICTURE_FIXTURE_H
#define TAVLOK_TESTS_PICTURE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blend_reference.h"
#include "picture/mark_logo.h"
#include "temp_folder.h"

namespace picture_fixture {

inline bool have(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

struct Folder {
    std::string path;
    explicit Folder(const char* prefix) {
        if (make_temp_folder(prefix, &path) != 0) path.clear();
    }
    ~Folder() {
        if (!path.empty() && std::system(("rm -rf '" + path + "'").c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << path;
        }
    }
    int sh(const std::string& command) const {
        return std::system(("cd '" + path + "' && " + command).c_str());
    }
    std::string file(const char* name) const { return path + "/" + name; }
};

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// ---- logos --------------------------------------------------------------------------------

enum LogoKind { kColourLogo, kGreyLogo, kTwoColourLogo, kNoisyLogo };

// A 24-bit logo buffer as the batch holds it: rows bottom-up, blue, green, red, rows filled to
// 4 bytes; a quarter of its pixels black.
struct Logo {
    std::vector<unsigned char> bytes;
    MarkLogo pixels;
    Logo(int width, int height, LogoKind kind) {
        const int stride = (3 * width + 3) / 4 * 4;
        bytes.assign(54 + static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
        std::uint32_t noise = 1;
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                unsigned char* bgr = &bytes[54 + static_cast<std::size_t>(j * stride + 3 * i)];
                if ((i + 2 * j) % 4 == 0) continue;  // black: leaves the photo as it is
                const int v = (37 * i + 91 * j) % 256;
                if (kind == kGreyLogo) {
                    bgr[0] = bgr[1] = bgr[2] = static_cast<unsigned char>(v);
                } else if (kind == kNoisyLogo) {
                    for (int k = 0; k < 3; ++k) {
                        noise = noise * 1103515245u + 12345u;
                        bgr[k] = static_cast<unsigned char>(noise >> 16);
                    }
                } else if (kind == kTwoColourLogo) {
                    bgr[0] = 40;
                    bgr[1] = (i + j) % 2 == 0 ? 200 : 90;
                    bgr[2] = 230;
                } else {
                    bgr[0] = static_cast<unsigned char>(v);
                    bgr[1] = static_cast<unsigned char>((v * 7 + 50) % 256);
                    bgr[2] = static_cast<unsigned char>(255 - v);
                }
            }
        }
        pixels = MarkLogo{bytes.data(), width, height, stride - 3 * width, nullptr, nullptr, 0};
        // Its lit spans, as the batch finds them: from the first lit byte of each row to the end
        // of its last.
        starts.assign(static_cast<std::size_t>(height), 0);
        ends.assign(static_cast<std::size_t>(height), 0);
        for (int j = 0; j < height; ++j) {
            const unsigned char* row = &bytes[54 + static_cast<std::size_t>(j * stride)];
            int first = 3 * width;
            int last = 0;
            for (int k = 0; k < 3 * width; ++k) {
                if (row[k] == 0) continue;
                first = std::min(first, k);
                last = k + 1;
            }
            if (last > 0) {
                starts[static_cast<std::size_t>(j)] = first;
                ends[static_cast<std::size_t>(j)] = last;
                lit_rows = j + 1;
            }
        }
    }
    std::vector<std::int32_t> starts;
    std::vector<std::int32_t> ends;
    std::int32_t lit_rows = 0;
    MarkLogo with_spans() const {
        MarkLogo lit = pixels;
        lit.lit_start = starts.data();
        lit.lit_end = ends.data();
        lit.lit_rows = lit_rows;
        return lit;
    }
    // The logo's pixel over displayed pixel (x, y) (top-down) of a picture `height` rows high.
    const unsigned char* over(std::uint32_t x, std::uint32_t y, std::uint32_t height) const {
        const std::int64_t j = std::int64_t{height} - 1 - y;
        if (x >= static_cast<std::uint32_t>(pixels.width) || j >= pixels.height) return nullptr;
        const std::size_t stride = 3 * static_cast<std::size_t>(pixels.width) +
                                   static_cast<std::size_t>(pixels.row_padding);
        const unsigned char* bgr = &bytes[54 + static_cast<std::size_t>(j) * stride + 3 * x];
        return (bgr[0] | bgr[1] | bgr[2]) == 0 ? nullptr : bgr;
    }
};

// The blended sample for photo sample `a` under logo byte `b`: the six steps on 8 bits; on 16
// bits the header's rule: the high byte blended, the sample kept where that byte stays, else the
// blended byte in both bytes.
inline unsigned expected_sample(unsigned a, unsigned b, bool sixteen) {
    if (!sixteen) return static_cast<unsigned>(six_steps_extended(static_cast<int>(a), static_cast<int>(b)));
    const unsigned high = a >> 8;
    const auto blended = static_cast<unsigned>(six_steps_extended(static_cast<int>(high), static_cast<int>(b)));
    return blended == high ? a : blended << 8 | blended;
}

// Every sample of `marked` against `photo` (pictures of width, height and at(x, y, k) for RGBA
// samples): want(x, y, k, a) is the sample expected where the photo has a. Fails on a picture
// the logo leaves as it is, which shows nothing.
template <typename Picture, typename Want>
void expect_samples(const Picture& photo, const Picture& marked, Want want) {
    ASSERT_EQ(marked.width, photo.width);
    ASSERT_EQ(marked.height, photo.height);
    int wrong = 0;
    int blended = 0;
    for (std::uint32_t y = 0; y < photo.height; ++y) {
        for (std::uint32_t x = 0; x < photo.width; ++x) {
            for (int k = 0; k < 4; ++k) {
                const unsigned a = photo.at(x, y, k);
                const unsigned expected = want(x, y, k, a);
                if (expected != a) ++blended;
                if (marked.at(x, y, k) != expected && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " sample " << k << ": "
                                  << marked.at(x, y, k) << ", not " << expected << " (photo "
                                  << a << ")";
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(blended, 0) << "the logo changed nothing: the case shows nothing";
}

}  // namespace picture_fixture

#endif
