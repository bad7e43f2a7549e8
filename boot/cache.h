// One inline function per cache operation, by address on one line. Target only.
#pragma once

#include <cstdint>

#include "boot/cp0.h"

namespace cache {

inline void writeback_invalidate_dcache_line(std::uint32_t line) {
    asm volatile("cache %0, 0(%1)" : : "i"(HIT_WRITEBACK_INV_D), "r"(line) : "memory");
}

inline void invalidate_icache_line(std::uint32_t line) {
    asm volatile("cache %0, 0(%1)" : : "i"(HIT_INVALIDATE_I), "r"(line) : "memory");
}

}  // namespace cache
