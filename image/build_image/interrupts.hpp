// SIGINT, SIGTERM and SIGHUP, taken synchronously. build-image holds them
// blocked for its whole run and looks for one at the points where it can stop
// cleanly: while a child runs, while it waits for the output folder's lock,
// and between steps. The commit of the output set never looks, so a signal
// that arrives then ends the build after the new set is whole. A stop signal
// that was ignored when build-image started (nohup) stays ignored, for it
// and for its children.
#pragma once

#include <csignal>

namespace interrupts {

// Blocks the stop signals (and SIGCHLD, which child_process waits for) and
// ignores SIGXFSZ and SIGPIPE: a file-size limit or a closed stderr is a
// write error, not a kill in the middle of the commit. An ignored SIGXFSZ
// survives exec, so a file-size limit is a write error for every child too.
void hold();

// The signals a child must find at their default action (and unblocked).
const sigset_t& child_defaults();

// A pending stop signal taken off the queue, or 0. Waits up to `milliseconds`.
int take(long milliseconds = 0);

// Waits for a stop signal or SIGCHLD, up to `milliseconds`; returns the stop
// signal taken, or 0 (SIGCHLD or the time ran out).
int take_or_child(long milliseconds);

// True for a signal that stops the build (not one ignored from the start).
bool is_stop_signal(int sig);

}  // namespace interrupts
