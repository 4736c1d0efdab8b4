// The calls of the batch that POSIX systems and Windows (the mingw-w64 runtime) spell
// differently, each in one place: which file a name is, the state of a file (which one, its size
// and times), creating a new file, an unnamed one where Linux gives it, appending to one,
// replacing a file by renaming over it, making and removing folders, listing a folder with the
// kinds of its entries, whether a process still runs, whether standard error is a terminal, and
// how many threads the processor runs. (The stop signals have signals.h.)
//
// Windows has no device and inode numbers: a file there is the volume's serial number and the
// file's index. Everything returns
// a status (or a plain value) and leaves errno set on failure.
#ifndef TAVLOK_BATCH_PLATFORM_H
#define TAVLOK_BATCH_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

// Which file a name is, after following symbolic links.
struct FileId {
    std::uint64_t device;
    std::uint64_t inode;
};

// Everything that tells one state of a file from another, and so that an open file changed: which
// file it is, its length, the last change of its contents and the last change of anything about
// it, which no writer can set back.
// On Windows the change time is the file system's change time (FILE_BASIC_INFO).
struct FileState {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t modified_seconds;
    std::int64_t modified_nanoseconds;
    std::int64_t changed_seconds;
    std::int64_t changed_nanoseconds;
};

bool operator==(const FileId& a, const FileId& b);
bool operator==(const FileState& a, const FileState& b);

// The state of the file a name is, after following symbolic links, or of an open file; 0 or -1.
int state_of_file(const char* name, FileState* state);
int state_of_open_file(int fd, FileState* state);
// Opens `path` for appending, creating it (mode 0666 less the umask) when missing; -1 with errno.
int open_for_append(const char* path);

// 0 with *id and *size filled, or -1 (no such file, or it cannot be examined).
int identify_file(const char* name, FileId* id, std::int64_t* size);
// Whether the name is a folder; -1 with errno when it cannot be examined, 0 when not a folder.
int is_folder(const char* name);
// Moves an open file's position to its start; 0 or -1.
int seek_to_start(int fd);

// A new file, for writing, byte-exact; mode 0666 less the umask (on Windows: read and write).
// -1 with errno (EEXIST when the name is taken).
int create_new_file(const char* path);
// A new file without a name in `folder`, for writing, of mode 0666 less the umask: it vanishes
// with its last descriptor unless name_unnamed_file names it. Linux only; -1 with errno where the
// system or the filesystem cannot give one (EOPNOTSUPP, EISDIR, EINVAL). Only for a caller that
// unnamed_files_can_be_named told yes.
int create_unnamed_file(const char* folder);
// Whether name_unnamed_file can work at all here (on Linux: whether /proc is there); asked once.
bool unnamed_files_can_be_named();
// Gives the unnamed file open as `fd` the name `path`; -1 with errno EEXIST when it is taken.
int name_unnamed_file(int fd, const char* path);
// Whether a failure of create_unnamed_file only says that unnamed files are not to be had here.
bool unnamed_files_unsupported(int error);
// close, with its error counted.
int close_file(int fd);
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
};
// The entries of a folder, "." and ".." left out, in the order the system lists them. The kind
// comes from the listing itself where the system gives it there, so that a file costs no call
// of its own; -1 with errno when the folder cannot be read.
int list_folder_entries(const char* folder, std::vector<FolderEntry>* entries);

long this_process_id();
// False only when no process of that number exists; true when it exists or cannot be told.
bool process_is_running(long pid);

bool standard_error_is_terminal();
// Threads the processor can run at once; at least 1.
int processor_count();

#endif
