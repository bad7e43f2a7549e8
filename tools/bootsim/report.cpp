// The Report's names for its enums, its one way of writing a word, and what
// can be worked out from it rather than kept twice.
#include <algorithm>
#include <cstdio>

#include "tools/bootsim/bootsim.hpp"

namespace bootsim {

const char* to_string(StopReason reason) {
    switch (reason) {
        case StopReason::none: return "none";
        case StopReason::kernel_entry: return "kernel_entry";
        case StopReason::halt: return "halt";
        case StopReason::stop_address: return "stop_address";
        case StopReason::cpu_fault: return "cpu_fault";
        case StopReason::uart_fault: return "uart_fault";
        case StopReason::budget: return "budget";
        case StopReason::timeout: return "timeout";
    }
    // Reached only by a value that is no enumerator. Without a default case in the switch, the
    // compiler can warn when a new enumerator has no name here.
    return "?";
}

const char* to_string(Cp0OpKind kind) {
    switch (kind) {
        case Cp0OpKind::mtc0: return "mtc0";
        case Cp0OpKind::ehb: return "ehb";
    }
    return "?";
}

// The text for other drops which operation it was; write_cache_runs uses the operation's number
// instead.
const char* to_string(CacheOpKind kind) {
    switch (kind) {
        case CacheOpKind::writeback_inv_d: return "Hit_Writeback_Inv_D";
        case CacheOpKind::invalidate_i: return "Hit_Invalidate_I";
        case CacheOpKind::other: return "other";
    }
    return "?";
}

// For example, size 4 with store set and address 0x80001000 gives "4-byte store to 0x80001000".
std::string access_text(unsigned size, bool store, std::uint32_t address) {
    return std::to_string(size) + "-byte " + (store ? "store to " : "load from ") + hex32(address);
}

// Padded to eight digits, so 0x1f gives 0x0000001f: ten characters and the terminator, which fit
// the buffer.
std::string hex32(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

// Counts operations, not distinct lines: a line maintained twice counts twice.
std::size_t cache_op_count(const Report& report, CacheOpKind kind) {
    return static_cast<std::size_t>(std::count_if(report.cache_ops.begin(), report.cache_ops.end(),
                                                  [&](const CacheOp& op) { return op.kind == kind; }));
}

}  // namespace bootsim
