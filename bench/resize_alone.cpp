// The resize of a logo alone, through the decoding module's table as tavlok-batch calls it: a
// 401 x 301 logo of fixed bytes resized to each WIDTHxHEIGHT given, ROUNDS times each on one
// thread, the median time of each size in milliseconds on standard output.
//
//   resize_alone MODULE ROUNDS WIDTHxHEIGHT...
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/decode_module.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: resize_alone MODULE ROUNDS WIDTHxHEIGHT...\n");
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    // A failed dlopen leaves the symbol null as well, so the one test below covers both failures.
    void* symbol = handle != nullptr ? dlsym(handle, kDecodeModuleEntry) : nullptr;
    if (symbol == nullptr) {
        std::fprintf(stderr, "resize_alone: %s is not the decoding module\n", argv[1]);
        return 1;
    }
    DecodeModuleEntry entry = nullptr;
    // dlsym gives an object pointer; copying its bytes yields the function pointer without a cast
    // between the two kinds.
    std::memcpy(&entry, &symbol, sizeof entry);
    const DecodeModule* table = entry();
    // Both values must match this build's header before any function in the table is called.
    if (table->version != kDecodeModuleVersion || table->shape != kDecodeModuleShape) return 1;
    // One decoder serves every size and round, so starting it stays out of the times.
    Decoder* decoder = table->start();
    const int width = 401;
    const int height = 301;
    // A row has 3 * 401 = 1203 bytes, 3 over a multiple of 4, so padding is 1; the outer % 4 turns
    // 4 into 0 for rows already aligned.
    const int padding = (4 - 3 * width % 4) % 4;
    std::vector<unsigned char> logo(54 + static_cast<std::size_t>(height) * (3 * width + padding));
    // The first 54 bytes stay zero; the pattern depends on the index alone, so each run resizes
    // the same bytes.
    for (std::size_t i = 54; i < logo.size(); ++i) {
        logo[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    }
    const int rounds = std::atoi(argv[2]);
    const std::atomic<int> stop{0};
    for (int a = 3; a < argc; ++a) {
        long new_width = 0;
        long new_height = 0;
        if (std::sscanf(argv[a], "%ldx%ld", &new_width, &new_height) != 2) return 2;
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            DecodedPicture resized;
            char words[kDecodeModuleTextSize];
            if (table->resize(decoder, logo.data(), width, height, padding, new_width, new_height,
                              &stop, &resized, words) != kDecoded) {
                std::fprintf(stderr, "resize_alone: %s: %s\n", argv[a], words);
                return 1;
            }
            // Freed before the clock is read again, so each time includes releasing the result.
            std::free(resized.data);
            times.push_back(std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - start)
                                .count());
        }
        std::sort(times.begin(), times.end());
        // With an even count this takes the upper middle value: of 4 times, the third smallest.
        std::printf("%s %.2f\n", argv[a], times[times.size() / 2]);
    }
    table->stop(decoder);
    return 0;
}
