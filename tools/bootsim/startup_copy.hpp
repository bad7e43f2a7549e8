// What the start-up's copy must leave in the link range: the upward word copy
// from the load address applied to RAM as it was at entry (its tail may read
// words the copy itself wrote). The board takes this snapshot before entry and
// compares RAM with it when a start-up cache operation reaches a line and at
// boot_main.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/bootsim/bootsim.hpp"

namespace bootsim {

// ram holds ram_size bytes from physical 0. Empty when the link range does not
// fit in RAM; the link range as it is when the copy's source does not.
std::vector<std::uint8_t> link_range_after_copy(const std::uint8_t* ram, std::uint64_t ram_size,
                                                std::uint32_t load_address, std::uint32_t link_length);

// The physical line holds its copy already. A line outside the link range does.
bool line_holds_its_copy(const std::uint8_t* ram, const std::vector<std::uint8_t>& expected,
                         std::uint32_t physical_line);

// The words of the link range in RAM that differ from expected.
void count_copy_mismatches(const std::uint8_t* ram, const std::vector<std::uint8_t>& expected, CopyCheck& copy);

}  // namespace bootsim
