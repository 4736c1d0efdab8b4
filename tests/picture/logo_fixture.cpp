// The logo of the markers' tests (see logo_fixture.h).
#include "logo_fixture.h"

#include <algorithm>
#include <cstddef>

Bytes logo_file(bool black) {
    const int width = 27;
    const int height = 13;
    const int stride = 3 * width + 3;
    Bytes b(54 + static_cast<std::size_t>(stride) * height, 0);
    if (black) return b;
    auto put = [&](int x, int top_row, unsigned char blue, unsigned char green, unsigned char red) {
        unsigned char* p = &b[54 + static_cast<std::size_t>(height - 1 - top_row) * stride +
                              3 * static_cast<std::size_t>(x)];
        p[0] = blue;
        p[1] = green;
        p[2] = red;
    };
    for (int x = 2; x < 20; ++x) {
        for (int y = 3; y < 6; ++y) put(x, y, 30, 220, 250);
    }
    for (int x = 22; x < 26; ++x) {
        for (int y = 8; y < 12; ++y) put(x, y, 255, 0, 0);
    }
    put(0, 12, 255, 255, 255);
    put(1, 12, 128, 128, 128);
    put(13, 10, 60, 90, 200);
    put(26, 0, 250, 250, 250);
    return b;
}


Spans lit_spans(const Bytes& logo, int width, int height, int padding) {
    Spans s;
    const int stride = 3 * width + padding;
    for (int y = 0; y < height; ++y) {
        int first = 3 * width;
        int last = 0;
        for (int i = 0; i < 3 * width; ++i) {
            if (logo[54 + static_cast<std::size_t>(y) * stride + i] == 0) continue;
            first = std::min(first, i);
            last = i + 1;
        }
        s.start.push_back(first < last ? first : 0);
        s.end.push_back(first < last ? last : 0);
    }
    return s;
}

