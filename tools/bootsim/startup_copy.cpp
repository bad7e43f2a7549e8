#include "tools/bootsim/startup_copy.hpp"

#include <algorithm>
#include <cstring>

#include "image/memory_map.hpp"

namespace bootsim {

std::vector<std::uint8_t> link_range_after_copy(const std::uint8_t* ram, std::uint64_t ram_size,
                                                std::uint32_t load_address, std::uint32_t len) {
    const std::uint32_t dst = memory_map::physical(memory_map::link_address);
    const std::uint32_t src = memory_map::physical(load_address);
    if (std::uint64_t{dst} + len > ram_size) return {};
    if (load_address == memory_map::link_address || std::uint64_t{src} + len > ram_size)
        return {ram + dst, ram + dst + len};
    const std::uint32_t lo = std::min(src, dst), hi = std::max(src, dst) + len;
    std::vector<std::uint8_t> work(ram + lo, ram + hi);
    for (std::uint32_t i = 0; i < len; i += 4) std::memcpy(&work[dst - lo + i], &work[src - lo + i], 4);
    return {work.begin() + (dst - lo), work.begin() + (dst - lo) + len};
}

bool line_holds_its_copy(const std::uint8_t* ram, const std::vector<std::uint8_t>& expected,
                         std::uint32_t line) {
    const std::uint32_t first = memory_map::physical(memory_map::link_address);
    if (line < first || line - first >= expected.size()) return true;
    const std::uint32_t off = line - first;
    const std::size_t n = std::min<std::size_t>(memory_map::cache_line_size, expected.size() - off);
    return std::memcmp(ram + line, &expected[off], n) == 0;
}

void count_copy_mismatches(const std::uint8_t* ram, const std::vector<std::uint8_t>& expected, CopyCheck& copy) {
    const std::uint8_t* now = ram + memory_map::physical(memory_map::link_address);
    for (std::uint32_t i = 0; i < expected.size(); i += 4)
        if (std::memcmp(now + i, &expected[i], 4) != 0 && copy.mismatched_words++ == 0)
            copy.first_mismatch = memory_map::link_address + i;
}

}  // namespace bootsim
