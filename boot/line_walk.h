// Walks the cache lines that hold [first_byte, first_byte + size): the line of
// the first byte through the line of the last byte, both included, ascending,
// each once. Host-compilable so the bounds are tested without a CPU.
#pragma once

#include <cstdint>

#include "image/memory_map.hpp"

template <typename LineOp>
inline void for_each_cache_line(std::uint32_t first_byte, std::uint32_t size, LineOp op) {
    constexpr std::uint32_t line_mask = ~(memory_map::cache_line_size - 1);
    std::uint32_t line = first_byte & line_mask;
    // size >= 1: the decoder refuses an empty kernel before we get here.
    const std::uint32_t last = (first_byte + size - 1) & line_mask;
    for (;;) {
        op(line);
        if (line == last) break;
        line += memory_map::cache_line_size;
    }
}
