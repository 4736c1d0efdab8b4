// The signals that stop a batch, SIGINT, SIGTERM and, where it exists, SIGHUP: installing their
// handler, keeping them away from the worker threads, ending the process by one, and their names.
//
// POSIX systems deliver a signal to a thread that does not block it, so blocking the stop signals
// in the workers leaves them to the main thread. Windows has no SIGHUP and no way to block a
// signal in one thread: its runtime calls the handler for Ctrl-C on a thread of its own, and
// blocking and unblocking do nothing there.
#ifndef TAVLOK_BATCH_SIGNALS_H
#define TAVLOK_BATCH_SIGNALS_H

// Calls `handler` for each stop signal (it must be async-signal-safe). On POSIX systems it also
// ignores SIGPIPE, so that a reader of the report that goes away (`| head`) makes the writes fail
// instead of ending the batch halfway.
void install_stop_handlers(void (*handler)(int));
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
