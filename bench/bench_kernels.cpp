// Blend kernels over a large buffer, next to memcpy of as many bytes in the same run.
//
//   tavlok_bench_kernels [--benchmark_...]      (Google Benchmark's own options)
//
// Main and secondary buffers of 64 MiB each hold pseudo-random bytes, so that every pair of bytes
// occurs, the lowered pairs included, and no kernel profits from repeated values. Each kernel
// blends the whole main buffer in place; the main bytes are put back between iterations, outside
// the timed part. memcpy copies 64 MiB between two other buffers. All buffers come from
// allocate_image_buffer, as the tool's image buffers do, and are written once before timing so
// that no iteration pays for taking fresh memory into use. Everything runs in this one process,
// memcpy among the kernels (--benchmark_enable_random_interleaving shuffles their repetitions).
// Bytes per second count blended (or copied) bytes; the counters read_bytes and written_bytes
// count the memory each side moves: a blend reads the main and the secondary bytes and writes
// the main ones (two bytes read and one written per blended byte), memcpy reads its source and
// writes its target (one and one per copied byte).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmp/bmp.h"
#include "overlay/blend_kernels.h"

namespace {

const std::size_t kBufferBytes = std::size_t{64} << 20;

void fill_pseudo_random(unsigned char* bytes, std::size_t count, std::uint64_t seed) {
    std::uint64_t x = seed;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = static_cast<unsigned char>(x >> 32);
    }
}

struct Buffers {
    unsigned char* main_bytes;
    unsigned char* main_original;
    const unsigned char* second_bytes;
    unsigned char* copy_target;
};

// Google Benchmark's rates of the bytes one iteration reads and writes.
void count_traffic(benchmark::State& state, std::size_t read_bytes, std::size_t written_bytes) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["read_bytes"] = benchmark::Counter(
        iterations * static_cast<double>(read_bytes), benchmark::Counter::kIsRate);
    state.counters["written_bytes"] = benchmark::Counter(
        iterations * static_cast<double>(written_bytes), benchmark::Counter::kIsRate);
}

void blend_whole_buffer(benchmark::State& state, BlendSpanFunction span, Buffers buffers) {
    for (auto _ : state) {
        span(buffers.main_bytes, buffers.second_bytes, kBufferBytes);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::memcpy(buffers.main_bytes, buffers.main_original, kBufferBytes);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kBufferBytes));
    count_traffic(state, 2 * kBufferBytes, kBufferBytes);
}

void copy_whole_buffer(benchmark::State& state, Buffers buffers) {
    for (auto _ : state) {
        std::memcpy(buffers.copy_target, buffers.main_original, kBufferBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kBufferBytes));
    count_traffic(state, kBufferBytes, kBufferBytes);
}

}  // namespace

int main(int argc, char** argv) {
    // The buffers live until the process ends.
    unsigned char* main_bytes = allocate_image_buffer(kBufferBytes);
    unsigned char* main_original = allocate_image_buffer(kBufferBytes);
    unsigned char* second_bytes = allocate_image_buffer(kBufferBytes);
    unsigned char* copy_target = allocate_image_buffer(kBufferBytes);
    if (main_bytes == nullptr || main_original == nullptr || second_bytes == nullptr ||
        copy_target == nullptr) {
        std::fprintf(stderr, "tavlok_bench_kernels: cannot allocate 4 x 64 MiB\n");
        return 1;
    }
    fill_pseudo_random(main_original, kBufferBytes, 0x9E3779B97F4A7C15u);
    fill_pseudo_random(second_bytes, kBufferBytes, 0xD1B54A32D192ED03u);
    std::memcpy(main_bytes, main_original, kBufferBytes);
    std::memset(copy_target, 0, kBufferBytes);
    const Buffers buffers{main_bytes, main_original, second_bytes, copy_target};

    benchmark::RegisterBenchmark("memcpy/64MiB", copy_whole_buffer, buffers)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BlendKernel kernels[kMaxBlendKernels];
    int count = usable_blend_kernels(kernels);
    char names[kMaxBlendKernels][32];
    for (int k = 0; k < count; ++k) {
        std::snprintf(names[k], sizeof names[k], "blend_%s/64MiB", kernels[k].name);
        benchmark::RegisterBenchmark(names[k], blend_whole_buffer, kernels[k].span, buffers)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
