// The report as the run writes it: its lines on standard output, in input order as the threads
// finish, written whole under one lock that also guards standard error's progress line; and the
// refusals that stop a run, on standard error. A reader that goes away (`| head`) does not stop
// the run.
#ifndef TAVLOK_BATCH_REPORT_OUTPUT_H
#define TAVLOK_BATCH_REPORT_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "batch/report.h"

// What the threads share of the report.
struct RunReport {
    // Guards standard output, standard error's progress line and the fields below.
    std::mutex output;
    ReportOrder order;
    std::size_t progress_width = 0;  // characters of the progress line on screen now
    std::atomic<bool> failed{false};  // a report line could not be written
};

// Whether standard output took `text` whole; a reader that went away (EPIPE) is no failure.
bool write_report(const std::string& text);

// Writes `line` and its newline, after clearing the progress line.
void report_line(RunReport* report, const std::string& line);

// Input `index` is done, with its finding (null: marked or skipped, without a line): its line
// and the lines of later inputs waiting for it are written now.
void report_done(RunReport* report, std::size_t index, const Finding* finding);

// "tavlok-batch: TEXT" on standard error, `text` as it is: it holds no name, or shows its names
// escaped already.
void print_refusal(const std::string& text);

// The same for a text that names inputs or folders, every character of it shown as report lines
// show names: the words of a command line, the plan's refusals, the record's problems.
void print_shown_refusal(const std::string& text);

// "tavlok-batch: BEFORE NAME AFTER", `name` shown as report lines show it.
void print_refusal_about(const std::string& before, const std::string& name,
                         const std::string& after);

#endif
