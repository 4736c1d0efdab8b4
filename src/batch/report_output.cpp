// The report's lines and the refusals, written.
#include "batch/report_output.h"

#include <cerrno>
#include <cstdio>

#include "batch/progress.h"
#include "check/shown_text.h"

bool write_report(const std::string& text) {
    // The flush is part of the test because fwrite may only fill stdout's buffer, so a failed
    // write can first show there.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0;
    return written || errno == EPIPE;
}

void report_line(RunReport* report, const std::string& line) {
    std::lock_guard<std::mutex> lock(report->output);
    clear_progress(&report->progress_width);
    if (!write_report(line + "\n")) report->failed.store(true);
}

void report_done(RunReport* report, std::size_t index, const Finding* finding) {
    // Held from finish_input through the write: if it were released between them, another thread
    // could print later inputs' lines first.
    std::lock_guard<std::mutex> lock(report->output);
    std::string ready;
    finish_input(&report->order, index, finding, &ready);
    // Input 2 finishing before input 1 writes nothing yet; the call for 1 then writes both lines.
    if (ready.empty()) return;
    clear_progress(&report->progress_width);
    if (!write_report(ready)) report->failed.store(true);
}

void print_refusal(const std::string& text) {
    std::fprintf(stderr, "tavlok-batch: %s\n", text.c_str());
}

void print_shown_refusal(const std::string& text) { print_refusal(shown(text)); }

// Only `name` is escaped; `before` and `after` reach standard error unchanged.
void print_refusal_about(const std::string& before, const std::string& name,
                         const std::string& after) {
    print_refusal(before + shown(name) + after);
}
