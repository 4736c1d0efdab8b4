// Results written whole: no result is ever visible under its final name before it was written
// whole. Where the system and the output folder's filesystem give unnamed files (Linux,
// O_TMPFILE), a result is first a file without any name in the folder, given its final name
// (linkat) only once it was written; it cannot outlive the process, whatever ends it. Where a
// file has that name already, or unnamed files are not to be had (Windows, other systems, some
// filesystems), the result is a temporary named .tavlok-batch.PID.N.tmp in the folder, renamed
// to its final name once it was written and closed without error. While it exists, its name sits
// in a table that the stop-signal handler walks: SIGINT, SIGTERM or SIGHUP removes every named
// temporary of that moment, records the signal and leaves the rest (the summary, the exit) to the
// main thread.
//
// The table has one slot per thread, each slot holding at most one temporary at a time; the
// thread and the handler hand a slot over by atomic steps (temporaries.cpp says how), so that a
// named temporary is always removed by the handler, by its thread, or by both, that the handler
// never removes a file another process made, and never reads a name while it changes. Each
// result is closed before it has its final name. A crash or kill -9 can leave named temporaries
// behind; the next run into the folder removes those whose process no longer runs (a zombie
// counts as not running) and ignores the others.
#ifndef TAVLOK_BATCH_TEMPORARIES_H
#define TAVLOK_BATCH_TEMPORARIES_H

#include <atomic>
#include <string>

// Installs the stop-signal handler, before anything else is done, so that a signal while the
// name lists are read is caught too (signals.h keeps a stop signal that was ignored ignored).
void catch_stop_signals();

// Sets up `slots` slots for temporaries in `folder`. Returns 0, or -1 when the folder's name is
// too long or no memory is left. Call it once; the table lives until the process ends.
int prepare_temporaries(const std::string& folder, int slots);

// The stop signal caught so far, 0 when none; the flag itself, which the handler sets, for the
// streaming to look at between chunks.
int caught_stop_signal();
const std::atomic<int>* stop_signal_flag();

enum TemporaryStatus { kTemporaryOpen = 0, kTemporaryFailed, kTemporaryStopped };

// Creates the slot's temporary (unnamed where it can) and stores its descriptor in *fd. Failed:
// errno says why. Stopped: a stop signal came; nothing is left behind.
TemporaryStatus open_temporary(int slot, int* fd);

// Closes the temporary and gives it the name `final_path`, replacing a file of that name; with
// `durable`, its data reach the disk first (fdatasync), so that it is whole under its name after
// a power cut too. Returns 0, or -1 with errno set, after which the temporary is gone. Either way
// the slot is free again.
int commit_temporary(int slot, int fd, const char* final_path, bool durable);

// Closes and removes the temporary; the slot is free again.
void discard_temporary(int slot, int fd);

// Removes from `folder` the temporaries of runs whose process no longer runs (and of an
// earlier process that had this one's number). Returns how many were removed.
int remove_leftover_temporaries(const std::string& folder);

// Whether a name in a folder is one of this program's temporaries; fills *pid if so.
bool is_temporary_name(const std::string& name, long* pid);

#endif
