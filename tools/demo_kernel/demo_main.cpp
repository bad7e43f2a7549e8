// A stand-in kernel for `make run`: proves that the boot stage entered it at
// its load address with the boot arguments intact, then stops in a tight loop
// that the emulator recognises as a halt.
#include <cstdint>

#include "console/console.h"

namespace {
// Kept with the code: the demo links its own copy of the console, not the boot stage's texts.
const char demo_line[] = "Demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n";
}  // namespace

extern "C" [[noreturn]] void demo_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                       std::uint32_t a3) {
    console_printf(demo_line, a0, a1, a2, a3);
    for (;;) asm volatile("");
}
