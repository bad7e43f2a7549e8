/*
 * Stop signals stay blocked and are collected with sigtimedwait, so no handler runs and a signal
 * waits until a caller asks for it. hold() must come first, since sigtimedwait needs its signals
 * blocked. The signal sets are worked out once, at first use, and kept for the whole run.
 */
#include "image/build_image/interrupts.hpp"

#include <cerrno>
#include <ctime>
#include <initializer_list>

namespace interrupts {

namespace {

struct signal_sets {
    sigset_t stops;       // the stop signals not ignored at start
    sigset_t held;        // stops and SIGCHLD
    sigset_t defaults;    // what a child gets at its default action
};

signal_sets& sets() {
    static signal_sets s = [] {
        signal_sets v;
        sigemptyset(&v.stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now;
            // Left out of the set, an ignored signal is neither blocked by hold() nor reset in
            // children.
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
            sigaddset(&v.stops, sig);
        }
        v.held = v.stops;
        sigaddset(&v.held, SIGCHLD);
        v.defaults = v.held;
        // hold() ignores SIGPIPE, and an ignored signal would stay ignored across exec.
        sigaddset(&v.defaults, SIGPIPE);
        return v;
    }();
    return s;
}

int wait_for(const sigset_t& set, long milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns; 0 only polls. After EINTR the full wait starts again.
    const timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        const int sig = sigtimedwait(&set, nullptr, &limit);
        if (sig >= 0) return sig;
        if (errno != EINTR) return 0;  // EAGAIN: nothing came in time
    }
}

}  // namespace

void hold() {
    sigprocmask(SIG_BLOCK, &sets().held, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

const sigset_t& child_defaults() { return sets().defaults; }

int take(long milliseconds) { return wait_for(sets().stops, milliseconds); }

int take_or_child(long milliseconds) {
    const int sig = wait_for(sets().held, milliseconds);
    return sig == SIGCHLD ? 0 : sig;
}

bool is_stop_signal(int sig) { return sigismember(&sets().stops, sig) == 1; }

}  // namespace interrupts
