// Which cache lines boot_main owes the kernel area before the hand-off, worked
// out on its own here: bootsim checks the maintenance against it, and the
// tests compare the boot stage's line walk (boot/line_walk.h) and the lines a
// boot maintained with it. Deliberately not that header's loop, so a fault
// there has something to disagree with.
#pragma once

#include <cstdint>

#include "image/memory_map.hpp"

namespace bootsim {

struct CacheLines {
    std::uint32_t first = 0;  // address of the first line
    std::uint32_t count = 0;
    constexpr std::uint32_t last() const { return first + (count - 1) * memory_map::cache_line_size; }
};

// The lines that hold any byte of [start, start + size): from the line the
// first byte is in, as many as it takes to pass the end. None for size 0.
constexpr CacheLines kernel_area_lines(std::uint32_t start, std::uint32_t size) {
    constexpr std::uint64_t line = memory_map::cache_line_size;
    const std::uint64_t first = start - start % line;
    if (size == 0) return {static_cast<std::uint32_t>(first), 0};
    const std::uint64_t end = std::uint64_t{start} + size;
    return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>((end - first + line - 1) / line)};
}

}  // namespace bootsim
