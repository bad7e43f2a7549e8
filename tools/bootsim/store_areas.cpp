#include "tools/bootsim/store_areas.hpp"

#include <algorithm>

#include "tools/bootsim/uart_model.hpp"

namespace bootsim {

std::vector<VirtualSpan> allowed_store_areas(const StoreAreaInputs& in) {
    struct Physical {
        std::uint32_t begin, end;
    };
    std::vector<Physical> areas;
    const auto phys = memory_map::physical;
    const memory_map::link_map& m = in.link;
    // Entered at the link address the start-up copies nothing (0xA2000000 copies onto itself).
    if (in.load_address != memory_map::link_address)
        areas.push_back({phys(memory_map::link_address), phys(m.relocation_end)});
    std::uint32_t lc_lp = LZMA_LC_MAX + LZMA_LP_MAX;  // without a header: the largest workspace
    if (in.properties)
        lc_lp = *in.properties < LZMA_PROPERTIES_LIMIT ? memory_map::lc_plus_lp(*in.properties) : 0;
    areas.push_back({phys(m.bss_start), phys(m.workspace_end(lc_lp))});
    // Never beyond the kernel area's limit: a larger header size must not make
    // stores into the link range look allowed.
    const std::uint32_t k = std::min(in.kernel_size.value_or(memory_map::kernel_area_limit),
                                     memory_map::kernel_area_limit);
    const std::uint32_t kernel = phys(memory_map::kernel_load_address);
    areas.push_back({kernel, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{kernel} + k,
                                                                                 KSEG_PHYS_MASK))});

    std::vector<VirtualSpan> allowed;
    for (std::uint32_t window : {memory_map::kseg0_base, memory_map::kseg1_base})
        for (const Physical& r : areas)
            if (r.end > r.begin) allowed.push_back({std::uint64_t{window} + r.begin, std::uint64_t{window} + r.end});
    allowed.push_back({memory_map::uart_base, memory_map::uart_base + uart_register_span});
    std::sort(allowed.begin(), allowed.end(), [](const VirtualSpan& a, const VirtualSpan& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    return allowed;
}

std::vector<VirtualSpan> forbidden_store_areas(const std::vector<VirtualSpan>& allowed) {
    std::vector<VirtualSpan> gaps;
    std::uint64_t cursor = 0;
    for (const VirtualSpan& a : allowed) {
        if (a.begin > cursor) gaps.push_back({cursor, a.begin});
        cursor = std::max(cursor, a.end);
    }
    if (cursor < 0x100000000ull) gaps.push_back({cursor, 0x100000000ull});
    return gaps;
}

}  // namespace bootsim
