// Results written whole: every result is first a temporary file in the output folder, named
// .tavlok-batch.PID.N.tmp, and gets its final name by a rename only once it was written and
// closed without error. Until then its name sits in a table that the stop-signal handler walks:
// SIGINT, SIGTERM or SIGHUP removes every temporary that is open at that moment, records the
// signal and leaves the rest (the summary, the exit) to the main thread.
//
// The table has one slot per thread, each slot holding at most one temporary at a time. A slot
// is marked live before its file is created and cleared only after the file was renamed or
// removed, and the handler sets the stop signal before it looks at any slot; a thread that
// creates a temporary looks at the stop signal afterwards. So a temporary is always removed by
// the handler, by its thread, or by both (the second removal finds nothing). A crash or kill -9
// leaves temporaries behind under that name; the next run into the folder removes those whose
// process no longer runs and ignores the others.
#ifndef TAVLOK_BATCH_TEMPORARIES_H
#define TAVLOK_BATCH_TEMPORARIES_H

#include <atomic>
#include <string>

// Sets up `slots` slots for temporaries in `folder` and installs the stop-signal handler.
// Returns 0, or -1 when the folder's name is too long or no memory is left. Call it once;
// the table lives until the process ends.
int prepare_temporaries(const std::string& folder, int slots);

// The stop signal caught so far, 0 when none; the flag itself, which the handler sets, for the
// streaming to look at between chunks.
int caught_stop_signal();
const std::atomic<int>* stop_signal_flag();

enum TemporaryStatus { kTemporaryOpen = 0, kTemporaryFailed, kTemporaryStopped };

// Creates the slot's temporary and stores its descriptor in *fd. Failed: errno says why.
// Stopped: a stop signal came; nothing is left behind.
TemporaryStatus open_temporary(int slot, int* fd);

// Closes the temporary and renames it to `final_path`. Returns 0, or -1 with errno set, after
// which the temporary is removed. Either way the slot is free again.
int commit_temporary(int slot, int fd, const char* final_path);

// Closes and removes the temporary; the slot is free again.
void discard_temporary(int slot, int fd);

// Removes from `folder` the temporaries of runs whose process no longer runs (and of an
// earlier process that had this one's number). Returns how many were removed.
int remove_leftover_temporaries(const std::string& folder);

// Whether a name in a folder is one of this program's temporaries; fills *pid if so.
bool is_temporary_name(const std::string& name, long* pid);

#endif
