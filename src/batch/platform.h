// The calls of the batch that POSIX systems and Windows (the mingw-w64 runtime) spell
// differently, each in one place: which file a name is, the stamp of a file (open or named),
// creating a new file, an unnamed one where Linux gives it, appending to one, replacing a file by
// renaming over it, making and removing folders, listing a folder (with the kinds of its
// entries), where this process runs and whether a process still runs, whether standard error is
// a terminal, and how many threads the processor runs. (The stop signals have stop.h.)
//
// Windows has no device and inode numbers: a file there is the volume's serial number and the
// file's index. Everything returns
// a status (or a plain value) and leaves errno set on failure.
#ifndef TAVLOK_BATCH_PLATFORM_H
#define TAVLOK_BATCH_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "bmp/bmp.h"

// Which file a name is, after following symbolic links.
struct FileId {
    std::uint64_t device;
    std::uint64_t inode;
};

// A time as a file's times are kept: seconds and nanoseconds since 1970 (on Windows since 1601,
// as its file times count).
struct FileTime {
    std::int64_t seconds;
    std::int64_t nanoseconds;
};

// What tells that an open file changed, all from one fstat: its length, its time of last
// change and, because a writer can set that back (touch -r, rsync -t, editors that keep the
// date), the time its status last changed, which no writer sets, and which file it is (device
// and inode). On Windows: the length, the time of last write to 100 ns, the volume and file
// index; a file's status time does not exist there. `regular` is false for a device. `taken` is
// the file clock's time just before the fstat (examine_open_file and stamp_open_file; {0, 0}
// where it was not read), which says whether a later change could leave the stamp as it is
// (stamp_settled in record.h); stamps compare without it.
struct FileStamp {
    std::int64_t size;
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::int64_t status_seconds;
    std::int64_t status_nanoseconds;
    std::uint64_t device;
    std::uint64_t inode;
    bool regular;
    std::uint32_t mode;  // its permission bits (07777 of st_mode); 0 on Windows, where none are
    FileTime taken{0, 0};
};

// A folder held for the calls below that name files in it. On POSIX systems `fd` is a descriptor
// of it, and every name is resolved from there: nothing above it is looked up again, and no
// symbolic link below it is followed (O_NOFOLLOW on each folder and on the file), whatever
// happens to the names meanwhile. On Windows `fd` stays -1 and the calls join `path` and the
// name. `path` is how the folder was reached, for messages.
struct HeldFolder {
    bool held;
    int fd;
    std::string path;
};

bool operator==(const FileId& a, const FileId& b);
bool operator==(const FileStamp& a, const FileStamp& b);

// The process's file-creation mask. umask has no call that only reads it: it is set back at
// once, so call this while the process runs one thread. 0 on Windows.
std::uint32_t read_creation_mask();

// Gives the result open as `fd` the photo's permission bits less `mask`, as cp gives a copy its
// source's (set-user, set-group and sticky bits dropped): a photo only its owner may read gives
// a result only its owner may read. With `times`, also the photo's time of last change (its
// time of last access stays the result's own), as cp -p does. 0, or -1 with errno. On Windows
// only the times are given.
int give_result_photo_attributes(int fd, const FileStamp& photo, std::uint32_t mask, bool times);

// The current folder, whole, as the system gives it (no symbolic link in it): 0, or -1 with
// errno.
int current_folder(std::string* path);

// 0 with *id and *size filled, or -1 (no such file, or it cannot be examined).
int identify_file(const char* name, FileId* id, std::int64_t* size);
// Whether the name is a folder; -1 with errno when it cannot be examined, 0 when not a folder,
// and then *regular (when not null) says whether it is a regular file.
int is_folder(const char* name, bool* regular = nullptr);
int stamp_open_file(int fd, FileStamp* stamp);
// The time of the clock that the system takes a file's times from, in their terms, at most as
// late as any time a file changed from now on can be given: on Linux the kernel's coarse clock
// (CLOCK_REALTIME_COARSE), which is the time of its last tick; on Windows the system time
// (GetSystemTimeAsFileTime), which file systems take their times from, and which also advances by
// ticks; on other systems the real time in whole seconds, one second back, as their file systems
// may take it from a clock of their own that lags the real time by up to a tick. A file system
// whose times are coarser than that (FAT's 2 s) rounds them down further, which stamp_settled
// allows for. Never fails: {0, 0} where the clock cannot be read.
FileTime file_clock_now();
// The same of the file a name is, after following symbolic links; 0 or -1.
int stamp_named_file(const char* name, FileStamp* stamp);
// What open_private_file found at a name.
enum PrivateFileStatus {
    kPrivateFileOpen = 0,
    kPrivateFileMissing,     // nothing has that name (when only reading)
    kPrivateFileLink,        // a symbolic link, which is not followed
    kPrivateFileNotRegular,  // a folder, a FIFO, a device or a socket
    kPrivateFileNotOwn,      // another user's file
    kPrivateFileLinked,      // a file that has other names too (hard links)
    kPrivateFileFailed,      // errno says why
};
// Opens `path` for reading, or with `append` for appending (created with mode 0666 less the umask
// when missing), only when it is a regular file of the user this process runs as that has no
// other name: never through a symbolic link, never opening a device, and never waiting for the
// other end of a FIFO. On kPrivateFileOpen *fd and *size (its length now) are set. On Windows
// only the kind is checked.
PrivateFileStatus open_private_file(const char* path, bool append, int* fd, std::int64_t* size);
// The stamp and what the loader's rules need of the same fstat: the kind and the length.
int examine_open_file(int fd, FileStamp* stamp, BmpOpenStatus* status);

// A new file, for writing, byte-exact; mode 0666 less the umask (on Windows: read and write).
// -1 with errno (EEXIST when the name is taken).
int create_new_file(const char* path);
// A new file without a name in `folder`, for writing, of mode 0666 less the umask: it vanishes
// with its last descriptor unless name_unnamed_file_in names it. Linux only; -1 with errno where
// the system or the filesystem cannot give one (EOPNOTSUPP, EISDIR, EINVAL). Only for a caller
// that unnamed_files_can_be_named told yes.
int create_unnamed_file_in(const HeldFolder& folder);
// Whether name_unnamed_file_in can work at all here (on Linux: whether /proc is there); asked
// once.
bool unnamed_files_can_be_named();
// Gives the unnamed file open as `fd` the name `name` in `folder`; -1 with errno EEXIST when it
// is taken. With *by_descriptor it first tries the descriptor itself, which needs no lookup
// through /proc but a kernel that lets the file's opener do so (Linux 6.10 on) or a privilege;
// where that is refused and /proc works, *by_descriptor becomes false, so that later calls go to
// /proc first.
int name_unnamed_file_in(int fd, const HeldFolder& folder, const char* name, bool* by_descriptor);
// Whether the filesystem of `folder` takes names that differ only in letter case for one, where
// it says so itself: on Linux a Btrfs never does, and an ext4, F2FS or tmpfs folder does when it
// has the case-folding flag. Returns 0 with *folds, or -1 where only a file named in the folder
// can tell (every other filesystem, and every other system).
int folder_folds_case(const char* folder, bool* folds);
// The bytes free to this process on the filesystem of `folder` (statvfs's blocks available to
// unprivileged users). Returns 0, or -1 with errno.
int folder_free_bytes(const char* folder, std::int64_t* free_bytes);
// Whether this process may create files in `folder`, as its permissions say (access W_OK|X_OK;
// a read-only mount says no too). Returns 1, 0 with errno, or -1 with errno.
int folder_takes_files(const char* folder);
// Whether closing a file written in `folder` never reports an error of its writes, because the
// folder's filesystem writes nothing back at a close (on Linux: ext2/3/4, XFS, Btrfs, tmpfs and
// F2FS; network and FUSE filesystems, and every other, may). False where it cannot be told.
bool close_never_reports_an_error(const char* folder);
// Whether the filesystem of `folder` finds a name only as it is spelt, byte for byte, in every
// folder of it that does not fold case (on Linux the same five filesystems; not ZFS, which can
// be set to take two spellings of a character for one). False where it cannot be told.
bool names_compared_bytewise(const char* folder);
// Whether a failure of create_unnamed_file_in only says that unnamed files are not to be had here.
bool unnamed_files_unsupported(int error);
// Whether an error of a write means the disk (or the user's quota) is full.
bool is_disk_full(int error);
// close, with its error counted.
int close_file(int fd);
// A descriptor of its own, for reading, of the file open as `fd` (open for writing only): on
// Linux through /proc/self/fd, which reaches a file without a name too; -1 with errno (ENOSYS
// elsewhere).
int reopen_for_reading(int fd);
// Makes what was written to `fd` durable (fdatasync; on Windows _commit); 0 or -1.
int flush_to_disk(int fd);
// Renames `from` to `to`, replacing a file that has that name.
int replace_file(const char* from, const char* to);
int remove_file(const char* path);
// A new folder (mode 0777 less the umask); -1 with errno (EEXIST when the name is taken).
int make_folder(const char* path);
// Removes an empty folder.
int remove_folder(const char* path);
// The names in a folder, "." and ".." left out; -1 when it cannot be read.
int list_folder(const char* folder, std::vector<std::string>* names);

// What a name in a folder is, for a walk: a symbolic link counts as what it points to, except
// that a link to a folder is kLinkToFolder (and a dangling link a file).
enum EntryKind { kEntryFile = 0, kEntryFolder, kEntryLinkToFolder };
struct FolderEntry {
    std::string name;
    EntryKind kind;
    bool regular;  // a regular file (through a link too), as far as the listing or a stat said
    bool link;     // a symbolic link (to a file, for a kEntryFile)
};

// Holds the folder `path`, reached as given (a symbolic link in it is followed): 0, or -1 with
// errno (ENOTDIR: not a folder).
int hold_folder(const char* path, HeldFolder* folder);
// Holds the folder `below` (a relative path, '/' between its names; empty: `base` itself again)
// inside `base`, one name after the other, each of them only if it is a folder itself, not a
// symbolic link to one; with `make`, each one missing is made (mode 0777 less the umask). Returns
// 0, or -1 with errno: ELOOP where one of them is a symbolic link, and then *stopped (when not
// null) is the length of `below` up to the end of that name; ".." is refused (EXDEV).
int hold_folder_below(const HeldFolder& base, const std::string& below, bool make,
                      HeldFolder* folder, std::size_t* stopped);
// Lets go of a held folder (nothing for one not held).
void release_folder(HeldFolder* folder);
// Which folder a held folder is.
int identify_held_folder(const HeldFolder& folder, FileId* id);
// The stamp of the file `name` in the folder itself: a symbolic link's own; 0 or -1.
int stamp_file_in(const HeldFolder& folder, const char* name, FileStamp* stamp);
// create_new_file, replace_file and remove_file for names in held folders. A new file is never
// made through a symbolic link of that name.
int create_new_file_in(const HeldFolder& folder, const char* name);
int replace_file_in(const HeldFolder& from_folder, const char* from, const HeldFolder& to_folder,
                    const char* to);
// On POSIX systems safe in a signal handler.
int remove_file_in(const HeldFolder& folder, const char* name);
// The names in a held folder, as list_folder gives them.
int list_held_folder(const HeldFolder& folder, std::vector<std::string>* names);
// The names in a held folder, "." and ".." left out, as a set: 0; 1, with no names, when it holds
// more than `most`; -1 with errno set when it cannot be listed.
int list_held_folder_names(const HeldFolder& folder, std::size_t most,
                           std::unordered_set<std::string>* names);
// The entries of a held folder, "." and ".." left out, in the order the system lists them. The
// kind comes from the listing itself where the system gives it there, so that a file costs no
// call of its own; -1 with errno when the folder cannot be read.
int list_held_folder_entries(const HeldFolder& folder, std::vector<FolderEntry>* entries);
// Opens the input `name` in a held folder as open_input_file opens a name (a FIFO not at all,
// ESPIPE; without waiting for a device; with `known_not_fifo`, without asking first), following
// a symbolic link there only with `follow`: otherwise a link is not opened (ELOOP). The
// descriptor then goes to finish_opening_input as open_input_file's does.
int open_input_in(const HeldFolder& folder, const char* name, bool follow, bool known_not_fifo);

long this_process_id();

// Where this process runs, as far as the system can say, for the names of its temporaries: the
// host's name, the identity of the system's current boot and of the process-id namespace the
// process is in. Two processes of one boot and one namespace see each other's process ids; one
// of another boot or namespace may run with any id. On Linux the boot is the kernel's boot_id
// (its first 16 hex digits) and the namespace the inode of /proc/self/ns/pid; elsewhere both are
// "0", unknown, and the host's name is all there is.
struct ProcessPlace {
    std::string host;       // letters, digits, '-' and '_' only, at most 64 ("-" when unknown)
    std::string boot;       // lowercase hex digits
    std::string pid_space;  // decimal digits
};
void describe_process_place(ProcessPlace* place);
// The process-id namespaces that hold a process now, as ProcessPlace's pid_space says them.
// Returns 0, or -1 where that cannot be told: outside Linux, from any namespace but the system's
// first one (the only one that sees every process), where /proc hides the processes of other
// users (hidepid), or when some process's cannot be read.
int pid_spaces_in_use(std::vector<std::string>* spaces);
// False when no process of that number exists or it has ended and waits only to be collected
// (a zombie); true when it runs or cannot be told.
bool process_is_running(long pid);

// How many threads the descriptor limit leaves room for, each holding four open at a time (a
// photo, its result, and the folders held for them) besides the few of the process itself;
// INT_MAX where there is no such limit.
int threads_within_descriptor_limit();
// Opens the name list `name` for reading, byte for byte, without waiting for the writer of a
// FIFO; -1 with errno.
int open_name_list(const char* name);
// Reads at most `bytes` from `fd` into `data`, waiting as long as it takes for them (a pipe whose
// writer is slow, or keeps it open) unless `stop` is set: what it read (0: the end), -1 with
// errno, or -2 once `stop` is set. On Windows the wait is the read's own, which `stop` does not
// end.
long read_unless_stopped(int fd, void* data, std::size_t bytes, const std::atomic<int>* stop);
// Writes `text` to standard output only if that cannot block (the reader takes it now); whether
// all of it went.
bool write_standard_output_now(const std::string& text);

bool standard_error_is_terminal();
// Threads the processors this process may use can run at once (on Linux those of its affinity
// mask); at least 1.
int processor_count();

// The processors a thread may run on (on Linux its affinity mask); `known` false where the system
// does not say.
struct ProcessorSet {
    bool known;
    unsigned char mask[128];
};
// The set the calling thread may run on now.
ProcessorSet processors_of_this_thread();
// The one processor the calling thread runs on at this moment, as a set.
ProcessorSet this_processor();
// Lets the calling thread run on the processors of `set` only (nothing where it is not known).
void run_this_thread_on(const ProcessorSet& set);

#endif
