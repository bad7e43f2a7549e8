// bootsim checks itself: a UART model that refuses what the real UART cannot
// take, stores outside the boot stage's areas, its stops and the faults it
// names, the checks that need symbols, and the instruction counter's ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "image/memory_map.hpp"
#include "tests/support/boot_report.hpp"
#include "tests/support/test_support.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/image_file.hpp"
#include "tools/bootsim/instruction_ranges.hpp"
#include "tools/bootsim/mips_instructions.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using program = std::vector<std::uint32_t>;

// Just enough of a MIPS32 assembler for the programs below.
constexpr std::uint32_t zero = 0, t0 = 8, t1 = 9, t2 = 10, t3 = 11;
constexpr std::uint32_t i_type(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return i_type(0x0F, 0, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) { return i_type(0x0D, rs, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t andi(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) { return i_type(0x0C, rs, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) { return i_type(0x09, rs, rt, imm); }
constexpr std::uint32_t lw(std::uint32_t rt, std::int32_t off, std::uint32_t base) { return i_type(0x23, base, rt, off); }
constexpr std::uint32_t lb(std::uint32_t rt, std::int32_t off, std::uint32_t base) { return i_type(0x20, base, rt, off); }
constexpr std::uint32_t sw(std::uint32_t rt, std::int32_t off, std::uint32_t base) { return i_type(0x2B, base, rt, off); }
constexpr std::uint32_t sb(std::uint32_t rt, std::int32_t off, std::uint32_t base) { return i_type(0x28, base, rt, off); }
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::int32_t words) { return i_type(0x04, rs, rt, words); }
constexpr std::uint32_t cache(std::uint32_t op, std::int32_t off, std::uint32_t base) { return i_type(0x2F, base, op, off); }
constexpr std::uint32_t j(std::uint32_t target) { return 0x02u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t nop = 0, sync = 0x0000000F;
const program halt_loop = {beq(zero, zero, -1), nop};

program operator+(program a, const program& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// t0 = UART base; t1 = the character.
program uart_base() {
    return {lui(t0, memory_map::uart_base >> 16), ori(t0, t0, memory_map::uart_base & 0xFFFF)};
}
program wait_lsr(std::uint32_t mask) {
    return {lw(t2, UART_LSR_OFFSET, t0), andi(t2, t2, mask), beq(t2, zero, -3), nop};
}
program send(char c, std::uint32_t mask = UART_LSR_TEMT) {
    return program{addiu(t1, zero, c)} + wait_lsr(mask) + program{sw(t1, UART_THR_OFFSET, t0)} + wait_lsr(mask);
}

bytes little_endian(const program& p) {
    bytes b;
    for (std::uint32_t w : p)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return b;
}

std::string write_raw(const std::string& name, const program& p) {
    static const fs::path dir = test_support::scratch_dir();
    const fs::path path = dir / name;
    test_support::write_file(path, little_endian(p));
    return path.string();
}

bool has_failure(const bootsim::Report& r, const std::string& part) {
    for (const std::string& f : r.failures)
        if (f.find(part) != std::string::npos) return true;
    return false;
}

bootsim::Options raw_options(const std::string& path) {
    bootsim::Options o;
    o.image_path = path;
    o.raw = true;
    o.expect = bootsim::Expect::halt;
    o.timeout_seconds = 20;
    return o;
}

TEST(BootsimUart, RefusesWhatTheTransmitterCannotTake) {
    struct row {
        const char* name;
        program body;
        const char* console;
        const char* fault;  // nullptr: the program is correct
        unsigned busy_reads = 2;
    };
    const row rows[] = {
        {"polled on TEMT before and after each store", send('A') + send('B'), "AB", nullptr},
        {"THR store while the transmitter is busy",
         program{addiu(t1, zero, 'A'), sw(t1, UART_THR_OFFSET, t0), sw(t1, UART_THR_OFFSET, t0)}, "A", "not empty"},
        // Two polls pass on THRE while the shift register is still busy for five.
        {"polls THRE (0x20) instead of TEMT", send('A', 0x20) + send('B', 0x20), "A", "not empty", 5},
        {"polled on TEMT, slow transmitter", send('A') + send('B'), "AB", nullptr, 50},
        {"load from another UART register", send('A') + program{lw(t2, 0x04, t0)}, "A", "load from UART register 0xbe000c04"},
        {"store to another UART register", program{sw(t1, 0x0C, t0)}, "", "store to UART register 0xbe000c0c"},
        {"byte-wide store to THR", program{addiu(t1, zero, 'A'), sb(t1, UART_THR_OFFSET, t0)}, "", "1-byte store"},
        {"byte-wide load of LSR", program{lb(t2, UART_LSR_OFFSET, t0)}, "", "1-byte load"},
        {"LSR load through the cached alias",
         program{lui(t3, 0x9E00), ori(t3, t3, 0x0C00), lw(t2, UART_LSR_OFFSET, t3)}, "",
         "4-byte load from 0x9e000c14, the UART's cached alias"},
        {"THR store through the cached alias",
         program{lui(t3, 0x9E00), ori(t3, t3, 0x0C00), addiu(t1, zero, 'A'), sw(t1, UART_THR_OFFSET, t3)}, "",
         "4-byte store to 0x9e000c00, the UART's cached alias"},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        auto o = raw_options(write_raw("uart.bin", uart_base() + row.body + halt_loop));
        o.uart_busy_reads = row.busy_reads;
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.load_error.empty()) << r.load_error;
        EXPECT_EQ(r.console, row.console);
        if (!row.fault) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.stop, bootsim::StopReason::halt);
            EXPECT_TRUE(r.uart_faults.empty());
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.stop, bootsim::StopReason::uart_fault);
        ASSERT_EQ(r.uart_faults.size(), 1u);
        EXPECT_NE(r.uart_faults[0].find(row.fault), std::string::npos) << r.uart_faults[0];
    }
}

TEST(BootsimUart, ReportsTheTransmitterBusyForTheSetNumberOfReads) {
    // Counts LSR reads until TEMT into t1, then parks.
    const program count_reads = uart_base() + program{addiu(t1, zero, 'x'), sw(t1, UART_THR_OFFSET, t0),
                                                      addiu(t1, zero, 0), lw(t2, UART_LSR_OFFSET, t0),
                                                      addiu(t1, t1, 1), andi(t2, t2, UART_LSR_TEMT),
                                                      beq(t2, zero, -4), nop} + halt_loop;
    for (unsigned busy : {0u, 1u, 7u}) {
        SCOPED_TRACE(busy);
        auto o = raw_options(write_raw("busy.bin", count_reads));
        o.uart_busy_reads = busy;
        std::uint32_t reads = 0;
        o.on_stop = [&](const bootsim::Machine& m) { reads = m.gpr(t1); };
        const auto r = bootsim::run_boot(o);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(reads, busy + 1);
    }
}

TEST(BootsimUart, TheTransmitterIsIdleAtTheHandOff) {
    const program store_a = {addiu(t1, zero, 'A'), sw(t1, UART_THR_OFFSET, t0)};
    struct row {
        const char* name;
        program body;
        bootsim::Expect expect;
        const char* failure;  // nullptr: the program is correct
    };
    const row rows[] = {
        {"polled until TEMT, then halts", send('A') + halt_loop, bootsim::Expect::halt, nullptr},
        {"halts straight after the store", store_a + halt_loop, bootsim::Expect::halt, "still sending at the halt"},
        {"enters the kernel straight after the store", store_a + program{j(memory_map::kernel_load_address), nop},
         bootsim::Expect::kernel, "still sending at the kernel entry"},
        {"polled until TEMT, then enters the kernel", send('A') + program{j(memory_map::kernel_load_address), nop},
         bootsim::Expect::kernel, nullptr},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        auto o = raw_options(write_raw("idle.bin", uart_base() + row.body));
        o.expect = row.expect;
        o.status = 0x10400000;  // as the start-up leaves it: the kernel entry's Status check holds
        const auto r = bootsim::run_boot(o);
        EXPECT_EQ(r.console, "A");
        EXPECT_TRUE(r.uart_faults.empty());
        if (!row.failure) {
            EXPECT_TRUE(r.ok) << test_support::failures(r);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(has_failure(r, row.failure)) << testing::PrintToString(r.failures);
    }
}

// A raw image entered away from the link address is a start-up of its own: it
// owes the link range its copy before any cache operation there, and stores
// nothing into it after its sync.
TEST(BootsimChecks, StartupMaintainsLinesOnlyAfterTheirCopy) {
    // t0 = load area, t1 = link range; copies the first line.
    const program copy_line = [] {
        program p = {lui(t0, memory_map::kernel_load_address >> 16), ori(t0, t0, memory_map::kernel_load_address & 0xFFFF),
                     lui(t1, memory_map::link_address >> 16)};
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(memory_map::cache_line_size); i += 4)
            p = p + program{lw(t2, i, t0), sw(t2, i, t1)};
        return p;
    }();
    const program maintain = {cache(0x15, 0, t1), cache(0x10, 0, t1), sync};
    struct row {
        const char* name;
        program body;
        const char* failure;  // nullptr: the program is correct
    };
    const row rows[] = {
        {"copies, then maintains the line", copy_line + maintain, nullptr},
        {"maintains the line before copying it",
         program{lui(t1, memory_map::link_address >> 16)} + maintain + copy_line,
         "line 0x82000000 maintained before it was copied"},
        {"stores into the link range after its sync", copy_line + maintain + program{sw(t2, 0x40, t1)},
         "store into the link range at 0x82000040 after its sync"},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = bootsim::run_boot(raw_options(write_raw("order.bin", row.body + halt_loop)));
        EXPECT_EQ(r.stop, bootsim::StopReason::halt);
        if (!row.failure) {
            EXPECT_TRUE(r.ok) << test_support::failures(r);
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(has_failure(r, row.failure)) << testing::PrintToString(r.failures);
    }
}

TEST(BootsimChecks, FlagsStoresOutsideTheBootStageAreas) {
    struct row {
        const char* name;
        std::uint32_t address;
        bool fault;
    };
    for (const row& row : {row{"below the kernel area", 0x80000FFC, true},
                           row{"KSEG1 alias below the kernel area", 0xA0000000, true},
                           row{"inside the kernel area", 0x80002000, false}}) {
        SCOPED_TRACE(row.name);
        const program p = program{lui(t0, row.address >> 16), ori(t0, t0, row.address & 0xFFFF), sw(t0, 0, t0)} +
                          halt_loop;
        auto o = raw_options(write_raw("store.bin", p));
        o.check_writes = true;
        const auto r = bootsim::run_boot(o);
        EXPECT_EQ(r.stop, bootsim::StopReason::halt);
        EXPECT_EQ(r.ok, !row.fault);
        ASSERT_EQ(r.write_faults_total, row.fault ? 1u : 0u);
        if (row.fault) {
            EXPECT_EQ(r.write_faults[0].address, row.address);
        }
    }
}

TEST(BootsimStops, EndsOnHaltBudgetAddressAndFault) {
    // Loops back to its second word: a jump back to the first would count as a kernel entry.
    const std::string spin = write_raw("spin.bin", program{nop, addiu(t1, t1, 1), beq(zero, zero, -2), nop});
    const std::string parked = write_raw("parked.bin", program{nop, nop} + halt_loop);
    const std::string bad = write_raw("bad.bin", program{nop, 0xFC000000u /* no such instruction */});
    const std::uint32_t base = memory_map::kernel_load_address;

    auto o = raw_options(parked);
    auto r = bootsim::run_boot(o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stop_pc, base + 8);
    EXPECT_FALSE(r.halt_in_halt_routine);

    o = raw_options(spin);
    o.budget = 1000;
    r = bootsim::run_boot(o);
    EXPECT_EQ(r.stop, bootsim::StopReason::budget);
    EXPECT_FALSE(r.ok);

    o = raw_options(parked);
    o.expect = bootsim::Expect::address;
    o.expect_address = base + 4;
    r = bootsim::run_boot(o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stop, bootsim::StopReason::stop_address);

    o = raw_options(bad);
    r = bootsim::run_boot(o);
    EXPECT_EQ(r.stop, bootsim::StopReason::cpu_fault);
    EXPECT_FALSE(r.ok);
}

// A CPU fault is named as the MIPS CPU would take it, with the pc of the
// instruction (or of the fetch) that raised it.
TEST(BootsimStops, AFaultNamesTheMipsExceptionAndItsPc) {
    const std::uint32_t base = memory_map::kernel_load_address;
    constexpr std::uint32_t teq_t1_zero = t1 << 21 | zero << 16 | 0x34;
    constexpr std::uint32_t jr_t0 = t0 << 21 | 0x08;
    struct row {
        const char* name;
        program body;
        const char* exception;
        unsigned code;
        std::uint32_t pc;
    };
    const row rows[] = {
        {"reserved instruction", {nop, 0xFC000000u}, "reserved instruction", 10, base + 4},
        {"unaligned load", {lui(t0, 0x8000), lw(t1, 1, t0)}, "address error on load", 4, base + 4},
        {"unaligned store", {lui(t0, 0x8000), sw(t1, 2, t0)}, "address error on store", 5, base + 4},
        {"unaligned load in a branch delay slot", {lui(t0, 0x8000), beq(zero, zero, 3), lw(t1, 1, t0)},
         "address error on load", 4, base + 8},
        {"jump to an address with no memory", {lui(t0, 0x9F00), jr_t0, nop}, "bus error on instruction fetch", 6,
         0x9F000000},
        {"jump to an unaligned address", {lui(t0, base >> 16), ori(t0, t0, (base & 0xFFFF) + 2), jr_t0, nop},
         "address error on instruction fetch", 4, base + 2},
        {"load from an address with no memory", {lui(t0, 0x9F00), lw(t1, 0, t0)}, "bus error on load", 7, base + 4},
        {"trap on the 50th time round a loop", {addiu(t1, zero, 50), addiu(t1, t1, -1), teq_t1_zero, beq(zero, zero, -3), nop},
         "trap", 13, base + 8},
        {"syscall", {nop, nop, 0x0000000Cu}, "syscall", 8, base + 8},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = bootsim::run_boot(raw_options(write_raw("fault.bin", row.body + halt_loop)));
        EXPECT_EQ(r.stop, bootsim::StopReason::cpu_fault);
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.fault) << r.stop_detail;
        EXPECT_EQ(r.fault->exception, row.exception);
        EXPECT_EQ(r.fault->code, row.code);
        EXPECT_EQ(r.fault->pc, std::optional<std::uint32_t>(row.pc));
        EXPECT_TRUE(r.stop_pc_known);
        EXPECT_EQ(r.stop_pc, row.pc);
        const std::string said = std::string(row.exception) + " (exception " + std::to_string(row.code) + ") at pc " +
                                 bootsim::hex32(row.pc);
        EXPECT_NE(r.stop_detail.find(said), std::string::npos) << r.stop_detail;
    }
}

// Without a replay that reached the fault there is no pc to give: it says so.
TEST(BootsimStops, AFaultWithoutItsSiteSaysThePcIsUnknown) {
    const bootsim::CpuFault f = bootsim::describe_exception(20, std::nullopt);
    EXPECT_EQ(f.exception, "reserved instruction");
    EXPECT_EQ(f.code, 10u);
    EXPECT_FALSE(f.pc);
    EXPECT_EQ(bootsim::to_text(f), "reserved instruction (exception 10) at an unknown pc");
}

TEST(BootsimKernel, RunKernelGoesOnUntilTheKernelHalts) {
    // A kernel that says "K!" on the same UART and parks.
    const bytes kernel = little_endian(uart_base() + send('K') + send('!') + halt_loop);
    const auto built = test_support::build_boot_image(test_support::scratch_dir(), kernel);
    ASSERT_EQ(built.exit_status, 0) << built.stderr_text;
    for (bool run_kernel : {false, true}) {
        SCOPED_TRACE(run_kernel ? "run the kernel" : "stop at its entry");
        bootsim::Options o;
        o.image_path = built.image.string();
        o.run_kernel = run_kernel;
        o.args = {1, 2, 3, 4};
        const auto r = bootsim::run_boot(o);
        EXPECT_TRUE(r.ok) << test_support::failures(r);
        EXPECT_TRUE(r.kernel.entered);
        EXPECT_EQ(r.kernel.args, o.args);
        const auto ends_with = [&](const std::string& end) {
            return r.console.size() >= end.size() && r.console.compare(r.console.size() - end.size(), end.size(), end) == 0;
        };
        if (run_kernel) {
            EXPECT_EQ(r.stop, bootsim::StopReason::halt);
            EXPECT_EQ(r.stop_pc, memory_map::kernel_load_address + 4 * (kernel.size() / 4 - 2));
            EXPECT_FALSE(r.halt_in_halt_routine);
            EXPECT_TRUE(ends_with("...\n\r\n\rK!")) << r.console;
        } else {
            EXPECT_EQ(r.stop, bootsim::StopReason::kernel_entry);
            EXPECT_TRUE(ends_with("...\n\r\n\r")) << r.console;
        }
    }
}

class BootsimLoad : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(test_support::scratch_dir());
        const auto built = test_support::build_boot_image(*dir_, bytes(3000, 0x5A));
        ASSERT_EQ(built.exit_status, 0) << built.stderr_text;
        image_ = new bytes(test_support::read_file(built.image));
        built_ = new test_support::build_result(built);
    }
    static fs::path write(const std::string& name, const bytes& b) {
        test_support::write_file(*dir_ / name, b);
        return *dir_ / name;
    }
    static inline fs::path* dir_ = nullptr;
    static inline bytes* image_ = nullptr;
    static inline test_support::build_result* built_ = nullptr;  // with its .boot.elf beside
};

TEST_F(BootsimLoad, SaysWhichChecksNeedTheSymbols) {
    bootsim::Options o;
    o.image_path = built_->image.string();
    auto r = bootsim::run_boot(o);
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.failures);
    ASSERT_TRUE(r.symbols);
    EXPECT_TRUE(r.checks_skipped.empty());
    o.no_symbols = true;
    r = bootsim::run_boot(o);
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.failures);
    EXPECT_FALSE(r.symbols);
    EXPECT_EQ(r.checks_skipped.size(), 5u) << testing::PrintToString(r.checks_skipped);
}

// With symbols a halt is the loop inside `halt`: the start-up sent straight
// into another of the image's endless loops must not pass as one.
TEST_F(BootsimLoad, ExpectHaltTakesOnlyTheLoopInHalt) {
    const test_support::elf32 syms(test_support::read_file(built_->boot_elf));
    const test_support::elf_symbol halt_symbol = syms.symbol("halt").value();
    const std::uint32_t halt = halt_symbol.value, halt_size = halt_symbol.size;
    const std::uint32_t code = syms.symbol_value("payload_start").value() - LINK_ADDRESS;
    const test_support::elf_segment seg = test_support::elf32(*image_).segments().at(0);
    std::optional<std::uint32_t> loop;  // load address of an endless loop outside halt
    for (std::uint32_t off = 0; off + 4 <= code && !loop; off += 4) {
        const std::uint32_t w = test_support::le32(*image_, seg.offset + off);
        if (bootsim::mips::is_self_loop(w, seg.vaddr + off) && LINK_ADDRESS + off - halt >= halt_size)
            loop = seg.vaddr + off;
    }
    ASSERT_TRUE(loop) << "no endless loop outside halt in the image";
    bootsim::Options o;
    o.image_path = built_->image.string();
    // The entry's first word becomes a branch into that loop.
    o.pokes = {{seg.vaddr, beq(zero, zero, static_cast<std::int32_t>(*loop - (seg.vaddr + 4)) / 4)}};
    o.expect = bootsim::Expect::halt;
    auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.symbols);
    EXPECT_EQ(r.stop, bootsim::StopReason::halt);
    EXPECT_EQ(r.stop_pc, *loop);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has_failure(r, "stopped in another loop")) << testing::PrintToString(r.failures);
    o.expect = bootsim::Expect::address;
    o.expect_address = *loop;
    r = bootsim::run_boot(o);
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.failures);
}

// The counter sorts every routine of the boot stage by the table, so a rename
// or a new routine is a failure here, not a quiet move of the bench figures;
// and every row names a routine the boot stage still has.
TEST_F(BootsimLoad, EveryRoutineOfTheBootStageHasAnInstructionRange) {
    std::vector<std::string> unlisted;
    std::set<std::string> routines;
    for (const bootsim::Symbol& s : bootsim::read_symbols(built_->boot_elf.string()))
        if (s.function && s.size != 0) {
            routines.insert(s.name);
            if (!bootsim::listed_range_of_routine(s.name)) unlisted.push_back(s.name);
        }
    EXPECT_TRUE(unlisted.empty()) << "routines without a row in tools/bootsim/instruction_ranges.cpp: "
                                  << testing::PrintToString(unlisted);
    std::vector<std::string> stale;
    for (std::string_view name : bootsim::listed_routines())
        if (!routines.count(std::string(name))) stale.emplace_back(name);
    EXPECT_TRUE(stale.empty()) << "rows of tools/bootsim/instruction_ranges.cpp that name no routine: "
                               << testing::PrintToString(stale);
}

TEST_F(BootsimLoad, CountedInstructionsAddUpByRangeAndByRoutine) {
    bootsim::Options o;
    o.image_path = built_->image.string();
    o.count_instructions = true;
    const auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.ok) << test_support::failures(r);
    ASSERT_TRUE(r.instructions_counted);
    const auto sum = [](const std::map<std::string, std::uint64_t>& m) {
        std::uint64_t n = 0;
        for (const auto& [name, count] : m) n += count;
        return n;
    };
    EXPECT_EQ(sum(r.instructions_by_range), r.instructions);
    EXPECT_EQ(sum(r.instructions_by_routine), r.instructions);
    namespace range = bootsim::instruction_range;
    // A boot moved from 0x80001000 runs every range, and no other.
    std::map<std::string, bool> ran;
    for (std::string_view name : {range::startup, range::console, range::header, range::decoding,
                                  range::kernel_area_maintenance, range::other})
        ran[std::string(name)] = true;
    std::map<std::string, bool> seen;
    for (const auto& [name, count] : r.instructions_by_range) seen[name] = count > 0;
    EXPECT_EQ(seen, ran);
    // The start-up is one routine and one range.
    EXPECT_EQ(r.instructions_by_routine.at("startup"), r.instructions_by_range.at(std::string(range::startup)));
}

}  // namespace
