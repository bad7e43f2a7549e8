// The seam between the start-up assembly and C++.
#pragma once

#include <cstdint>

extern "C" {

// startup.S jumps here (not a call: ra holds nothing) once the image runs at its
// link address, the BSS is zero and sp is 16 bytes below stack_top. a0-a3 hold
// the boot arguments exactly as the previous stage passed them.
[[noreturn]] void boot_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);

// Prints the halt message and loops forever; the end of every failed boot.
[[noreturn]] void halt();
}
