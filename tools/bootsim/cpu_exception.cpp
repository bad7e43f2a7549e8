/*
 * Turns a fault as Unicorn reports it into a CpuFault with the architecture's name and code and,
 * where it can be worked out, the pc. For a numbered exception the number gives a general name,
 * which is then narrowed by decoding the last instruction seen and its registers: a load, a store
 * or a failed fetch. For an unmapped access no number is needed, as the kind of access and the
 * address segment decide. Nothing here keeps state between calls.
 */
#include "tools/bootsim/cpu_exception.hpp"

#include "image/memory_map.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/mips_instructions.hpp"

namespace bootsim {

namespace {

// Cause.ExcCode values of the MIPS32 architecture.
enum exc_code : unsigned {
    exc_int = 0, exc_mod = 1, exc_tlbl = 2, exc_tlbs = 3, exc_adel = 4, exc_ades = 5, exc_ibe = 6, exc_dbe = 7,
    exc_sys = 8, exc_bp = 9, exc_ri = 10, exc_cpu = 11, exc_ov = 12, exc_tr = 13, exc_msafpe = 14, exc_fpe = 15,
    exc_c2e = 18, exc_tlbri = 19, exc_tlbxi = 20, exc_msadis = 21, exc_mdmx = 22, exc_watch = 23, exc_mcheck = 24,
    exc_thread = 25, exc_dspdis = 26, exc_cacheerr = 30,
};

// The name points at a string literal, so copies of this struct stay valid after the lookup
// returns.
struct known_exception {
    const char* name;
    unsigned code;
};

// Unicorn 2.0.1's numbers, QEMU's EXCP_* enumeration from EXCP_RESET = 0.
// Those before 8 (resets, debug and NMI) have no ExcCode and never come from
// the instructions a boot stage runs.
std::optional<known_exception> from_unicorn(std::uint32_t n) {
    // Several numbers may share one ExcCode, as 25 and 26 do, so the mapping cannot be reversed. A
    // number without a case, such as 10 or 16, gives nullopt.
    switch (n) {
        case 8: return known_exception{"interrupt", exc_int};
        case 9: case 11: case 24: return known_exception{"watch", exc_watch};
        // This name covers two cases, as do those for TLB misses and data bus errors;
        // describe_exception replaces it with the exact one when it has a site to decode.
        case 12: return known_exception{"address error on load or fetch", exc_adel};
        case 13: return known_exception{"address error on store", exc_ades};
        case 14: return known_exception{"TLB modified", exc_mod};
        case 15: return known_exception{"bus error on instruction fetch", exc_ibe};
        case 17: return known_exception{"syscall", exc_sys};
        case 18: return known_exception{"breakpoint", exc_bp};
        case 19: return known_exception{"coprocessor unusable", exc_cpu};
        case 20: return known_exception{"reserved instruction", exc_ri};
        case 21: return known_exception{"arithmetic overflow", exc_ov};
        case 22: return known_exception{"trap", exc_tr};
        case 23: return known_exception{"floating-point exception", exc_fpe};
        case 25: case 26: return known_exception{"TLB miss on load or fetch", exc_tlbl};
        case 27: return known_exception{"TLB miss on store", exc_tlbs};
        case 28: return known_exception{"bus error on load or store", exc_dbe};
        case 29: return known_exception{"thread", exc_thread};
        case 30: return known_exception{"MDMX unusable", exc_mdmx};
        case 31: return known_exception{"coprocessor 2", exc_c2e};
        case 32: return known_exception{"cache error", exc_cacheerr};
        case 33: return known_exception{"DSP unusable", exc_dspdis};
        case 34: return known_exception{"MSA unusable", exc_msadis};
        case 35: return known_exception{"MSA floating-point", exc_msafpe};
        case 36: return known_exception{"TLB execute-inhibit", exc_tlbxi};
        case 37: return known_exception{"TLB read-inhibit", exc_tlbri};
        default: return std::nullopt;
    }
}

// The base register can be read from the registers at the exception because a load that faults
// does not write its destination, even when that is the base register itself.
std::uint32_t effective_address(const FaultSite& s) { return mips::effective_address(s.word, s.gpr[mips::rs(s.word)]); }

// Where a jump sends execution, for the jumps whose delay slot can be the
// last instruction before a failed fetch: j, jal, jr, jalr.
std::optional<std::uint32_t> jump_target(std::uint32_t w, std::uint32_t jump_pc, const FaultSite& s) {
    // The instruction holds only 26 bits of the target; the upper four come from the address of
    // its delay slot, hence the need for the jump's own pc.
    if (mips::is_j_or_jal(w)) return mips::j_target(w, jump_pc);
    if (mips::is_jr_or_jalr(w)) return s.gpr[mips::rs(w)];
    // A conditional branch ends here: whether it was taken is not worked out, so the address stays
    // unknown.
    return std::nullopt;
}

// The fetch that failed after the site ran: the target of the jump whose delay
// slot it is, or the next word when it was no branch at all.
std::optional<std::uint32_t> failed_fetch(const FaultSite& s) {
    // Tested first, because a site in a delay slot is not followed by the next word. With a jump
    // at 0x80001000 and the site at 0x80001004, the failed fetch is the jump's target, not
    // 0x80001008.
    if (s.previous_word && mips::is_branch_or_jump(*s.previous_word)) return jump_target(*s.previous_word, s.pc - 4, s);
    // Plain straight-line execution: a site at 0x80001ffc gives 0x80002000. A missing
    // previous_word is treated like one that is no branch.
    if (!mips::is_branch_or_jump(s.word)) return s.pc + 4;
    return std::nullopt;
}


}  // namespace

std::string to_text(const CpuFault& f) {
    std::string s = f.exception + " (exception " + std::to_string(f.code) + ") at " +
                    (f.pc ? "pc " + hex32(*f.pc) : std::string("an unknown pc"));
    if (!f.detail.empty()) s += ": " + f.detail;
    return s;
}

CpuFault describe_exception(std::uint32_t unicorn_number, const std::optional<FaultSite>& site) {
    const auto known = from_unicorn(unicorn_number);
    // Code 0 is also the value of exc_int, so the text with Unicorn's number is what tells an
    // unknown exception from an interrupt.
    if (!known)
        return {"CPU exception with no MIPS code known (Unicorn's number " + std::to_string(unicorn_number) + ")", 0,
                std::nullopt, {}};
    CpuFault f{known->name, known->code, std::nullopt, {}};
    // Without a site the general name and the code still stand; pc and detail stay empty.
    if (!site) return f;
    const unsigned loads = mips::load_size(site->word), stores = mips::store_size(site->word);
    switch (known->code) {
        case exc_adel: case exc_tlbl: case exc_ades: case exc_tlbs: case exc_mod: case exc_dbe:
            // These codes concern memory, so when the last instruction was a load or store it is
            // taken as the one that faulted, and its address is computed from its word and base
            // register.
            if (loads || stores) {
                f.pc = site->pc;
                f.detail = access_text(loads ? loads : stores, stores != 0, effective_address(*site));
                // These three codes have names that leave the kind of access open. The store codes
                // and "TLB modified" are already exact and keep theirs.
                if (known->code == exc_adel) f.exception = "address error on load";
                if (known->code == exc_tlbl) f.exception = "TLB miss on load";
                if (known->code == exc_dbe) f.exception = loads ? "bus error on load" : "bus error on store";
                return f;
            }
            // The load codes also cover fetches. If the last instruction touched no data, the
            // fetch after it failed, so pc becomes the address fetched and the site goes into the
            // detail.
            if (known->code == exc_adel || known->code == exc_tlbl) {
                f.exception = known->code == exc_adel ? "address error on instruction fetch" : "TLB miss on instruction fetch";
                f.pc = failed_fetch(*site);
                f.detail = "after the instruction at " + hex32(site->pc);
                return f;
            }
            // A store, modified or data bus code cannot come from a fetch, so no pc is given and
            // the detail says what did not fit.
            f.detail = "the last instruction to run, at " + hex32(site->pc) + ", is no load or store";
            return f;
        case exc_ibe:
            f.pc = failed_fetch(*site);
            f.detail = "after the instruction at " + hex32(site->pc);
            return f;
        // The other exceptions are put down to the instruction itself, so its own pc and word
        // describe them.
        default:
            f.pc = site->pc;
            f.detail = "instruction word " + hex32(site->word);
            return f;
    }
}

CpuFault describe_unmapped_access(Access access, std::uint32_t address, unsigned size,
                                  std::optional<std::uint32_t> pc) {
    // The segment decides the exception: a load from 0xb0000000 lies in KSEG1 and gives exc_dbe,
    // naming physical 0x10000000, while a load from 0x00001000 needs the TLB and gives exc_tlbl.
    const bool direct = memory_map::in_kseg0_or_kseg1(address);
    const std::string nothing = direct ? ": no memory at physical " + hex32(memory_map::physical(address))
                                       : ": no TLB entry maps it";
    switch (access) {
        case Access::fetch:
            return {direct ? "bus error on instruction fetch" : "TLB miss on instruction fetch", direct ? exc_ibe : exc_tlbl,
                    address, "fetch from " + hex32(address) + nothing};
        case Access::load:
            return {direct ? "bus error on load" : "TLB miss on load", direct ? exc_dbe : exc_tlbl, pc,
                    access_text(size, false, address) + nothing};
        case Access::store:
            return {direct ? "bus error on store" : "TLB miss on store", direct ? exc_dbe : exc_tlbs, pc,
                    access_text(size, true, address) + nothing};
    }
    // Each enumerator returns above, so this is reached only with a value outside Access.
    return {};
}

}  // namespace bootsim
