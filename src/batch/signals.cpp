// The stop signals: their handler, their blocking in the workers, the death by one, their names.
#include "batch/signals.h"

#include <csignal>
#include <initializer_list>

#ifndef _WIN32
#include <pthread.h>
#endif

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

}  // namespace

void install_stop_handlers(void (*handler)(int)) {
    g_handler = handler;
    for (int signal_number : {SIGINT, SIGTERM}) {
        // A signal ignored when the batch started stays ignored.
        if (std::signal(signal_number, on_signal_again) == SIG_IGN) {
            std::signal(signal_number, SIG_IGN);
        }
    }
}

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

}  // namespace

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
