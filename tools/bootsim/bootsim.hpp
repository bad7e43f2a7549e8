// bootsim: boots a boot image file on a Unicorn MIPS32 little-endian CPU as the
// board would, and reports what the boot stage did. The tests call run_boot()
// and read the Report; the bootsim CLI (main.cpp) prints it for people.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/memory_map.hpp"
#include "tools/bootsim/cpu_exception.hpp"

namespace bootsim {

// The byte that bootsim stores at offset i behind a loaded image (the bytes the
// start-up copies into the alignment and the reserve). Varies per byte so a
// shifted or short copy shows.
constexpr std::uint8_t fill_pattern_byte(std::uint32_t offset_behind_image) {
    const std::uint32_t x = offset_behind_image * 0x9E3779B1u;
    return static_cast<std::uint8_t>((x >> 24) ^ (offset_behind_image >> 8) ^ 0xA5);
}

// halt: with symbols, only the loop inside `halt` (another loop, such as a
// fatal stop elsewhere, needs address).
enum class Expect { kernel, halt, address };

// RAM and registers, as seen from a hook or at the stop.
class Machine {
public:
    virtual ~Machine() = default;
    // Bytes at a KSEG0/KSEG1 address; throws std::out_of_range outside RAM.
    virtual std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t size) const = 0;
    std::uint32_t read_word(std::uint32_t address) const;
    virtual std::uint32_t pc() const = 0;
    virtual std::uint32_t gpr(unsigned index) const = 0;
    virtual std::uint32_t status() const = 0;
};

struct Options {
    std::string image_path;
    // A raw image instead of an ELF boot image file, loaded and entered at load_address.
    bool raw = false;
    // Where to place the image. Default: the ELF segment's p_vaddr, or
    // KERNEL_LOAD_ADDRESS for a raw image. The entry keeps its offset in the image.
    std::optional<std::uint32_t> load_address;
    // The first link's ELF with symbols. Default: "<image_path>.boot.elf" when it exists.
    std::optional<std::string> symbols_path;
    bool no_symbols = false;
    std::array<std::uint32_t, 4> args{0, 0, 0, 0};
    std::optional<std::uint32_t> status;  // CP0 Status at entry; default: the model's reset value
    std::uint32_t ram_size = memory_map::default_ram_size;
    unsigned uart_busy_reads = 2;
    Expect expect = Expect::kernel;
    std::uint32_t expect_address = 0;  // for Expect::address
    std::optional<std::uint32_t> stop_at;
    bool run_kernel = false;
    std::uint64_t budget = 0;        // instructions; 0: no budget (and no counting)
    double timeout_seconds = 60.0;   // wall clock; 0: none
    bool check_writes = false;
    bool count_instructions = false;
    std::optional<std::string> expect_kernel_path;
    // 32-bit words stored into RAM after loading, before entry (address, value).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pokes;
    // Console bytes also go to stdout as they are sent.
    bool echo_console = false;
    // Called when execution reaches boot_main (symbols needed), and at the stop.
    std::function<void(const Machine&)> on_boot_main;
    std::function<void(const Machine&)> on_stop;
};

enum class StopReason {
    none,          // the run did not start (load error)
    kernel_entry,  // execution reached KERNEL_LOAD_ADDRESS after the start-up had left
    halt,          // a tight endless loop
    stop_address,  // --stop-at
    cpu_fault,     // unmapped access, invalid instruction, exception...
    uart_fault,    // the UART model refused an access
    budget,        // instruction budget spent
    timeout,       // wall-clock guard
};
const char* to_string(StopReason reason);

// "0x%08x": how the report's texts, the CLI and the JSON write addresses and words.
std::string hex32(std::uint32_t value);
// "4-byte store to 0x...": how a fault names one load or store.
std::string access_text(unsigned size, bool store, std::uint32_t address);

enum class CacheOpKind { writeback_inv_d, invalidate_i, other };
const char* to_string(CacheOpKind kind);

struct CacheOp {
    CacheOpKind kind;
    std::uint32_t op;  // the CACHE instruction's operation field
    std::uint32_t address;
    std::uint32_t pc;
    std::size_t console_bytes = 0;  // console bytes sent before it
};

// A CP0 write (mtc0) or an execution hazard barrier (ehb) done by the boot
// stage's code, in execution order.
enum class Cp0OpKind { mtc0, ehb };
const char* to_string(Cp0OpKind kind);

struct Cp0Op {
    Cp0OpKind kind;
    std::uint32_t reg = 0;     // mtc0: CP0 register number
    std::uint32_t select = 0;  // mtc0: select field
    std::uint32_t value = 0;   // mtc0: the word written
    std::uint32_t pc = 0;
};

struct SyncOp {
    std::uint32_t pc;
    std::size_t cache_ops_before;  // its place among the cache operations
};

struct WriteFault {
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t pc;
};

// An address and the pc of the instruction that reached it.
struct AddressAt {
    std::uint32_t address;
    std::uint32_t pc;
};

struct BootMainState {
    bool reached = false;
    std::uint32_t pc = 0;
    std::uint32_t sp = 0;
    std::array<std::uint32_t, 4> args{};
    std::uint32_t status = 0;
    bool bss_zero = false;
    std::size_t cache_ops_before = 0;  // cache operations done before boot_main (the start-up's)
    std::size_t syncs_before = 0;
    std::size_t cp0_ops_before = 0;    // CP0 writes and ehbs done before boot_main (the start-up's)
};

struct CopyCheck {
    bool checked = false;        // needs boot_main
    bool moved = false;          // entered away from the link address
    std::uint32_t words = 0;     // words in the link range
    std::uint32_t mismatched_words = 0;
    std::uint32_t first_mismatch = 0;
};

struct KernelArea {
    bool entered = false;        // execution reached KERNEL_LOAD_ADDRESS after the start-up
    std::array<std::uint32_t, 4> args{};  // a0-a3 at the kernel's first instruction
    std::uint32_t status = 0;
    bool known = false;          // size known (stream header or --expect-kernel)
    std::uint32_t size = 0;
    std::string sha256;          // hex, of the kernel area at the stop
    std::optional<bool> matches_expected;
};

struct Report {
    bool ok = false;                    // ended as expected and every check held
    std::vector<std::string> failures;  // why not, one line each
    // Checks that need the symbols and did not run without them: `ok` says
    // nothing about those.
    std::vector<std::string> checks_skipped;
    std::string load_error;             // set when the image or symbols could not be used

    StopReason stop = StopReason::none;
    std::uint32_t stop_pc = 0;
    bool stop_pc_known = true;          // false: a CPU fault whose pc could not be found
    std::optional<CpuFault> fault;      // a CPU fault, named as the MIPS CPU would take it
    std::string stop_detail;
    bool halt_in_halt_routine = false;  // the halt loop lies inside `halt`

    std::string console;                // bytes exactly as sent to THR

    std::uint32_t entry_address = 0;
    std::uint32_t load_address = 0;
    std::uint32_t raw_size = 0;
    bool symbols = false;
    memory_map::link_map link{};
    std::uint32_t payload_start = 0;    // 0 without symbols
    std::uint32_t decoder_workspace = 0;  // the .boot.elf's; 0 without symbols
    std::uint32_t boot_main_address = 0;

    std::array<std::uint32_t, 4> args_at_stop{};
    std::uint32_t sp_at_stop = 0;
    std::uint32_t status_at_stop = 0;
    std::uint32_t status_entry = 0;     // Status read back after setting it for entry
    std::uint32_t status_expected = 0;  // entry with CU0 set and KSU, ERL, EXL, IE clear

    BootMainState boot_main;
    CopyCheck copy;
    std::vector<CacheOp> cache_ops;     // in execution order, up to the stop
    std::vector<SyncOp> syncs;
    std::vector<Cp0Op> cp0_ops;         // in execution order, up to the kernel entry

    std::vector<std::string> uart_faults;
    std::vector<WriteFault> write_faults;  // --check-writes
    std::size_t write_faults_total = 0;    // write_faults keeps the first ones only

    KernelArea kernel;

    // Seen by the board as they happened, for the verdicts (verdicts.hpp).
    std::optional<AddressAt> startup_maintained_before_copy;  // the first such line
    std::optional<AddressAt> startup_stored_after_sync;       // the first such store
    bool sending_at_kernel_entry = false;  // the transmitter had not finished
    bool sending_at_halt = false;
    bool kernel_area_beyond_ram = false;   // a kernel size that RAM cannot hold

    bool instructions_counted = false;
    std::uint64_t instructions = 0;           // up to the kernel entry (or the stop)
    std::map<std::string, std::uint64_t> instructions_by_range;
    std::map<std::string, std::uint64_t> instructions_by_routine;
};

Report run_boot(const Options& options);

// How many of the report's cache operations are of this kind.
std::size_t cache_op_count(const Report& report, CacheOpKind kind);

// The JSON report of the CLI's --json (cache operations run-length encoded).
void write_json(const Report& report, std::ostream& out);

}  // namespace bootsim
