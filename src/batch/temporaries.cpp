// Results written whole: the temporaries, their table and the stop-signal handler that walks it.
#include "batch/temporaries.h"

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
    std::snprintf(s.path + s.folder_bytes, sizeof s.path - s.folder_bytes, "%s%ld.%ld%s",
                  kTemporaryPrefix, this_process_id(), n, kTemporarySuffix);
}

bool all_digits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

int prepare_temporaries(const std::string& folder, int slots) {
    if (folder.size() + 64 > kMaxPathBytes) {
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
    const bool nameable = unnamed_files_can_be_named();
    for (int i = 0; i < slots; ++i) {
        TemporarySlot& s = g_slots[i];
        s.live.store(0);
        s.generation = 0;
        s.unnamed = false;
        s.unnamed_usable = nameable;
        s.folder = folder;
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

bool is_temporary_name(const std::string& name, long* pid) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    const std::size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return false;
    }
    const std::size_t dot = name.find('.', prefix);
    const std::size_t end = name.size() - suffix;
    if (dot == std::string::npos || dot >= end || !all_digits(name, prefix, dot) ||
        !all_digits(name, dot + 1, end) || dot - prefix > 9) {
        return false;
    }
    return std::from_chars(name.data() + prefix, name.data() + dot, *pid).ec == std::errc();
}

int remove_leftover_temporaries(const std::string& folder) {
    std::vector<std::string> names;
    if (list_folder(folder.c_str(), &names) != 0) return 0;
    int removed = 0;
    const long self = this_process_id();
    for (const std::string& name : names) {
        long pid = 0;
        if (!is_temporary_name(name, &pid)) continue;
        if (pid != self && process_is_running(pid)) continue;
        if (remove_file((folder + "/" + name).c_str()) == 0) ++removed;
    }
    return removed;
}
