// --count-instructions: instructions per (routine, range), fed by the board's
// block hook. The decoder's loops run hundreds of millions of blocks, so each
// block is named once and then found again through a small direct-mapped cache.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bootsim {

class InstructionCounter {
public:
    // maintenance_pcs: the boot stage's CACHE instructions outside the start-up;
    // a block holding one counts as kernel-area maintenance.
    explicit InstructionCounter(std::vector<std::uint32_t> maintenance_pcs)
        : maintenance_pcs_(std::move(maintenance_pcs)) {}

    // A block of size bytes at pc ran. routine_at(pc) names its routine the
    // first time the block is seen (and again after the cache dropped it).
    template <typename RoutineAt>
    void add(std::uint32_t pc, std::uint32_t size, const RoutineAt& routine_at) {
        BlockSlot& c = block_cache_[(pc >> 2) % block_cache_size];
        if (c.pc != pc || c.size != size) c = {pc, size, slot(pc, size, routine_at(pc))};
        counts_[c.slot].instructions += size / 4;
    }

    std::map<std::string, std::uint64_t> by_range() const;
    std::map<std::string, std::uint64_t> by_routine() const;

private:
    std::uint32_t slot(std::uint32_t pc, std::uint32_t size, const std::string& routine);

    struct Count {
        std::string routine;
        std::string range;
        std::uint64_t instructions;
    };
    struct BlockSlot {
        std::uint32_t pc = 1;  // no block starts at an odd address
        std::uint32_t size = 0;
        std::uint32_t slot = 0;
    };
    static constexpr std::size_t block_cache_size = 4096;

    std::vector<std::uint32_t> maintenance_pcs_;
    std::vector<Count> counts_;
    std::vector<BlockSlot> block_cache_ = std::vector<BlockSlot>(block_cache_size);
};

}  // namespace bootsim
