// Results written whole: no result is ever visible under its final name before it was written
// whole. Where the system and the output folder's filesystem give unnamed files (Linux,
// O_TMPFILE), a result is first a file without any name in the folder, given its final name
// (linkat) only once it was written; it cannot outlive the process, whatever ends it. Where a
// file has that name already, or unnamed files are not to be had (Windows, other systems, some
// filesystems, network filesystems among them), the result is a temporary named
// .tavlok-batch.HOST.BOOT.PIDSPACE.PID.N.tmp in the folder (ProcessPlace in platform.h), renamed
// to its final name once it was written and closed without error. Every temporary is made, named
// and removed from one descriptor of the folder, held from before the first (on Windows by its
// path), and given its final name in a folder held below it (platform.h): a name in the folder
// swapped for a symbolic link meanwhile sends nothing elsewhere. While it exists, its name sits
// in a table that the stop-signal handler walks: SIGINT, SIGTERM or SIGHUP removes every named
// temporary of that moment, records the signal and leaves the rest (the summary, the exit) to the
// main thread.
//
// The table has one slot per thread, each slot holding at most one temporary at a time; the
// thread and the handler hand a slot over by atomic steps (temporaries.cpp says how), so that a
// named temporary is always removed by the handler, by its thread, or by both, that the handler
// never removes a file another process made, and never reads a name while it changes. Each
// result is closed before it has its final name, except an unnamed one on a filesystem whose
// close writes nothing back and so can report no failed write (ext4, XFS, Btrfs, tmpfs, F2FS),
// or one put on the disk first (--fsync): that one is named at once and closed after.
//
// A crash or kill -9 can leave named temporaries behind. A run into the folder removes those it
// can prove dead: of its own boot and process-id namespace, and of a process id that no longer
// runs there (a zombie counts as not running); or, seen from the system's first namespace, which
// sees every process, of its own boot and of a namespace that holds no process any more (a
// container that ended). Those of other machines, boots or living containers it leaves alone,
// whatever their process id: several batches on several machines may share one output folder,
// and a process id means nothing outside its own namespace. (A lock held on the temporary would
// die with its process, but over NFS a lock lives in the server's lock manager, outlives a
// client that crashed until its lease ends or it comes back, and is taken only after the file
// was created, which leaves a moment in which a live temporary looks dead; the name needs no
// server state.) The names of older runs, .tavlok-batch.PID.N.tmp, say nothing of their place:
// they are removed when no process of that id runs here, as those runs removed them.
#ifndef TAVLOK_BATCH_TEMPORARIES_H
#define TAVLOK_BATCH_TEMPORARIES_H

#include <atomic>
#include <string>
#include <vector>

#include "batch/platform.h"

// Sets up `slots` slots for temporaries in `folder`, and holds the folder where it exists.
// Returns 0, or -1 when the folder's name is too long or no memory is left. Call it once; the
// table lives until the process ends.
int prepare_temporaries(const std::string& folder, int slots);

// Holds the folder of the temporaries, reached by its name as given, once it exists (a later
// call does nothing): every temporary is made, named and removed from that descriptor, and so
// every result named in a folder held below it (platform.h), whatever happens to the folder's
// name meanwhile. Called before the threads start; the calls below that need it call it too.
// Returns 0, or -1 with errno.
int hold_temporaries_folder();
// The folder held (held is false before).
const HeldFolder& temporaries_folder();

enum TemporaryStatus { kTemporaryOpen = 0, kTemporaryFailed, kTemporaryStopped };

// Creates the slot's temporary (unnamed where it can) and stores its descriptor in *fd. Failed:
// errno says why. Stopped: a stop signal came; nothing is left behind.
TemporaryStatus open_temporary(int slot, int* fd);

// Closes the temporary and gives it the name `name` in `folder` (held in the temporaries'
// folder, or that folder itself), replacing a file of that name; with
// `durable`, its data reach the disk first (fdatasync), so that it is whole under its name after
// a power cut too. Returns 0, or -1 with errno set, after which the temporary is gone. Either way
// the slot is free again.
int commit_temporary(int slot, int fd, const HeldFolder& folder, const char* name,
                     bool durable);

// Closes and removes the temporary; the slot is free again.
void discard_temporary(int slot, int fd);

// Whether the folder's filesystem takes names that differ only in letter case for one, and a
// proof that files can be created there. Where the filesystem says itself whether it folds
// (folder_folds_case) and gives unnamed files, it makes slot 0's first temporary ahead, unnamed;
// elsewhere it creates slot 0's temporary under its name (lower-case letters), asks for that
// name in upper case and removes it. Returns 0, or -1 with errno.
int probe_case_folding(bool* folds);

// Whose a named temporary is, as its name says.
struct TemporaryOwner {
    bool named;             // the name says where the process ran (not an older run's name)
    std::string host;       // where it says so: the host's name, the boot, the namespace
    std::string boot;
    std::string pid_space;
    long pid;
};

// Whether a name in a folder is one of this program's temporaries, of this version's form or of
// the older one; fills *owner if so.
bool is_temporary_name(const std::string& name, TemporaryOwner* owner);

// Whether the process that made a temporary is provably gone, asked by the process `self` of the
// place `here`: of this boot and namespace (of this host, where those are unknown) and not
// running, or an earlier process that had this one's id; or of this boot and of a namespace that
// holds no process any more, where `spaces_in_use` (null when unknown) lists those that do.
bool temporary_owner_is_gone(const TemporaryOwner& owner, const ProcessPlace& here, long self,
                             const std::vector<std::string>* spaces_in_use);

// Removes from the held `folder` (the temporaries' own, in a run) the temporaries whose process
// is provably gone. Returns how many were removed.
int remove_leftover_temporaries(const HeldFolder& folder);

#endif
