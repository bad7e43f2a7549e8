// The CLI's --json report. Runs of cache operations over consecutive lines are
// run-length encoded; the Report itself keeps every operation.
#include <cstdio>
#include <string>

#include "tools/bootsim/bootsim.hpp"

namespace bootsim {
namespace {

// JSON has no hexadecimal numbers, so addresses and register values go out as strings; sizes and
// counts stay plain decimal numbers.
std::string hex(std::uint32_t v) { return "\"" + hex32(v) + "\""; }

// Makes a JSON string that is pure ASCII whatever bytes come in, so console output that is not
// valid UTF-8 cannot break the report. A reader gets the bytes back by taking each character's
// code as one byte.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: a signed char holding 0xE9 would be widened to a negative number,
    // miss the c >= 0x7F test and be formatted with too many digits.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Bytes, not UTF-8: each byte its own \u00XX escape.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string words(const std::array<std::uint32_t, 4>& a) {
    return "[" + hex(a[0]) + ", " + hex(a[1]) + ", " + hex(a[2]) + ", " + hex(a[3]) + "]";
}

// One unit: a line's Hit_Writeback_Inv_D then Hit_Invalidate_I, or a lone operation.
struct Unit {
    // kinds and pcs are finished JSON text, so comparing two units is a plain string comparison
    // and a run can print them as they are.
    std::string kinds;
    std::uint32_t address;
    std::string pcs;
    std::size_t console_bytes;
};

// Works in two passes: operations are first joined into units, then neighbouring units into runs.
// Joining pairs first is needed because a loop that does both operations on each line alternates
// between kinds, and no two neighbouring operations would match.
void write_cache_runs(const std::vector<CacheOp>& ops, std::ostream& out) {
    std::vector<Unit> units;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const CacheOp& a = ops[i];
        // The order counts: an invalidate that comes before the write-back of the same line leaves
        // two lone units. The bounds test stands before the reads of ops[i + 1], so a write-back
        // at the very end is also a lone unit.
        if (a.kind == CacheOpKind::writeback_inv_d && i + 1 < ops.size() &&
            ops[i + 1].kind == CacheOpKind::invalidate_i && ops[i + 1].address == a.address) {
            // The pair keeps both pcs but takes its console_bytes from the write-back alone.
            units.push_back({"[\"Hit_Writeback_Inv_D\", \"Hit_Invalidate_I\"]", a.address,
                             "[" + hex(a.pc) + ", " + hex(ops[i + 1].pc) + "]", a.console_bytes});
            // Steps over the invalidate just consumed, which would otherwise appear a second time
            // as a lone unit.
            ++i;
        } else {
            // An operation of kind other is written with its number, such as "op 1", so that
            // different ones do not merge into one run.
            std::string kind = a.kind == CacheOpKind::other ? "op " + std::to_string(a.op) : to_string(a.kind);
            units.push_back({"[" + quoted(kind) + "]", a.address, "[" + hex(a.pc) + "]", a.console_bytes});
        }
    }
    out << "[";
    for (std::size_t i = 0; i < units.size();) {
        std::size_t j = i + 1;
        // A unit joins only if it lies exactly one line above the one before it, with the same
        // operations, pcs and console_bytes. With 32-byte lines, units at 0x1000, 0x1020, 0x1040
        // and 0x1080 give a run of 3 lines ending at 0x1040 and then a run of 1. A repeated or
        // descending address also starts a new run.
        while (j < units.size() && units[j].kinds == units[i].kinds && units[j].pcs == units[i].pcs &&
               units[j].console_bytes == units[i].console_bytes &&
               units[j].address == units[j - 1].address + memory_map::cache_line_size)
            ++j;
        out << (i ? ",\n      " : "\n      ") << "{\"ops\": " << units[i].kinds << ", \"first\": " << hex(units[i].address)
            << ", \"last\": " << hex(units[j - 1].address) << ", \"lines\": " << (j - i) << ", \"pcs\": " << units[i].pcs
            << ", \"console_bytes\": " << units[i].console_bytes << "}";
        // j is at least i + 1, so each round takes at least one unit and the loop ends.
        i = j;
    }
    out << (units.empty() ? "]" : "\n    ]");
}

}  // namespace

// Writes the report as one JSON object, by hand, so each piece must bring its own commas. Every
// top-level key is written for every run, also after a load error, except instructions. The state
// of out is not looked at here; that is left to the caller.
void write_json(const Report& r, std::ostream& out) {
    out << "{\n";
    out << "  \"ok\": " << (r.ok ? "true" : "false") << ",\n";
    out << "  \"failures\": [";
    for (std::size_t i = 0; i < r.failures.size(); ++i) out << (i ? ", " : "") << quoted(r.failures[i]);
    out << "],\n";
    // An empty load_error becomes a bare null, so a reader can test the key without comparing
    // text.
    out << "  \"load_error\": " << (r.load_error.empty() ? "null" : quoted(r.load_error)) << ",\n";
    // An unknown stop pc is written as null, so it cannot be taken for a stop at address 0.
    out << "  \"stop\": {\"reason\": " << quoted(to_string(r.stop)) << ", \"pc\": "
        << (r.stop_pc_known ? hex(r.stop_pc) : "null") << ", \"detail\": " << quoted(r.stop_detail)
        << ", \"in_halt_routine\": " << (r.halt_in_halt_routine ? "true" : "false") << ", \"fault\": ";
    if (r.fault)
        out << "{\"exception\": " << quoted(r.fault->exception) << ", \"code\": " << r.fault->code
            << ", \"pc\": " << (r.fault->pc ? hex(*r.fault->pc) : "null") << "}";
    else
        out << "null";
    out << "},\n";
    out << "  \"console\": " << quoted(r.console) << ",\n";
    out << "  \"image\": {\"load_address\": " << hex(r.load_address) << ", \"entry\": " << hex(r.entry_address)
        << ", \"raw_size\": " << r.raw_size << ", \"symbols\": " << (r.symbols ? "true" : "false")
        << ", \"payload_start\": " << hex(r.payload_start) << ", \"payload_end\": " << hex(r.link.payload_end)
        << ", \"relocation_end\": " << hex(r.link.relocation_end) << ", \"bss_start\": " << hex(r.link.bss_start)
        << ", \"bss_end\": " << hex(r.link.bss_end) << ", \"stack_top\": " << hex(r.link.stack_top)
        << ", \"boot_main\": " << hex(r.boot_main_address) << "},\n";
    out << "  \"at_stop\": {\"a0_a3\": " << words(r.args_at_stop) << ", \"sp\": " << hex(r.sp_at_stop)
        << ", \"status\": " << hex(r.status_at_stop) << "},\n";
    out << "  \"status\": {\"entry\": " << hex(r.status_entry) << ", \"expected\": " << hex(r.status_expected) << "},\n";
    const BootMainState& b = r.boot_main;
    out << "  \"boot_main\": {\"reached\": " << (b.reached ? "true" : "false") << ", \"pc\": " << hex(b.pc)
        << ", \"sp\": " << hex(b.sp) << ", \"a0_a3\": " << words(b.args) << ", \"status\": " << hex(b.status)
        << ", \"bss_zero\": " << (b.bss_zero ? "true" : "false") << ", \"cp0_ops_before\": " << b.cp0_ops_before
        << "},\n";
    out << "  \"copy\": {\"checked\": " << (r.copy.checked ? "true" : "false") << ", \"moved\": "
        << (r.copy.moved ? "true" : "false") << ", \"words\": " << r.copy.words
        << ", \"mismatched_words\": " << r.copy.mismatched_words << "},\n";
    // These totals come from the full list of operations, not from the runs below. Operations of
    // kind other have no total and show only in the runs.
    out << "  \"cache\": {\"hit_writeback_inv_d\": " << cache_op_count(r, CacheOpKind::writeback_inv_d)
        << ", \"hit_invalidate_i\": " << cache_op_count(r, CacheOpKind::invalidate_i)
        << ", \"by_start_up\": " << b.cache_ops_before
        << ",\n    \"runs\": ";
    write_cache_runs(r.cache_ops, out);
    out << "},\n";
    out << "  \"cp0\": [";
    for (std::size_t i = 0; i < r.cp0_ops.size(); ++i) {
        const Cp0Op& c = r.cp0_ops[i];
        out << (i ? ",\n    " : "\n    ") << "{\"op\": " << quoted(to_string(c.kind));
        // An EHB moves no register, so its entry has only op and pc.
        if (c.kind == Cp0OpKind::mtc0)
            out << ", \"reg\": " << c.reg << ", \"select\": " << c.select << ", \"value\": " << hex(c.value);
        out << ", \"pc\": " << hex(c.pc) << "}";
    }
    out << (r.cp0_ops.empty() ? "],\n" : "\n  ],\n");
    out << "  \"syncs\": [";
    for (std::size_t i = 0; i < r.syncs.size(); ++i)
        out << (i ? ", " : "") << "{\"pc\": " << hex(r.syncs[i].pc) << ", \"after_cache_ops\": " << r.syncs[i].cache_ops_before
            << "}";
    out << "],\n";
    out << "  \"uart_faults\": [";
    for (std::size_t i = 0; i < r.uart_faults.size(); ++i) out << (i ? ", " : "") << quoted(r.uart_faults[i]);
    out << "],\n";
    // The total is a count of its own and not the length of the list that follows it.
    out << "  \"write_faults\": {\"total\": " << r.write_faults_total << ", \"first\": [";
    for (std::size_t i = 0; i < r.write_faults.size(); ++i)
        out << (i ? ", " : "") << "{\"address\": " << hex(r.write_faults[i].address) << ", \"size\": "
            << r.write_faults[i].size << ", \"pc\": " << hex(r.write_faults[i].pc) << "}";
    out << "]},\n";
    const KernelArea& k = r.kernel;
    // matches_expected has three states: the outer test asks whether a comparison result exists,
    // the inner one what it was. Null therefore means no result, not a mismatch.
    out << "  \"kernel\": {\"entered\": " << (k.entered ? "true" : "false") << ", \"a0_a3\": " << words(k.args)
        << ", \"status\": " << hex(k.status) << ", \"size\": " << k.size << ", \"sha256\": "
        << (k.sha256.empty() ? "null" : quoted(k.sha256)) << ", \"matches_expected\": "
        << (k.matches_expected ? (*k.matches_expected ? "true" : "false") : "null") << "}";
    // The kernel object above ends without a comma, so this optional section brings the comma
    // itself and the JSON stays valid when nothing was counted.
    if (r.instructions_counted) {
        out << ",\n  \"instructions\": {\"total\": " << r.instructions << ", \"by_range\": {";
        bool first = true;
        for (const auto& [name, n] : r.instructions_by_range) {
            out << (first ? "" : ", ") << quoted(name) << ": " << n;
            first = false;
        }
        out << "}, \"by_routine\": {";
        // Set again for the second object; otherwise by_routine would open with a comma.
        first = true;
        for (const auto& [name, n] : r.instructions_by_routine) {
            out << (first ? "" : ", ") << quoted(name) << ": " << n;
            first = false;
        }
        out << "}}";
    }
    out << "\n}\n";
}

}  // namespace bootsim
