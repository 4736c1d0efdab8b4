// The progress line that a run draws on standard error when it is a terminal: "12/40 files,
// 310.2 MB/s, 4 s left", drawn over itself. The caller serialises the calls with the report's
// lines, which clear it first (report_output.h).
#ifndef TAVLOK_BATCH_PROGRESS_H
#define TAVLOK_BATCH_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Where a run stands: files done of those to do, bytes streamed so far and of all the bytes it
// will stream.
struct ProgressFigures {
    std::size_t done;
    std::size_t to_do;
    std::int64_t bytes_done;
    std::int64_t bytes_to_stream;
    double elapsed;  // seconds since the threads started
};

// The line, without "\r": the time left only once a rate is known and bytes are left.
std::string progress_text(const ProgressFigures& figures);

// Draws the line over the one on screen, *width characters long (0: none), blanking what a
// shorter line leaves of it; *width becomes the new line's.
void draw_progress(const ProgressFigures& figures, std::size_t* width);

// Clears the line on screen, *width characters long, if any; *width becomes 0.
void clear_progress(std::size_t* width);

double seconds_since(std::chrono::steady_clock::time_point start);

#endif
