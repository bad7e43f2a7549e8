// The signals that ask lzma_pack to stop (SIGINT, SIGTERM, SIGHUP) only set a
// flag: the encoder's progress callback and the steps around it look at it and
// unwind, so the temporary output is removed by ordinary code, not by a handler.
// build-image ends its encoder with SIGTERM and waits for it.
#pragma once

namespace stop_signal {

// Catches the three signals; one that was ignored when we started (a
// background job of a shell) stays ignored.
void install();

// The signal that arrived, or 0.
int caught();

// Holds the three back while the output is renamed into place, and lets any
// that came meanwhile in afterwards (caught() then reports it).
void hold();
void release();

}  // namespace stop_signal
