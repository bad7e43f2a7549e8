/*
 * Turns three termination signals into a number that ordinary code polls. install() sets a handler
 * that stores the signal, caught() reads it, and hold() and release() bracket a stretch in which
 * delivery waits.
 */
#include "tools/lzma_pack/stop_signal.hpp"

#include <csignal>

namespace stop_signal {

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};

// A later signal replaces an earlier one, and nothing sets this back to 0.
volatile std::sig_atomic_t arrived = 0;

void on_signal(int signal) { arrived = signal; }

sigset_t signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    return set;
}

}  // namespace

void install() {
    for (int s : signals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        // No SA_RESTART: a blocking open or read of a FIFO returns at once.
        struct sigaction act {};
        act.sa_handler = on_signal;
        sigemptyset(&act.sa_mask);
        sigaction(s, &act, nullptr);
    }
}

int caught() { return arrived; }

void hold() {
    const sigset_t set = signal_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release() {
    const sigset_t set = signal_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace stop_signal
