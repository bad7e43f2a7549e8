// The few MIPS32 encodings bootsim looks for in the boot stage's code: the
// instructions it watches (CACHE, SYNC, MTC0, EHB) and the endless loops that
// end a run. The board scans for them at load and decodes them again when one
// runs; the tests read images with the same predicates.
#pragma once

#include <cstdint>

namespace bootsim::mips {

constexpr std::uint32_t opcode(std::uint32_t w) { return w >> 26; }
constexpr std::uint32_t rs(std::uint32_t w) { return (w >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t w) { return (w >> 16) & 31; }
constexpr std::uint32_t rd(std::uint32_t w) { return (w >> 11) & 31; }
constexpr std::int32_t immediate(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }

// cache op, offset(base)
constexpr bool is_cache(std::uint32_t w) { return opcode(w) == 0x2F; }
constexpr std::uint32_t cache_base(std::uint32_t w) { return rs(w); }
constexpr std::uint32_t cache_operation(std::uint32_t w) { return rt(w); }

constexpr bool is_sync(std::uint32_t w) { return (w & 0xFFFFF83Fu) == 0x0000000Fu; }

// mtc0 rt, rd, sel
constexpr bool is_mtc0(std::uint32_t w) { return (w & 0xFFE007F8u) == 0x40800000u; }
constexpr std::uint32_t mtc0_select(std::uint32_t w) { return w & 7; }

constexpr bool is_ehb(std::uint32_t w) { return w == 0x000000C0u; }  // sll $0, $0, 3

// A branch or jump to itself that is always taken: `beq r,r,.` (`b .`),
// `bgez $0,.` and `j .`.
constexpr bool is_self_loop(std::uint32_t w, std::uint32_t pc) {
    const bool back_to_itself = (w & 0xFFFF) == 0xFFFF;
    if (opcode(w) == 0x04 && rs(w) == rt(w) && back_to_itself) return true;
    if (opcode(w) == 0x01 && rs(w) == 0 && rt(w) == 0x01 && back_to_itself) return true;
    if (opcode(w) == 0x02 && (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc) return true;
    return false;
}

}  // namespace bootsim::mips
