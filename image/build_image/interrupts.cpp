#include "image/build_image/interrupts.hpp"

#include <cerrno>
#include <ctime>

namespace interrupts {

namespace {

sigset_t stop_signals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    return s;
}

int wait_for(const sigset_t& set, long milliseconds) {
    const timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        const int sig = sigtimedwait(&set, nullptr, &limit);
        if (sig >= 0) return sig;
        if (errno != EINTR) return 0;  // EAGAIN: nothing came in time
    }
}

}  // namespace

void hold() {
    sigset_t s = held_set();
    sigprocmask(SIG_BLOCK, &s, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

const sigset_t& held_set() {
    static const sigset_t set = [] {
        sigset_t s = stop_signals();
        sigaddset(&s, SIGCHLD);
        return s;
    }();
    return set;
}

int take(long milliseconds) {
    static const sigset_t stops = stop_signals();
    return wait_for(stops, milliseconds);
}

int take_or_child(long milliseconds) {
    const int sig = wait_for(held_set(), milliseconds);
    return sig == SIGCHLD ? 0 : sig;
}

}  // namespace interrupts
