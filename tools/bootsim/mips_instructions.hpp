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

constexpr std::uint32_t funct(std::uint32_t w) { return w & 0x3F; }

// Where j or jal at `pc` goes: the 256 MiB region of its delay slot.
constexpr bool is_j_or_jal(std::uint32_t w) { return opcode(w) == 0x02 || opcode(w) == 0x03; }
constexpr std::uint32_t j_target(std::uint32_t w, std::uint32_t pc) {
    return ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
}
// jr and jalr: the target is in register rs.
constexpr bool is_jr_or_jalr(std::uint32_t w) { return opcode(w) == 0x00 && (funct(w) == 0x08 || funct(w) == 0x09); }
// bal: bgezal $0, always taken, the return address in ra.
constexpr bool is_bal(std::uint32_t w) { return (w & 0xFFFF0000u) == 0x04110000u; }
// Every instruction with a delay slot: the branches (REGIMM, beq/bne/blez/bgtz
// and their likely forms) and the jumps.
constexpr bool is_branch_or_jump(std::uint32_t w) {
    const std::uint32_t op = opcode(w);
    return (op >= 0x01 && op <= 0x07) || (op >= 0x14 && op <= 0x17) || is_jr_or_jalr(w);
}

// Bytes a load or store moves, or 0 for any other instruction.
constexpr unsigned load_size(std::uint32_t w) {
    switch (opcode(w)) {
        case 0x20: case 0x24: return 1;                         // lb, lbu
        case 0x21: case 0x25: return 2;                         // lh, lhu
        case 0x22: case 0x23: case 0x26: case 0x30: case 0x31: case 0x32: return 4;  // lwl, lw, lwr, ll, lwc1, lwc2
        case 0x35: case 0x36: return 8;                         // ldc1, ldc2
        default: return 0;
    }
}
constexpr unsigned store_size(std::uint32_t w) {
    switch (opcode(w)) {
        case 0x28: return 1;                                    // sb
        case 0x29: return 2;                                    // sh
        case 0x2A: case 0x2B: case 0x2E: case 0x38: case 0x39: case 0x3A: return 4;  // swl, sw, swr, sc, swc1, swc2
        case 0x3D: case 0x3E: return 8;                         // sdc1, sdc2
        default: return 0;
    }
}
// A load's or store's address from its base register's value.
constexpr std::uint32_t effective_address(std::uint32_t w, std::uint32_t base_value) {
    return base_value + static_cast<std::uint32_t>(immediate(w));
}

// A branch or jump to itself that is always taken: `beq r,r,.` (`b .`),
// `bgez $0,.` and `j .`.
constexpr bool is_self_loop(std::uint32_t w, std::uint32_t pc) {
    const bool back_to_itself = (w & 0xFFFF) == 0xFFFF;
    if (opcode(w) == 0x04 && rs(w) == rt(w) && back_to_itself) return true;
    if (opcode(w) == 0x01 && rs(w) == 0 && rt(w) == 0x01 && back_to_itself) return true;
    if (opcode(w) == 0x02 && j_target(w, pc) == pc) return true;
    return false;
}

}  // namespace bootsim::mips
