// Results written whole: the temporaries, their table and the stop-signal handler that walks it.
#include "batch/temporaries.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "batch/platform.h"
#include "batch/signals.h"

namespace {

const char kTemporaryPrefix[] = ".tavlok-batch.";
const char kTemporarySuffix[] = ".tmp";

// Long enough for any folder name a system takes, with the temporary's own name after it.
const std::size_t kMaxPathBytes = 4096 + 64;

struct TemporarySlot {
    std::atomic<int> live;  // 1 while `path` may name a file of ours
    int generation;         // how often the slot's name was taken by another file
    bool unnamed;           // the open temporary has no name at all (yet)
    bool unnamed_usable;    // the folder's filesystem gives unnamed files, and they can be named
    std::size_t folder_bytes;  // path begins with the folder and a "/"
    std::string folder;
    std::string owner;         // HOST.BOOT.PIDSPACE.PID: whose the temporary is
    char path[kMaxPathBytes];
};

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs lock-free atomics");

// What the signal handler must reach: the table (set once before the handler is installed, never
// freed), its length and the signal caught.
TemporarySlot* g_slots = nullptr;
int g_slot_count = 0;
std::atomic<int> g_stop_signal{0};

// Only async-signal-safe steps: atomic loads and stores, unlink.
extern "C" void on_stop_signal(int signal_number) {
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal_number);
    for (int i = 0; i < g_slot_count; ++i) {
        if (g_slots[i].live.load() != 0) remove_file(g_slots[i].path);
    }
}

// Writes the slot's file name after its folder, for its current generation: N counts slots
// first, so that two slots never share a name.
void name_slot(int slot) {
    TemporarySlot& s = g_slots[slot];
    const long n = static_cast<long>(s.generation) * g_slot_count + slot;
    std::snprintf(s.path + s.folder_bytes, sizeof s.path - s.folder_bytes, "%s%s.%ld%s",
                  kTemporaryPrefix, s.owner.c_str(), n, kTemporarySuffix);
}

}  // namespace

int prepare_temporaries(const std::string& folder, int slots, bool named_only) {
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
    g_slots = table;
    g_slot_count = slots;
    const bool nameable = !named_only && unnamed_files_can_be_named();
    for (int i = 0; i < slots; ++i) {
        TemporarySlot& s = g_slots[i];
        s.live.store(0);
        s.generation = 0;
        s.unnamed = false;
        s.unnamed_usable = nameable;
        s.folder = folder;
        s.owner = owner;
        std::memcpy(s.path, folder.data(), folder.size());
        s.path[folder.size()] = '/';
        s.folder_bytes = folder.size() + 1;
        name_slot(i);
    }
    install_stop_handlers(on_stop_signal);
    return 0;
}

int caught_stop_signal() { return g_stop_signal.load(); }

const std::atomic<int>* stop_signal_flag() { return &g_stop_signal; }

namespace {

// Names the slot's unnamed temporary with the slot's own name, a file of ours from then on that
// the handler removes. Returns 0, or -1 with errno set (the descriptor stays open).
int name_as_temporary(TemporarySlot& s, int slot, int fd) {
    for (;;) {
        s.live.store(1);
        if (name_unnamed_file(fd, s.path) == 0) break;
        const int error = errno;
        s.live.store(0);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
        ++s.generation;
        name_slot(slot);
    }
    s.unnamed = false;
    // The handler may have run before the slot was live: then the name is ours to remove.
    if (g_stop_signal.load() != 0) {
        remove_file(s.path);
        s.live.store(0);
        errno = EINTR;
        return -1;
    }
    return 0;
}

}  // namespace

TemporaryStatus open_temporary(int slot, int* fd) {
    TemporarySlot& s = g_slots[slot];
    if (s.unnamed_usable) {
        // Unnamed, the temporary needs no removal by anyone: it vanishes with the process.
        *fd = create_unnamed_file(s.folder.c_str());
        if (*fd >= 0) {
            s.unnamed = true;
            return kTemporaryOpen;
        }
        if (!unnamed_files_unsupported(errno)) return kTemporaryFailed;
        s.unnamed_usable = false;
    }
    for (;;) {
        s.live.store(1);
        *fd = create_new_file(s.path);
        if (*fd < 0 && errno == EEXIST) {
            // Another process's file (of the same number on another machine sharing the folder):
            // move this slot to a name of its own.
            s.live.store(0);
            ++s.generation;
            name_slot(slot);
            continue;
        }
        if (*fd < 0) {
            int error = errno;
            s.live.store(0);
            errno = error;
            return kTemporaryFailed;
        }
        // The handler may have run before the slot was live: then it is ours to remove.
        if (g_stop_signal.load() != 0) {
            discard_temporary(slot, *fd);
            return kTemporaryStopped;
        }
        return kTemporaryOpen;
    }
}

int commit_temporary(int slot, int fd, const char* final_path) {
    TemporarySlot& s = g_slots[slot];
    if (s.unnamed) {
        // Where no file has the final name, the whole file gets it at once; a close that fails
        // after that (a write error the system reports only then) takes the name away again.
        if (name_unnamed_file(fd, final_path) == 0) {
            s.unnamed = false;
            if (close_file(fd) != 0) {
                const int error = errno;
                remove_file(final_path);
                errno = error;
                return -1;
            }
            return 0;
        }
        // Otherwise (a result of that name exists) it is renamed over that file, as a named
        // temporary is.
        const int error = errno;
        if (error != EEXIST || name_as_temporary(s, slot, fd) != 0) {
            const int failure = error != EEXIST ? error : errno;
            s.unnamed = false;
            close_file(fd);
            errno = failure;
            return -1;
        }
    }
    if (close_file(fd) != 0 || replace_file(s.path, final_path) != 0) {
        int error = errno;
        remove_file(s.path);
        s.live.store(0);
        errno = error;
        return -1;
    }
    s.live.store(0);
    return 0;
}

void discard_temporary(int slot, int fd) {
    TemporarySlot& s = g_slots[slot];
    close_file(fd);
    if (s.unnamed) {
        s.unnamed = false;
        return;
    }
    remove_file(s.path);
    s.live.store(0);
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

int remove_leftover_temporaries(const std::string& folder) {
    std::vector<std::string> names;
    if (list_folder(folder.c_str(), &names) != 0) return 0;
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
        if (remove_file((folder + "/" + name).c_str()) == 0) ++removed;
    }
    return removed;
}
