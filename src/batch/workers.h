// The threads of a run: each takes the next photo until none is left or the run stops, and
// reports it; the main thread waits for them, draws the progress line on a terminal and, after a
// stop signal, gives them the grace period to leave their files.
#ifndef TAVLOK_BATCH_WORKERS_H
#define TAVLOK_BATCH_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "batch/photo.h"
#include "batch/platform.h"
#include "batch/report_output.h"

// What the threads share: the photos' pass, the report, the work list, the counts and the end
// of new work.
struct Run {
    PhotoRun photo;
    RunReport report;
    std::atomic<std::size_t> next_input{0};
    std::atomic<bool> no_new_work{false};  // start no further file (disk full, folder gone)
    std::atomic<std::size_t> counts[4] = {};  // by FileOutcome
    std::atomic<std::size_t> finished{0};
    bool huge_pages = true;  // for each thread's buffer
    // With a single worker: the processors the run may use, which the worker takes back once it
    // has started on the main thread's processor (run_threads).
    ProcessorSet processors{false, {}};
    // The workers not yet ended; `state` and `all_done` let the main thread wait for them
    // without the report's lock, which a worker blocked on a report nobody reads holds.
    std::atomic<int> threads_running{0};
    std::mutex state;
    std::condition_variable all_done;
};

// Starts the threads with the stop signals blocked in them (on POSIX systems the handler then
// runs on this thread; see stop.h) and waits for them, drawing the progress line on a
// terminal. After a stop signal the threads leave their files between two chunks and end.
// Returns whether every thread ended (false: some are left, detached, after a stop signal).
bool run_threads(Run* run, int jobs, std::size_t to_do);

#endif
