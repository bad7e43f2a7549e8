// Where the console's fatal stop ends. On the target an endless loop; the host
// build ends the stopped call instead (console/host/stop_host.cpp) so that a
// test can watch the stop happen.
#pragma once

namespace console_detail {

#if defined(__mips__)
[[noreturn]] inline void stop_forever() {
    // The empty asm is a side effect: the loop cannot be assumed to terminate.
    for (;;) {
        asm volatile("");
    }
}
#else
[[noreturn]] void stop_forever();
#endif

}  // namespace console_detail
