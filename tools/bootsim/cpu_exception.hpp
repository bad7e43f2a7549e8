// Naming a CPU fault as the MIPS32 architecture does: the exception's name,
// its Cause.ExcCode and the pc of the instruction that raised it.
//
// Unicorn 2.0.1 hands its interrupt hook its own exception number (QEMU's
// EXCP_* order) and leaves the pc unreadable there, so the board finds the
// faulting instruction by replaying the run (board.cpp) and this file turns
// what the replay saw into the exception a MIPS CPU would have taken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace bootsim {

struct CpuFault {
    std::string exception;            // "reserved instruction", "address error on load", ...
    unsigned code = 0;                // Cause.ExcCode
    std::optional<std::uint32_t> pc;  // of the faulting instruction (or fetch), when known
    std::string detail;               // what the instruction tried, when known
};

// "reserved instruction (exception 10) at pc 0x80001004: ..." or "... at an unknown pc".
std::string to_text(const CpuFault& fault);

// The last instruction that began before the exception, as a replay saw it.
struct FaultSite {
    std::uint32_t pc = 0;
    std::uint32_t word = 0;
    std::optional<std::uint32_t> previous_word;  // the word before pc, when it lies in RAM
    std::array<std::uint32_t, 32> gpr{};        // at the exception
};

// An exception Unicorn reported through its interrupt hook. Without a site
// the pc stays unknown.
CpuFault describe_exception(std::uint32_t unicorn_number, const std::optional<FaultSite>& site);

// An access Unicorn found nothing mapped for. KSEG0 and KSEG1 reach physical
// memory directly, so nothing there is a bus error; any other address would
// need a TLB entry the boot never makes: a TLB miss.
enum class Access { fetch, load, store };
// A fetch's pc is the address itself; a load's or store's comes from a replay.
CpuFault describe_unmapped_access(Access access, std::uint32_t address, unsigned size,
                                  std::optional<std::uint32_t> pc);

}  // namespace bootsim
