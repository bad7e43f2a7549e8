// The jump into the kernel: a0-a3 loaded with the boot arguments, then a plain
// jump (no link) to the entry. Target only.
#pragma once

#include <cstdint>

[[noreturn]] inline void jump_to_kernel(std::uint32_t entry, std::uint32_t a0, std::uint32_t a1,
                                        std::uint32_t a2, std::uint32_t a3) {
    register std::uint32_t r_a0 asm("$4") = a0;
    register std::uint32_t r_a1 asm("$5") = a1;
    register std::uint32_t r_a2 asm("$6") = a2;
    register std::uint32_t r_a3 asm("$7") = a3;
    asm volatile("jr %0" : : "r"(entry), "r"(r_a0), "r"(r_a1), "r"(r_a2), "r"(r_a3) : "memory");
    __builtin_unreachable();
}
