// Where the boot stage may store, as --check-writes holds it to: the link
// range (when the start-up copies into it), BSS through the decoder's
// workspace for the stream's lc + lp, the kernel area, and the UART's
// registers, which the UART model checks itself. Both KSEG0 and KSEG1 reach
// each area. A pure function of the link map and what the image says, so the
// board only hooks the complement.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "image/memory_map.hpp"

namespace bootsim {

struct VirtualSpan {
    std::uint64_t begin;
    std::uint64_t end;  // exclusive
};

struct StoreAreaInputs {
    memory_map::link_map link;
    std::uint32_t load_address = 0;
    std::optional<std::uint8_t> properties;   // the stream header's, when known
    std::optional<std::uint32_t> kernel_size;  // the stream header's, when known
};

// Sorted by begin; spans may overlap.
std::vector<VirtualSpan> allowed_store_areas(const StoreAreaInputs& in);

// What the allowed spans leave of the 32-bit address space, in order.
std::vector<VirtualSpan> forbidden_store_areas(const std::vector<VirtualSpan>& allowed);

}  // namespace bootsim
