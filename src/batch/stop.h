// Stopping a batch: the signals that stop it, SIGINT, SIGTERM and, where it exists, SIGHUP; the
// flag their handler sets; the cleanups the handler runs; keeping the signals away from the
// worker threads; the grace the workers get to leave; ending the process by the signal; and the
// signals' names.
//
// The handler stores the first signal caught in the flag, then runs the registered cleanups in
// the order they were registered. A cleanup runs in the handler: it may take only
// async-signal-safe steps (lock-free atomics, unlink, close) and must leave errno alone or put it
// back; it may run more than once, once per signal caught.
//
// POSIX systems deliver a signal to a thread that does not block it, so blocking the stop signals
// in the workers leaves them to the main thread. Windows has no SIGHUP and no way to block a
// signal in one thread: its runtime calls the handler for Ctrl-C on a thread of its own, and
// blocking and unblocking do nothing there.
#ifndef TAVLOK_BATCH_STOP_H
#define TAVLOK_BATCH_STOP_H

#include <atomic>
#include <chrono>

// Installs the handler for each stop signal, before anything else is done, so that a signal
// while the name lists are read is caught too; a stop signal ignored when the batch started stays
// ignored. On POSIX systems it also ignores SIGPIPE, so that a reader of the report that goes
// away (`| head`) makes the writes fail instead of ending the batch halfway.
void catch_stop_signals();

// Adds `cleanup` (called with `argument`) to the ones the handler runs, after those registered
// before it; the same pair registered again is kept once. Register before the threads start.
// Returns 0, or -1 when the registry (a handful of entries) is full.
int run_at_stop(void (*cleanup)(void*), void* argument);

// The stop signal caught so far, 0 when none; the flag itself, which the handler sets, for the
// streaming to look at between chunks.
int caught_stop_signal();
const std::atomic<int>* stop_signal_flag();

// Whether the grace after a stop signal is over at `now`: the workers get a moment to leave their
// files between two chunks; one not ended by then is left behind. *stop_seen holds when the
// waiting first saw the signal (time_point::max() before).
bool stop_grace_over(std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::time_point* stop_seen);

// Keeps the stop signals away from the calling thread and the threads it starts from now on;
// unblock_stop_signals undoes it for the calling thread. On POSIX systems a thread that starts
// the workers between the two calls leaves the handler to itself; on Windows both do nothing.
void block_stop_signals();
void unblock_stop_signals();
// Ends the process by `signal_number` with its default action, as if the handler had never been
// installed, so that the parent sees how it ended; returns only where that is not possible.
void die_by_signal(int signal_number);
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal" for any other.
const char* signal_name(int signal_number);

#endif
