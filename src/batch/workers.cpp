// The workers of a run and the main thread's wait for them.
#include "batch/workers.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/buffers.h"
#include "batch/progress.h"
#include "batch/stop.h"

namespace {

// How often the main thread wakes to redraw the progress line, and how often it redraws it.
const std::chrono::milliseconds kWakeInterval{50};
const std::chrono::milliseconds kProgressInterval{250};

// One thread: takes the next input until none is left or the run stops. It owns its buffer.
void work(Run* run, int slot) {
    run_this_thread_on(run->processors);
    unsigned char* buffer = allocate_buffer(run->photo.buffer_bytes, run->huge_pages);
    const std::size_t count = run->photo.plan->inputs.size();
    Finding finding;
    ThreadFolders folders;
    while (buffer != nullptr && caught_stop_signal() == 0 && !run->no_new_work.load()) {
        const std::size_t index = run->next_input.fetch_add(1);
        if (index >= count) break;
        if (run->photo.plan->skipped[index] != 0) continue;
        finding.line.clear();
        const FileOutcome outcome = mark_one(&run->photo, slot, index, buffer, &folders, &finding);
        if (outcome == kAbandoned) break;
        report_done(&run->report, index, finding.line.empty() ? nullptr : &finding);
        run->counts[outcome].fetch_add(1);
        run->finished.fetch_add(1);
        // Every later file would fail on a full disk or without its folder too: no new work;
        // the files in progress go on, and fail or not on their own.
        if (run->photo.disk_full.load() || run->photo.folder_gone.load()) {
            run->no_new_work.store(true);
        }
    }
    if (buffer == nullptr) {
        report_line(&run->report, "tavlok-batch: no memory for a thread's buffer");
        run->no_new_work.store(true);
    }
    std::free(buffer);
    release_folder(&folders.photo.folder);
    release_folder(&folders.result.folder);
    std::lock_guard<std::mutex> lock(run->state);
    run->threads_running.fetch_sub(1);
    run->all_done.notify_all();
}

// Where the run stands, for the progress line; the caller holds run.report.output.
ProgressFigures progress_figures(const Run& run, std::size_t to_do, double elapsed) {
    return ProgressFigures{run.finished.load(), to_do, run.photo.bytes_done.load(),
                           run.photo.plan->total_bytes - run.photo.bytes_never_streamed.load(),
                           elapsed};
}

}  // namespace

bool run_threads(Run* run, int jobs, std::size_t to_do) {
    const auto start = std::chrono::steady_clock::now();
    const bool show_progress = standard_error_is_terminal();
    std::vector<std::thread> threads;
    run->threads_running.store(jobs);
    block_stop_signals();
    // A single worker starts on this thread's processor, which this thread leaves to it when it
    // waits: on a virtual machine waking an idle processor for it, and this one again for its
    // end, takes longer than a small photo's whole pass. It may move once it runs.
    if (jobs == 1) {
        run->processors = processors_of_this_thread();
        if (run->processors.known) run_this_thread_on(this_processor());
    }
    for (int slot = 0; slot < jobs; ++slot) {
        // std::thread reports a thread the system cannot start only by its exception: the run
        // goes on with the threads that started, and with none it ends with the photos undone.
        try {
            threads.emplace_back(work, run, slot);
        } catch (const std::system_error& failure) {
            run->threads_running.fetch_sub(jobs - slot);
            std::lock_guard<std::mutex> output(run->report.output);
            std::fprintf(stderr, "tavlok-batch: %d of %d threads started: %s\n", slot, jobs,
                         failure.what());
            break;
        }
    }
    run_this_thread_on(run->processors);
    unblock_stop_signals();
    auto last_draw = start;
    auto stop_seen = std::chrono::steady_clock::time_point::max();
    if (show_progress) {
        std::lock_guard<std::mutex> output(run->report.output);
        draw_progress(progress_figures(*run, to_do, 0), &run->report.progress_width);
    }
    std::unique_lock<std::mutex> lock(run->state);
    while (run->threads_running.load() > 0) {
        run->all_done.wait_for(lock, kWakeInterval);
        const auto now = std::chrono::steady_clock::now();
        if (caught_stop_signal() != 0) {
            if (stop_grace_over(now, &stop_seen)) break;
            continue;
        }
        if (show_progress && now - last_draw >= kProgressInterval) {
            // Not while a worker writes (or waits to write) a report line.
            std::unique_lock<std::mutex> output(run->report.output, std::try_to_lock);
            if (output.owns_lock() && run->threads_running.load() > 0) {
                draw_progress(progress_figures(*run, to_do, seconds_since(start)),
                              &run->report.progress_width);
                last_draw = now;
            }
        }
    }
    lock.unlock();
    if (run->threads_running.load() > 0) {
        for (std::thread& thread : threads) thread.detach();
        return false;
    }
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> output(run->report.output);
    clear_progress(&run->report.progress_width);
    return true;
}
