/*
 * Finds the count a block belongs to, and sums the counts by range or by routine. slot() runs only
 * when add() misses its block cache, so its linear searches stay off the hot path. Entries are
 * appended to counts_ and never moved or removed, which keeps the indexes held in that cache
 * valid.
 */
#include "tools/bootsim/instruction_counter.hpp"

#include <algorithm>

#include "tools/bootsim/instruction_ranges.hpp"

namespace bootsim {

std::uint32_t InstructionCounter::slot(std::uint32_t pc, std::uint32_t size, const std::string& routine) {
    namespace range = instruction_range;
    std::string_view in = listed_range_of_routine(routine).value_or(range::other);
    // The subtraction is unsigned, so one comparison tests both ends: for pc 0x100 and size 0x10,
    // 0x10c gives 0xc and is inside, while 0xfc wraps to 0xfffffffc and is not.
    if (in != range::startup &&
        std::any_of(maintenance_pcs_.begin(), maintenance_pcs_.end(), [&](std::uint32_t c) { return c - pc < size; }))
        in = range::kernel_area_maintenance;
    for (std::uint32_t i = 0; i < counts_.size(); ++i)
        if (counts_[i].routine == routine && counts_[i].range == in) return i;
    counts_.push_back({routine, std::string(in), 0});
    return static_cast<std::uint32_t>(counts_.size() - 1);
}

std::map<std::string, std::uint64_t> InstructionCounter::by_range() const {
    std::map<std::string, std::uint64_t> out;
    for (const Count& c : counts_) out[c.range] += c.instructions;
    return out;
}

std::map<std::string, std::uint64_t> InstructionCounter::by_routine() const {
    std::map<std::string, std::uint64_t> out;
    for (const Count& c : counts_) out[c.routine] += c.instructions;
    return out;
}

}  // namespace bootsim
