// SIGINT, SIGTERM and SIGHUP, taken synchronously. build-image holds them
// blocked for its whole run and looks for one at the points where it can stop
// cleanly: while a child runs, while it waits for the output folder's lock,
// and between steps. The commit of the output set never looks, so a signal
// that arrives then ends the build after the new set is whole.
#pragma once

#include <csignal>

namespace interrupts {

// Blocks the three signals (and SIGCHLD, which child_process waits for) and
// ignores SIGXFSZ, so a file-size limit is a write error for us and for every
// child (an ignored disposition survives exec), not a kill mid-write.
void hold();

// The signal mask and dispositions a child starts with: nothing blocked.
const sigset_t& held_set();

// A pending stop signal taken off the queue, or 0. Waits up to `milliseconds`.
int take(long milliseconds = 0);

// Waits for a stop signal or SIGCHLD, up to `milliseconds`; returns the stop
// signal taken, or 0 (SIGCHLD or the time ran out).
int take_or_child(long milliseconds);

}  // namespace interrupts
