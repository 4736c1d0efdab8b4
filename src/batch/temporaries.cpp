// Results written whole: the temporaries, their table and the stop handler's cleanup of it.
#include "batch/temporaries.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "batch/paths.h"
#include "batch/platform.h"
#include "batch/stop.h"

namespace {

const char kTemporaryPrefix[] = ".tavlok-batch.";
const char kTemporarySuffix[] = ".tmp";

// Long enough for any folder name a system takes, with the temporary's own name after it.
const std::size_t kMaxPathBytes = 4096 + 64;

// A slot's state, which the slot's thread and the handler change only by atomic steps:
//   kFree      the slot's path names no file of ours; only its thread touches it.
//   kOurs      its path names a file this process created; the path does not change.
//   kRemoving  the handler is removing that file; the thread waits before it frees the slot.
// The thread marks a slot kOurs only after the create or link that gives the name succeeded, so
// that the handler never removes a file of that name that another process made; it looks at the
// stop signal after that mark, and the handler sets the signal before it looks at any slot, so
// one of them at least removes the file (the second removal finds nothing). The thread frees the
// slot only from kOurs, waiting while the handler is in kRemoving, and only then writes another
// name into the path: the handler never reads a path that changes under it. The handler never
// waits: on POSIX systems it runs on the main thread, which frees a slot only before the workers
// start; on Windows on a thread of its own.
enum SlotState { kFree = 0, kOurs = 1, kRemoving = 2 };

struct TemporarySlot {
    std::atomic<int> state;
    int generation;         // how often the slot's name was taken by another file
    bool unnamed;           // the open temporary has no name at all (yet)
    bool unnamed_usable;    // the folder's filesystem gives unnamed files, and they can be named
    bool named_by_descriptor;  // the kernel lets this process name them by their descriptor
    bool close_reports_nothing;  // the folder's filesystem writes nothing back at a close
    int spare;              // an unnamed file made ahead (by the folder's probe), or -1
    std::size_t folder_bytes;  // path begins with the folder and a "/"
    std::string folder;
    std::string owner;         // HOST.BOOT.PIDSPACE.PID: whose the temporary is
    char path[kMaxPathBytes];
};

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs lock-free atomics");

// What the signal handler must reach: the table (complete before its length is stored, never
// freed), its length, and the folder of the temporaries, held before the first one is made.
TemporarySlot* g_slots = nullptr;
std::atomic<int> g_slot_count{0};
HeldFolder g_folder{false, -1, std::string()};

// The slot's file name, in the held folder.
const char* slot_name(const TemporarySlot& s) { return s.path + s.folder_bytes; }

// The stop handler's cleanup: removes every temporary of ours. Only async-signal-safe steps:
// atomic loads, stores and exchanges, unlink; errno as it was.
void remove_our_temporaries(void*) {
    const int saved_errno = errno;
    const int count = g_slot_count.load();
    for (int i = 0; i < count; ++i) {
        int ours = kOurs;
        if (g_slots[i].state.compare_exchange_strong(ours, kRemoving)) {
            remove_file_in(g_folder, slot_name(g_slots[i]));
            g_slots[i].state.store(kOurs);
        }
    }
    errno = saved_errno;
}

// Frees a slot that is kOurs, once the handler is not removing its file.
void free_slot(TemporarySlot& s) {
    for (;;) {
        int ours = kOurs;
        if (s.state.compare_exchange_weak(ours, kFree) || ours == kFree) return;
        std::this_thread::yield();
    }
}

// Marks the slot's freshly created name as ours. Returns false when a stop signal came first:
// then the caller closes the file and removes it (closed first, since Windows removes no open
// file), and frees the slot.
bool claim_slot(TemporarySlot& s) {
    s.state.store(kOurs);
    return caught_stop_signal() == 0;
}

// Writes the slot's file name after its folder, for its current generation: N counts slots
// first, so that two slots never share a name.
void name_slot(int slot) {
    TemporarySlot& s = g_slots[slot];
    const long n = static_cast<long>(s.generation) * g_slot_count.load() + slot;
    std::snprintf(s.path + s.folder_bytes, sizeof s.path - s.folder_bytes, "%s%s.%ld%s",
                  kTemporaryPrefix, s.owner.c_str(), n, kTemporarySuffix);
}

}  // namespace

int prepare_temporaries(const std::string& folder, int slots) {
    ProcessPlace place;
    describe_process_place(&place);
    const std::string owner = place.host + "." + place.boot + "." + place.pid_space + "." +
                              std::to_string(this_process_id());
    if (folder.size() + owner.size() + 64 > kMaxPathBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    TemporarySlot* table = new (std::nothrow) TemporarySlot[static_cast<std::size_t>(slots)];
    if (table == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    const bool nameable = unnamed_files_can_be_named();
    const bool close_reports_nothing = close_never_reports_an_error(folder.c_str());
    for (int i = 0; i < slots; ++i) {
        TemporarySlot& s = table[i];
        s.state.store(kFree);
        s.generation = 0;
        s.unnamed = false;
        s.unnamed_usable = nameable;
        s.named_by_descriptor = true;
        s.close_reports_nothing = close_reports_nothing;
        s.spare = -1;
        s.folder = folder;
        s.owner = owner;
        const std::string lead = join_path(folder, "");
        std::memcpy(s.path, lead.data(), lead.size());
        s.folder_bytes = lead.size();
    }
    g_slots = table;
    g_slot_count.store(slots);
    for (int i = 0; i < slots; ++i) name_slot(i);
    // The stop handler removes them once they are there; the registry has room for this one.
    (void)run_at_stop(remove_our_temporaries, nullptr);
    // A folder missing now is held once it is there (hold_temporaries_folder).
    (void)hold_temporaries_folder();
    return 0;
}

int hold_temporaries_folder() {
    if (g_folder.held) return 0;
    return hold_folder(g_slots[0].folder.c_str(), &g_folder);
}

const HeldFolder& temporaries_folder() { return g_folder; }

namespace {

// Names the slot's unnamed temporary with the slot's own name, a file of ours from then on that
// the handler removes. Returns 0, or -1 with errno set (EINTR: a stop signal came, and the named
// file is the caller's to close and remove; the descriptor stays open either way).
int name_as_temporary(TemporarySlot& s, int slot, int fd) {
    while (name_unnamed_file_in(fd, g_folder, slot_name(s), &s.named_by_descriptor) != 0) {
        if (errno != EEXIST) return -1;
        ++s.generation;
        name_slot(slot);
    }
    s.unnamed = false;
    if (!claim_slot(s)) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

// Gives up the temporary after a failure with `error`: closed, its name (if any) removed, the
// slot free; errno is `error` again.
int give_up(TemporarySlot& s, int fd, int error) {
    if (fd >= 0) close_file(fd);
    if (s.unnamed) {
        s.unnamed = false;
    } else {
        remove_file_in(g_folder, slot_name(s));
        free_slot(s);
    }
    errno = error;
    return -1;
}

}  // namespace

TemporaryStatus open_temporary(int slot, int* fd) {
    TemporarySlot& s = g_slots[slot];
    if (hold_temporaries_folder() != 0) return kTemporaryFailed;
    if (s.spare >= 0) {
        *fd = s.spare;
        s.spare = -1;
        s.unnamed = true;
        return kTemporaryOpen;
    }
    if (s.unnamed_usable) {
        // Unnamed, the temporary needs no removal by anyone: it vanishes with the process.
        *fd = create_unnamed_file_in(g_folder);
        if (*fd >= 0) {
            s.unnamed = true;
            return kTemporaryOpen;
        }
        if (!unnamed_files_unsupported(errno)) return kTemporaryFailed;
        s.unnamed_usable = false;
    }
    for (;;) {
        *fd = create_new_file_in(g_folder, slot_name(s));
        if (*fd < 0 && errno == EEXIST) {
            // Another process's file (of the same number on another machine sharing the folder):
            // move this slot to a name of its own.
            ++s.generation;
            name_slot(slot);
            continue;
        }
        if (*fd < 0) return kTemporaryFailed;
        if (!claim_slot(s)) {
            close_file(*fd);
            *fd = -1;
            remove_file_in(g_folder, slot_name(s));
            free_slot(s);
            return kTemporaryStopped;
        }
        return kTemporaryOpen;
    }
}

int commit_temporary(int slot, int fd, const HeldFolder& folder, const char* name,
                     bool durable) {
    TemporarySlot& s = g_slots[slot];
    if (durable && flush_to_disk(fd) != 0) return give_up(s, fd, errno);
    if (s.unnamed) {
        // Written to the disk, or on a filesystem whose close writes nothing back (so reports no
        // error of the writes), the file can have its final name at once: a close that fails
        // after that cannot lose what was written. Where a file has that name already, it is
        // replaced as below.
        const bool name_at_once = durable || s.close_reports_nothing;
        if (name_at_once &&
            name_unnamed_file_in(fd, folder, name, &s.named_by_descriptor) == 0) {
            s.unnamed = false;
            close_file(fd);
            return 0;
        }
        if (name_at_once && errno != EEXIST) return give_up(s, fd, errno);
        // Otherwise it is closed under the slot's temporary name first, so that no failed close
        // ever concerns a file that is visible under its final name (which, removed again,
        // might by then be another batch's result), and then renamed over whatever has it.
        if (name_as_temporary(s, slot, fd) != 0) return give_up(s, fd, errno);
    }
    if (close_file(fd) != 0) return give_up(s, -1, errno);
    if (replace_file_in(g_folder, slot_name(s), folder, name) != 0) {
        return give_up(s, -1, errno);
    }
    free_slot(s);
    return 0;
}

void discard_temporary(int slot, int fd) { give_up(g_slots[slot], fd, errno); }

int probe_case_folding(bool* folds) {
    TemporarySlot& s = g_slots[0];
    if (hold_temporaries_folder() != 0) return -1;
    // Where the filesystem says itself whether it folds case, an unnamed file proves that files
    // can be made there, without a name to add and remove again; it is kept for the first
    // result. Elsewhere a named file tells both.
    if (s.unnamed_usable && folder_folds_case(s.folder.c_str(), folds) == 0) {
        s.spare = create_unnamed_file_in(g_folder);
        if (s.spare >= 0) return 0;
        if (!unnamed_files_unsupported(errno)) return -1;
        s.unnamed_usable = false;
    }
    int fd = -1;
    for (;;) {
        fd = create_new_file_in(g_folder, slot_name(s));
        if (fd >= 0 || errno != EEXIST) break;
        ++s.generation;
        name_slot(0);
    }
    if (fd < 0) return -1;
    // Ours from the create on, as every named temporary (claim_slot removes it after a stop).
    if (!claim_slot(s)) {
        close_file(fd);
        errno = EINTR;
        return -1;
    }
    close_file(fd);
    std::string upper(slot_name(s));
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    FileStamp made;
    FileStamp asked;
    *folds = stamp_file_in(g_folder, slot_name(s), &made) == 0 &&
             stamp_file_in(g_folder, upper.c_str(), &asked) == 0 &&
             made.device == asked.device && made.inode == asked.inode;
    remove_file_in(g_folder, slot_name(s));
    free_slot(s);
    return 0;
}

namespace {

bool all_of_kind(const std::string& text, std::size_t from, std::size_t to, const char* kind) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (std::strchr(kind, text[i]) == nullptr) return false;
    }
    return true;
}

const char kDigits[] = "0123456789";
const char kHexDigits[] = "0123456789abcdef";
const char kHostCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

}  // namespace

bool is_temporary_name(const std::string& name, TemporaryOwner* owner) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    const std::size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return false;
    }
    // The fields between the prefix and the suffix: PID.N, or HOST.BOOT.PIDSPACE.PID.N.
    std::size_t starts[6];
    std::size_t count = 0;
    const std::size_t end = name.size() - suffix;
    for (std::size_t at = prefix; count < 6;) {
        starts[count++] = at;
        const std::size_t dot = name.find('.', at);
        if (dot >= end) break;
        at = dot + 1;
    }
    if (count != 2 && count != 5) return false;
    const auto field_end = [&](std::size_t k) { return k + 1 < count ? starts[k + 1] - 1 : end; };
    const char* kinds[5] = {kHostCharacters, kHexDigits, kDigits, kDigits, kDigits};
    const std::size_t first = 5 - count;
    for (std::size_t k = 0; k < count; ++k) {
        if (!all_of_kind(name, starts[k], field_end(k), kinds[first + k])) return false;
    }
    const std::size_t pid_field = count - 2;
    if (field_end(pid_field) - starts[pid_field] > 9) return false;
    owner->named = count == 5;
    owner->host = owner->named ? name.substr(starts[0], field_end(0) - starts[0]) : "";
    owner->boot = owner->named ? name.substr(starts[1], field_end(1) - starts[1]) : "";
    owner->pid_space = owner->named ? name.substr(starts[2], field_end(2) - starts[2]) : "";
    return std::from_chars(name.data() + starts[pid_field], name.data() + field_end(pid_field),
                           owner->pid)
               .ec == std::errc();
}

bool temporary_owner_is_gone(const TemporaryOwner& owner, const ProcessPlace& here, long self,
                             const std::vector<std::string>* spaces_in_use) {
    if (owner.named) {
        if (owner.boot != here.boot) return false;
        // Where neither the boot nor the namespace is known, the host's name is all there is.
        if (here.boot == "0" && here.pid_space == "0" && owner.host != here.host) return false;
        if (owner.pid_space != here.pid_space) {
            return here.boot != "0" && spaces_in_use != nullptr &&
                   std::find(spaces_in_use->begin(), spaces_in_use->end(), owner.pid_space) ==
                       spaces_in_use->end();
        }
    }
    return owner.pid == self || !process_is_running(owner.pid);
}

int remove_leftover_temporaries(const HeldFolder& folder) {
    std::vector<std::string> names;
    if (!folder.held || list_held_folder(folder, &names) != 0) return 0;
    int removed = 0;
    const long self = this_process_id();
    ProcessPlace here;
    describe_process_place(&here);
    // The namespaces in use, looked up once and only when some temporary is of another one.
    std::vector<std::string> spaces;
    int spaces_known = 0;  // 1 known, -1 unknown, 0 not looked up yet
    for (const std::string& name : names) {
        TemporaryOwner owner;
        if (!is_temporary_name(name, &owner)) continue;
        if (spaces_known == 0 && owner.named && owner.pid_space != here.pid_space) {
            spaces_known = pid_spaces_in_use(&spaces) == 0 ? 1 : -1;
        }
        if (!temporary_owner_is_gone(owner, here, self, spaces_known == 1 ? &spaces : nullptr)) {
            continue;
        }
        if (remove_file_in(folder, name.c_str()) == 0) ++removed;
    }
    return removed;
}
