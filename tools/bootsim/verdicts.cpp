#include "tools/bootsim/verdicts.hpp"

#include "boot/cp0.h"
#include "image/memory_map.hpp"

namespace bootsim {

namespace {

using Failures = std::vector<std::string>;

void expect_pairs(const Report& r, std::size_t from, std::size_t to, CacheLines lines, const char* what,
                  Failures& out) {
    if (auto why = line_pairs_failure(r, from, to, lines)) out.push_back(std::string(what) + ": " + *why);
}

void check_cache_ops(const Report& r, Failures& out) {
    const std::size_t split = r.boot_main.cache_ops_before;
    if (r.copy.moved) {
        expect_pairs(r, 0, split,
                     {memory_map::link_address,
                      (r.link.relocation_end - memory_map::link_address) / memory_map::cache_line_size},
                     "start-up cache maintenance", out);
        if (r.boot_main.syncs_before != 1)
            out.push_back("start-up: " + std::to_string(r.boot_main.syncs_before) + " syncs, expected 1");
        else if (r.syncs[0].cache_ops_before != split)
            out.push_back("start-up: the sync does not follow the last cache operation");
    } else if (split != 0 || r.boot_main.syncs_before != 0) {
        out.push_back("start-up entered at its link address did cache operations or a sync");
    }
    if (r.kernel.entered && r.kernel.known && r.kernel.size > 0) {
        expect_pairs(r, split, r.cache_ops.size(), kernel_area_lines(memory_map::kernel_load_address, r.kernel.size),
                     "kernel area cache maintenance", out);
        if (r.syncs.size() != r.boot_main.syncs_before) out.push_back("a sync after the start-up");
    }
}

// a0-a3 as entered and Status as the start-up sets it, at boot_main and again
// at the kernel entry.
void check_args_and_status(const Options& o, const Report& r, const char* where,
                           const std::array<std::uint32_t, 4>& args, std::uint32_t status, Failures& out) {
    for (unsigned i = 0; i < 4; ++i)
        if (args[i] != o.args[i])
            out.push_back("a" + std::to_string(i) + " at " + where + " is " + hex32(args[i]) + ", entered with " +
                          hex32(o.args[i]));
    if (status != r.status_expected)
        out.push_back(std::string("Status at ") + where + " is " + hex32(status) + ", expected " +
                      hex32(r.status_expected));
}

void check_boot_main_state(const Options& o, const Report& r, Failures& out) {
    const BootMainState& s = r.boot_main;
    const std::uint32_t sp = r.link.stack_top - memory_map::arg_save_area_size;
    if (s.sp != sp) out.push_back("sp at boot_main is " + hex32(s.sp) + ", expected " + hex32(sp));
    if (!s.bss_zero) out.push_back("BSS not zero at boot_main");
    check_args_and_status(o, r, "boot_main", s.args, s.status, out);
    if (r.copy.checked && r.copy.mismatched_words != 0)
        out.push_back("link range at boot_main: " + std::to_string(r.copy.mismatched_words) +
                      " words differ from the copy of the load area, first at " + hex32(r.copy.first_mismatch));
}

// What the board saw at the moment, in the order it can happen.
void check_sightings(const Report& r, Failures& out) {
    if (const auto& s = r.startup_maintained_before_copy)
        out.push_back("start-up: line " + hex32(s->address) + " maintained before it was copied (pc " + hex32(s->pc) +
                      ")");
    if (const auto& s = r.startup_stored_after_sync)
        out.push_back("start-up: store into the link range at " + hex32(s->address) + " after its sync (pc " +
                      hex32(s->pc) + ")");
    if (r.sending_at_kernel_entry) out.push_back("the transmitter is still sending at the kernel entry");
    if (r.kernel_area_beyond_ram)
        out.push_back("the kernel area of " + std::to_string(r.kernel.size) + " bytes runs past the end of RAM");
    if (r.sending_at_halt) out.push_back("the transmitter is still sending at the halt");
}

std::string stopped(const Report& r) { return to_string(r.stop); }

}  // namespace

std::optional<std::string> line_pairs_failure(const Report& r, std::size_t from, std::size_t to, CacheLines lines) {
    if (to < from || to > r.cache_ops.size()) return "no cache operations " + std::to_string(from) + " to " + std::to_string(to);
    if (to - from != 2 * std::uint64_t{lines.count})
        return std::to_string(to - from) + " cache operations, expected " + std::to_string(2 * std::uint64_t{lines.count});
    for (std::uint32_t i = 0; i < lines.count; ++i) {
        const CacheOp& d = r.cache_ops[from + 2 * i];
        const CacheOp& in = r.cache_ops[from + 2 * i + 1];
        const std::uint32_t line = lines.first + i * memory_map::cache_line_size;
        if (d.kind != CacheOpKind::writeback_inv_d || in.kind != CacheOpKind::invalidate_i || d.address != line ||
            in.address != line)
            return "line " + hex32(line) + " not maintained as Hit_Writeback_Inv_D then Hit_Invalidate_I";
    }
    return std::nullopt;
}

std::uint32_t expected_status(std::uint32_t s) {
    return (s | STATUS_CU0) & ~std::uint32_t{STATUS_KSU_ERL_EXL_IE};
}

std::vector<std::string> link_map_failures(const Report& r) {
    const memory_map::link_map d = memory_map::derive_link_map(r.raw_size);
    const std::pair<const char*, std::pair<std::uint32_t, std::uint32_t>> fields[] = {
        {"relocation_end", {r.link.relocation_end, d.relocation_end}},
        {"bss_start", {r.link.bss_start, d.bss_start}},
        {"bss_end", {r.link.bss_end, d.bss_end}},
        {"stack_top", {r.link.stack_top, d.stack_top}},
        {"decoder_workspace", {r.decoder_workspace, d.decoder_workspace()}},
    };
    Failures out;
    for (const auto& [name, v] : fields)
        if (v.first != v.second)
            out.push_back(std::string("link map: ") + name + " is " + hex32(v.first) + ", the image's size gives " +
                          hex32(v.second));
    return out;
}

std::vector<std::string> checks_needing_symbols() {
    return {"the link map", "the state at boot_main (sp, a0-a3, Status, BSS)", "the copy into the link range",
            "the start-up's and the kernel area's cache maintenance", "the halt loop lying in halt"};
}

std::vector<std::string> failures_at_stop(const Options& o, const Report& r) {
    Failures out;
    check_sightings(r, out);
    switch (o.expect) {
        case Expect::kernel:
            if (!r.kernel.entered)
                out.push_back("expected the kernel entry, stopped: " + stopped(r) +
                              (r.stop_detail.empty() ? "" : " (" + r.stop_detail + ")"));
            else if (o.run_kernel && r.stop != StopReason::halt && r.stop != StopReason::stop_address)
                out.push_back("the kernel run ended in " + stopped(r) + " (" + r.stop_detail + ")");
            break;
        case Expect::halt:
            if (r.stop != StopReason::halt)
                out.push_back("expected a halt, stopped: " + stopped(r) + " (" + r.stop_detail + ")");
            else if (r.symbols && !r.halt_in_halt_routine)
                out.push_back("expected a halt in halt, stopped in another loop (" + r.stop_detail + ")");
            break;
        case Expect::address:
            if (r.stop != StopReason::stop_address || r.stop_pc != o.expect_address)
                out.push_back("expected to reach " + hex32(o.expect_address) + ", stopped: " + stopped(r) + " (" +
                              r.stop_detail + ")");
            break;
    }
    for (const std::string& u : r.uart_faults) out.push_back("UART: " + u);
    if (r.write_faults_total)
        out.push_back(std::to_string(r.write_faults_total) + " stores outside the boot stage's areas, first at " +
                      hex32(r.write_faults[0].address) + " (pc " + hex32(r.write_faults[0].pc) + ")");
    if (r.symbols && r.boot_main.reached) {
        check_boot_main_state(o, r, out);
        check_cache_ops(r, out);
    } else if (r.symbols && o.expect == Expect::kernel) {
        out.push_back("boot_main was never reached");
    }
    if (r.kernel.entered) check_args_and_status(o, r, "the kernel entry", r.kernel.args, r.kernel.status, out);
    if (r.kernel.matches_expected == false) out.push_back("the kernel area differs from the expected kernel");
    return out;
}

}  // namespace bootsim
