// Stopping a batch: the handler and its flag, the cleanups it runs, the signals' blocking in the
// workers, the grace after one, the death by it, their names.
#include "batch/stop.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

struct StopCleanup {
    void (*run)(void*);
    void* argument;
};

const int kMostCleanups = 8;

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs lock-free atomics");

// What the handler must reach: the signal caught, and the cleanups, each entry complete before
// the count that takes it in is stored.
std::atomic<int> g_stop_signal{0};
StopCleanup g_cleanups[kMostCleanups];
std::atomic<int> g_cleanup_count{0};

// How long the workers have after a stop signal to leave their files and end. One that has not
// ended by then is blocked where no signal reaches it (writing a report line nobody reads, `|
// less`): it holds no temporary then, and the run ends without it.
const std::chrono::milliseconds kStopGrace{500};

// Only async-signal-safe steps: atomic loads and exchanges, and the cleanups; errno as it was.
extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal_number);
    const int count = g_cleanup_count.load();
    for (int i = 0; i < count; ++i) g_cleanups[i].run(g_cleanups[i].argument);
    errno = saved_errno;
}

void install_stop_handlers(void (*handler)(int));

}  // namespace

void catch_stop_signals() { install_stop_handlers(on_stop_signal); }

int run_at_stop(void (*cleanup)(void*), void* argument) {
    const int count = g_cleanup_count.load();
    for (int i = 0; i < count; ++i) {
        if (g_cleanups[i].run == cleanup && g_cleanups[i].argument == argument) return 0;
    }
    if (count == kMostCleanups) return -1;
    g_cleanups[count] = StopCleanup{cleanup, argument};
    g_cleanup_count.store(count + 1);
    return 0;
}

int caught_stop_signal() { return g_stop_signal.load(); }

const std::atomic<int>* stop_signal_flag() { return &g_stop_signal; }

bool stop_grace_over(std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::time_point* stop_seen) {
    if (*stop_seen == std::chrono::steady_clock::time_point::max()) *stop_seen = now;
    return now - *stop_seen >= kStopGrace;
}

#ifdef _WIN32

namespace {

// Windows resets a signal to its default action before it calls the handler: the handler puts
// itself back at once, so that a second Ctrl-C is caught too and does not kill the batch before
// the first one's cleanup is done.
void (*g_handler)(int) = nullptr;

extern "C" void on_signal_again(int signal_number) {
    std::signal(signal_number, on_signal_again);
    g_handler(signal_number);
}

void install_stop_handlers(void (*handler)(int)) {
    g_handler = handler;
    for (int signal_number : {SIGINT, SIGTERM}) {
        // A signal ignored when the batch started stays ignored.
        if (std::signal(signal_number, on_signal_again) == SIG_IGN) {
            std::signal(signal_number, SIG_IGN);
        }
    }
}

}  // namespace

void block_stop_signals() {}
void unblock_stop_signals() {}

void die_by_signal(int signal_number) { (void)signal_number; }

#else

namespace {

void stop_signal_set(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
}

void install_stop_handlers(void (*handler)(int)) {
    // A reader of the report that goes away (`| head`) must not end the batch halfway: the
    // writes fail instead, and the results are still written whole.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // While the handler runs for one stop signal, the others wait.
    stop_signal_set(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the batch started (nohup, trap '' HUP, the SIGINT of a
        // non-interactive shell's background job) stays ignored.
        struct sigaction before = {};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

void block_stop_signals() {
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void die_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal_number);
}

#endif

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP: return "SIGHUP";
#endif
        default: return "a signal";
    }
}
