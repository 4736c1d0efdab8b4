// The progress line on standard error.
#include "batch/progress.h"

#include <cstdio>

std::string progress_text(const ProgressFigures& figures) {
    const double bytes = static_cast<double>(figures.bytes_done);
    // At the very start no time has passed: the rate is then 0 instead of a division by zero.
    const double rate = figures.elapsed > 0 ? bytes / figures.elapsed : 0;
    const double left_bytes = static_cast<double>(figures.bytes_to_stream) - bytes;
    char line[160];
    int width = 0;
    // With 500 MB done of 750 MB in 2 s, the rate is 250 MB/s and 1 s is left. Once bytes_done
    // reaches or passes bytes_to_stream, the time is left out rather than shown as zero or
    // negative.
    if (rate > 0 && left_bytes > 0) {
        width = std::snprintf(line, sizeof line, "%zu/%zu files, %.1f MB/s, %.0f s left",
                              figures.done, figures.to_do, rate / 1e6, left_bytes / rate);
    } else {
        width = std::snprintf(line, sizeof line, "%zu/%zu files, %.1f MB/s", figures.done,
                              figures.to_do, rate / 1e6);
    }
    return std::string(line, width > 0 ? static_cast<std::size_t>(width) : 0);
}

void draw_progress(const ProgressFigures& figures, std::size_t* width) {
    const std::string line = progress_text(figures);
    std::fprintf(stderr, "\r%s", line.c_str());
    // A shorter line than the last one leaves the end of the old one: blank it.
    if (line.size() < *width) {
        // If the old line had 30 characters and the new one has 24, 6 spaces cover the rest. The
        // line is then drawn again so that the cursor ends just after its text.
        const int extra = static_cast<int>(*width - line.size());
        std::fprintf(stderr, "%*s\r%s", extra, "", line.c_str());
    }
    std::fflush(stderr);
    *width = line.size();
}

void clear_progress(std::size_t* width) {
    if (*width == 0) return;
    // Spaces cover the old line, and the last "\r" puts the cursor back at the start, where the
    // next line of the report can begin.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(*width), "");
    std::fflush(stderr);
    *width = 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system's time is set, so the elapsed time never goes
    // backwards.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
