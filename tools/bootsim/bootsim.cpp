// The emulated board: RAM from physical 0, the UART model, and the hooks that
// watch the boot stage. Hooks sit only where the boot stage's rare events
// happen (CACHE, SYNC, MTC0 and EHB instructions, halt loops, boot_main, the
// kernel entry), so the copy and the decoding run without any.
#include "tools/bootsim/bootsim.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include "boot/cp0.h"
#include "tools/bootsim/board_rules.hpp"
#include "tools/bootsim/image_file.hpp"
#include "tools/bootsim/sha256.hpp"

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
    // Reached when the value matches none of the cases.
    return "?";
}

const char* to_string(Cp0OpKind kind) {
    switch (kind) {
        case Cp0OpKind::mtc0: return "mtc0";
        case Cp0OpKind::ehb: return "ehb";
    }
    return "?";
}

const char* to_string(CacheOpKind kind) {
    switch (kind) {
        case CacheOpKind::writeback_inv_d: return "Hit_Writeback_Inv_D";
        case CacheOpKind::invalidate_i: return "Hit_Invalidate_I";
        case CacheOpKind::other: return "other";
    }
    return "?";
}

// Pads to eight digits, so 0x1000 prints as 0x00001000; that is ten characters and a terminator,
// which the buffer holds.
std::string hex32(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

// Puts the bytes together in little-endian order itself, so the result does not depend on the
// host. It goes through the virtual read, which in Board throws std::out_of_range for an address
// outside RAM.
std::uint32_t Machine::read_word(std::uint32_t address) const {
    const std::vector<std::uint8_t> b = read(address, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

namespace {

// Without symbols the code part's end is unknown: scan this much, which holds
// the boot stage's code with room to grow (payload words scanned with it get
// hooks that never fire before the kernel entry).
constexpr std::uint32_t unsymbolised_code_scan = 0x8000;

// Status as the start-up must leave it: CU0 set, KSU, ERL, EXL and IE clear.
constexpr std::uint32_t status_rule(std::uint32_t s) { return (s | STATUS_CU0) & ~std::uint32_t{STATUS_KSU_ERL_EXL_IE}; }

// KSEG0 and KSEG1 end where KSEG2 (mapped, never used here) begins.
constexpr std::uint64_t kseg_end = std::uint64_t{KSEG1_BASE} + KSEG_PHYS_MASK + 1;

// The UART model: the 4 KiB page holding the registers (mapped physically,
// at uart_page), and the registers the boot stage may touch.
constexpr std::uint32_t uart_page_size = ram_page_size;
// add_write_checks leaves this many bytes from the UART base without a hook. A store further into
// the page meets both the write check, when it is on, and the UART model.
constexpr std::uint32_t uart_register_span = 0x20;

// Bounds the list kept in the report, while write_faults_total goes on counting, so a runaway
// store loop cannot fill memory with entries.
constexpr std::uint32_t kept_write_faults = 64;

// Instruction encodings the scan looks for.
constexpr bool is_cache(std::uint32_t w) { return (w >> 26) == 0x2F; }
// The mask drops bits 6 to 10, the stype field, so 0x0000000F and 0x0000010F both match.
constexpr bool is_sync(std::uint32_t w) { return (w & 0xFFFFF83Fu) == 0x0000000Fu; }
// Leaves rt, rd and sel free, which on_scanned decodes later: 0x40886000 is a move from register 8
// to CP0 register 12, select 0.
constexpr bool is_mtc0(std::uint32_t w) { return (w & 0xFFE007F8u) == 0x40800000u; }
constexpr bool is_ehb(std::uint32_t w) { return w == 0x000000C0u; }  // sll $0, $0, 3
// A branch or jump to itself that is always taken: `b .`, `beq r,r,.`, `j .`.
bool is_self_loop(std::uint32_t w, std::uint32_t pc) {
    // Branch offsets count words from the delay slot, so the field 0xFFFF, minus one, leads back
    // to pc: pc + 4 - 4.
    const std::uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    if (op == 0x04 && rs == rt && (w & 0xFFFF) == 0xFFFF) return true;               // beq r,r,.
    if (op == 0x01 && rs == 0 && rt == 0x01 && (w & 0xFFFF) == 0xFFFF) return true;  // bgez $0,.
    // A jump takes its top four bits from the delay slot's address, so this test depends on where
    // the word runs: 0x08000800 is a loop at 0x80002000 and an ordinary jump at 0x80003000.
    if (op == 0x02 && (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc) return true;  // j .
    return false;
}


// One stretch of RAM, independent of the window it is reached through; add_write_checks turns it
// into a KSEG0 and a KSEG1 range.
struct Range {
    std::uint32_t begin;  // physical
    std::uint32_t end;    // exclusive
};

// What the scan saw at an address. on_scanned does not use it to choose its action: it decodes the
// word standing in RAM when the hook fires.
enum class HookKind { cache, sync, cp0, self_loop };

// What a replay of a faulted run looks for (Board::locate_fault): the block
// that was entered last, then the instruction within it that began last.
struct FaultTrace {
    // Set for the first replay, which hooks blocks; the second replay leaves it false and sets
    // code instead.
    bool blocks = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> code;  // [first, last] to watch per instruction
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_block;  // start, bytes
    std::optional<std::uint32_t> last_pc;
    std::optional<std::string> fault;  // which fault the replay met (Board::fault_key_)
    std::optional<FaultSite> site;     // with code: where it came
};

// What on_invalid_memory saw, kept until locate_fault can join it with the pc of the instruction.
struct UnmappedAccess {
    Access access;
    std::uint32_t address;
    unsigned size;
};

// One object makes one run: it maps memory, loads the image, adds the hooks, emulates and judges
// the result. The hooks carry its address as their user data, so it must stay in place while the
// engine is open.
class Board final : public Machine {
public:
    // Options, report and trace are borrowed and must outlive the board. A non-null trace marks a
    // replay, and run does not start replays from a replay.
    Board(const Options& options, Report& report, FaultTrace* trace = nullptr)
        : opt_(options), rep_(report), trace_(trace) {}
    // The engine is closed first because it still maps ram_. Both pointers start null, so a board
    // whose map_memory threw early can be destroyed too.
    ~Board() override {
        if (uc_) uc_close(uc_);
        if (ram_) munmap(ram_, ram_size_);
    }

    void run();

    // Machine
    std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t size) const override {
        // Callers get a copy of the bytes, which stays as it was when the emulated RAM changes or
        // goes away.
        const std::uint8_t* p = host(address, size);
        if (!p) throw std::out_of_range("bootsim: read outside RAM at " + hex32(address));
        return {p, p + size};
    }
    std::uint32_t pc() const override { return reg(UC_MIPS_REG_PC); }
    // The mask keeps the index within the 32 general registers, so 33 reads register 1. Unicorn
    // numbers them consecutively from UC_MIPS_REG_0.
    std::uint32_t gpr(unsigned index) const override { return reg(UC_MIPS_REG_0 + static_cast<int>(index & 31)); }
    std::uint32_t status() const override { return reg(UC_MIPS_REG_CP0_STATUS); }

private:
    std::uint32_t reg(int id) const {
        // Zero is what the caller gets if Unicorn writes nothing here.
        std::uint32_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    // Host pointer for [address, address+size) of KSEG0/KSEG1, or nullptr.
    const std::uint8_t* host(std::uint32_t address, std::uint64_t size) const {
        // The two segments adjoin, so a single range test covers both, and 0x80001000 and
        // 0xA0001000 give the same host pointer.
        if (address < memory_map::kseg0_base || address >= kseg_end) return nullptr;
        // Held in 64 bits so that a large size cannot wrap the sum and pass the RAM test.
        const std::uint64_t phys = memory_map::physical(address);
        if (phys + size > ram_size_) return nullptr;
        return ram_ + phys;
    }
    std::uint8_t* host_mut(std::uint32_t address, std::uint64_t size) {
        // ram_ itself points to writable memory; only host's return type is const. A null result
        // passes through unchanged.
        return const_cast<std::uint8_t*>(host(address, size));
    }
    std::uint32_t ram_word(std::uint32_t address) const {
        const std::uint8_t* p = host(address, 4);
        // Outside RAM this gives 0 instead of throwing as read does, because hooks call it with
        // Unicorn's frames on the stack. Zero matches none of the instructions the scan looks for.
        if (!p) return 0;
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Returns the first symbol of that name, as a pointer into symbols_. halt_ keeps such a
    // pointer, so symbols_ must not change once load has filled it.
    const Symbol* symbol(const char* name) const {
        for (const Symbol& s : symbols_)
            if (s.name == name) return &s;
        return nullptr;
    }

    // The run goes on after a failure. One entry in the list is enough for run_boot to report the
    // boot as not ok.
    void fail(std::string why) { rep_.failures.push_back(std::move(why)); }
    // The report keeps the first stores outside the allowed areas and counts them all.
    void record_write_fault(std::uint64_t address, int size) {
        if (rep_.write_faults_total++ < kept_write_faults)
            rep_.write_faults.push_back({static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size), pc()});
    }
    // A refused UART access ends the run.
    void uart_fault(std::uint32_t at, std::string what) {
        rep_.uart_faults.push_back(what + " (pc " + hex32(at) + ")");
        request_stop(StopReason::uart_fault, at, rep_.uart_faults.back());
    }
    void request_stop(StopReason reason, std::uint32_t pc, std::string detail) {
        // The first request names the stop. Hooks may still fire before Unicorn returns, and a
        // later reason must not replace the one that ended the run.
        if (stop_ == StopReason::none) {
            stop_ = reason;
            rep_.stop_pc = pc;
            rep_.stop_detail = std::move(detail);
        }
        uc_emu_stop(uc_);
    }

    void load();
    void map_memory();
    void add_code_hook(std::uint32_t address, void (*cb)(uc_engine*, std::uint64_t, std::uint32_t, void*));
    void scan_for_hooks(std::uint32_t base, const std::uint8_t* code, std::uint32_t size, bool load_area,
                        bool loops_only = false);
    void add_write_checks();
    void add_uart_alias_check();
    void watch_link_range();
    void check_line_copied(std::uint32_t address, std::uint32_t pc);
    void check_link_map();
    void check_symbols_belong_to_image(const std::string& symbols_path);
    void locate_fault();
    void note_fault(std::string key);
    void take_copy_snapshot();
    void check_copy();
    void check_args_and_status(const char* where, const std::array<std::uint32_t, 4>& args, std::uint32_t status);
    void check_boot_main_state();
    void check_cache_ops();
    void finish_kernel_area();
    void capture_stop_registers();
    void evaluate();
    std::string range_of(std::uint32_t address) const;

    // Hook bodies.
    static void on_kernel_address(uc_engine*, std::uint64_t address, std::uint32_t, void* self);
    static void on_boot_main(uc_engine*, std::uint64_t address, std::uint32_t, void* self);
    static void on_stop_at(uc_engine*, std::uint64_t address, std::uint32_t, void* self);
    static void on_scanned(uc_engine*, std::uint64_t address, std::uint32_t, void* self);
    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static bool on_invalid_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                  void* self);
    static void on_interrupt(uc_engine*, std::uint32_t intno, void* self);
    static void on_trace_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void on_trace_code(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void on_checked_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t,
                                 void* self);
    static void on_link_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self);
    static void on_uart_alias(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                              void* self);
    static std::uint64_t uart_read(uc_engine*, std::uint64_t offset, unsigned size, void* self);
    static void uart_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

    const Options& opt_;
    Report& rep_;
    FaultTrace* trace_;
    // A fault whose pc Unicorn does not give: which one, for a replay to recognise.
    std::optional<std::string> fault_key_;
    std::optional<std::uint32_t> unicorn_exception_;  // through the interrupt hook
    std::optional<UnmappedAccess> unmapped_;          // a load or store with nothing mapped
    uc_engine* uc_ = nullptr;
    std::uint8_t* ram_ = nullptr;
    std::size_t ram_size_ = 0;

    BootImage image_;
    std::vector<Symbol> symbols_;
    std::vector<Symbol> routines_;  // functions, sorted by address
    const Symbol* halt_ = nullptr;
    std::uint32_t code_size_ = 0;  // bytes of the raw image that hold code (and texts)
    std::optional<std::uint8_t> properties_;
    std::optional<std::uint32_t> header_size_;
    std::optional<std::vector<std::uint8_t>> expected_kernel_;  // --expect-kernel

    std::map<std::uint32_t, HookKind> scanned_;  // address -> what stood there
    std::vector<std::uint32_t> maintenance_pcs_;  // CACHE instructions outside the start-up
    // Arrivals at the kernel load address. They are counted because the first one can be the
    // start-up itself, when the image is entered there.
    unsigned kernel_address_hits_ = 0;
    bool in_boot_main_ = false;
    bool kernel_pause_ = false;  // stopped at the kernel entry to arm the kernel's halt hooks
    StopReason stop_ = StopReason::none;
    // LSR loads still to be answered with the shift register busy. An accepted THR store sets it
    // from the uart_busy_reads option.
    unsigned uart_busy_ = 0;
    // Instructions in the blocks entered so far, added a whole block at a time. Unlike the
    // report's count it goes on after counting_ is cleared, because the budget covers the kernel
    // as well.
    std::uint64_t executed_ = 0;
    // Starts as the count_instructions option and is cleared by on_block at the kernel's first
    // block.
    bool counting_ = false;

    std::vector<std::uint8_t> copy_expected_;  // the link range as the copy must leave it
    bool line_order_failed_ = false;
    // Stores into the link range: after the start-up's sync none may come
    // before boot_main, and with --check-writes none after it either.
    std::vector<uc_hook> link_hooks_;
    bool late_link_store_failed_ = false;
    std::uint32_t stop_at_ = 1;  // no instruction at an odd address

    // --count-instructions: per (routine, range) counters, and a direct-mapped
    // cache from block to counter.
    struct Count {
        std::string routine;
        // Points at a string literal in count_slot, so nothing has to be freed, and entries are
        // matched there by pointer.
        const char* range;
        std::uint64_t instructions;
    };
    struct BlockSlot {
        std::uint32_t pc = 1;  // no block starts at an odd address
        std::uint32_t size = 0;
        // An index into counts_ and not a pointer, because counts_ can grow and move while this
        // entry stays cached.
        std::uint32_t slot = 0;
    };
    // Slots are chosen by word address modulo this, so two blocks 0x4000 bytes apart share a slot
    // and replace one another.
    static constexpr std::size_t block_cache_size = 4096;
    std::uint32_t count_slot(std::uint32_t pc, std::uint32_t size);
    std::vector<Count> counts_;
    std::vector<BlockSlot> block_cache_ = std::vector<BlockSlot>(block_cache_size);
};

// ---- loading ----

void Board::load() {
    // A raw image needs its address from outside: the option if given, otherwise the kernel load
    // address.
    if (opt_.raw)
        image_ = read_raw_image(opt_.image_path, opt_.load_address.value_or(memory_map::kernel_load_address));
    else
        image_ = read_boot_image(opt_.image_path);
    if (!opt_.raw && opt_.load_address) {
        // Moving the image keeps the entry's distance from its start: one at 0x80002000 entered at
        // 0x80002010 and moved to 0xA0100000 is entered at 0xA0100010.
        const std::uint32_t entry_offset = image_.entry - image_.vaddr;
        image_.vaddr = *opt_.load_address;
        image_.entry = image_.vaddr + entry_offset;
    }
    // Filled in before the checks that follow, so a report of their load errors already shows the
    // address, entry and size.
    rep_.load_address = image_.vaddr;
    rep_.entry_address = image_.entry;
    rep_.raw_size = static_cast<std::uint32_t>(image_.bytes.size());
    // This rule knows only where the image starts; the host test after it covers the image's whole
    // length.
    if (auto why = load_address_problem(image_.vaddr, ram_size_))
        throw LoadError("load address " + hex32(image_.vaddr) + " " + *why);
    if (!host(image_.vaddr, image_.bytes.size()))
        throw LoadError("the image at " + hex32(image_.vaddr) + " (" + std::to_string(image_.bytes.size()) +
                        " bytes) lies outside RAM (KSEG0/KSEG1 over " + std::to_string(ram_size_) + " bytes)");

    std::optional<std::string> symbols_path = opt_.symbols_path;
    // A path given by the user wins. Otherwise a .boot.elf beside the image is used if it can be
    // opened, and its absence is no error: the run then goes on without symbols.
    if (!symbols_path && !opt_.no_symbols) {
        const std::string beside = opt_.image_path + ".boot.elf";
        if (FILE* f = std::fopen(beside.c_str(), "rb")) {
            std::fclose(f);
            symbols_path = beside;
        }
    }
    // Starting values for a run without symbols: the map follows from the size, and no more than
    // the scan limit counts as code. The symbols replace both below.
    rep_.link = memory_map::derive_link_map(rep_.raw_size);
    code_size_ = std::min(rep_.raw_size, unsymbolised_code_scan);
    if (symbols_path && !opt_.no_symbols) {
        check_symbols_belong_to_image(*symbols_path);
        symbols_ = read_symbols(*symbols_path);
        const char* needed[] = {"boot_main", "halt", "payload_start", "payload_end", "relocation_end",
                                "bss_start", "bss_end", "stack_top"};
        // These are followed later without a null test, so a missing one has to end the load here.
        // startup is not among them, because scan_for_hooks copes without it.
        for (const char* name : needed)
            if (!symbol(name)) throw LoadError(*symbols_path + ": no symbol " + name);
        rep_.symbols = true;
        rep_.boot_main_address = symbol("boot_main")->value;
        rep_.payload_start = symbol("payload_start")->value;
        rep_.link = {symbol("payload_end")->value, symbol("relocation_end")->value, symbol("bss_start")->value,
                     symbol("bss_end")->value, symbol("stack_top")->value};
        halt_ = symbol("halt");
        // The raw image runs from the link address to payload_end, so that distance must equal the
        // file's size.
        if (rep_.link.payload_end - memory_map::link_address != rep_.raw_size)
            throw LoadError(*symbols_path + ": payload_end does not match the image's size (wrong symbols file?)");
        check_link_map();
        code_size_ = rep_.payload_start - memory_map::link_address;
        // This also catches a payload_start below the link address, since the unsigned difference
        // has then wrapped to a huge value.
        if (code_size_ > rep_.raw_size) throw LoadError(*symbols_path + ": payload_start lies outside the image");
        // A function without a size is left out, because range_of could not place an address
        // inside it. The order made below is what its binary search relies on.
        for (const Symbol& s : symbols_)
            if (s.function && s.size != 0) routines_.push_back(s);
        std::sort(routines_.begin(), routines_.end(),
                  [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
        // The payload begins with an .lzma header: one properties byte, four bytes of dictionary
        // size, then the unpacked size in eight bytes, of which the low four are read. If the
        // header does not fit, both values stay empty and later checks use their fallbacks.
        const std::uint32_t h = code_size_;
        if (h + memory_map::lzma_header_size <= rep_.raw_size) {
            properties_ = image_.bytes[h];
            header_size_ = std::uint32_t{image_.bytes[h + 5]} | std::uint32_t{image_.bytes[h + 6]} << 8 |
                           std::uint32_t{image_.bytes[h + 7]} << 16 | std::uint32_t{image_.bytes[h + 8]} << 24;
        }
    }
    if (opt_.expect_kernel_path) expected_kernel_ = read_file(*opt_.expect_kernel_path);
}

// The first link's loadable bytes are the raw image, placed from the link
// address: a .boot.elf left beside an image by another build differs there,
// and its symbols would describe code that is not the image's.
void Board::check_symbols_belong_to_image(const std::string& symbols_path) {
    const std::vector<std::uint8_t>& raw = image_.bytes;
    for (const LoadSegment& segment : read_load_segments(symbols_path)) {
        // Computed in 64 bits, where a segment below the link address wraps to an offset larger
        // than any image.
        const std::uint64_t offset = std::uint64_t{segment.vaddr} - memory_map::link_address;
        std::optional<std::uint64_t> differs;
        if (segment.vaddr < memory_map::link_address || offset >= raw.size()) {
            // Either way in gives the image's size: a wrapped offset is huge, and one past the end
            // is cut down to it.
            differs = std::min<std::uint64_t>(offset, raw.size());
        } else {
            const auto from = raw.begin() + static_cast<std::ptrdiff_t>(offset);
            // With both ends given, the comparison stops at the shorter range, so a segment that
            // runs past the image's end counts as differing at that end.
            const auto first_difference = std::mismatch(segment.bytes.begin(), segment.bytes.end(), from, raw.end()).first;
            if (first_difference != segment.bytes.end())
                differs = offset + static_cast<std::uint64_t>(first_difference - segment.bytes.begin());
        }
        if (differs)
            throw LoadError(symbols_path + ": this .boot.elf belongs to another build: its loadable bytes are not " +
                            opt_.image_path + "'s (they differ at offset " + hex32(static_cast<std::uint32_t>(*differs)) +
                            " of the raw image). Rebuild the image, or pass --symbols with the .boot.elf built "
                            "with it, or --no-symbols");
    }
}

// The product links its reserve, BSS and stack from its own size; bootsim
// uses those symbols, so they must be the map the image's size gives.
void Board::check_link_map() {
    const memory_map::link_map d = memory_map::derive_link_map(rep_.raw_size);
    const std::pair<const char*, std::pair<std::uint32_t, std::uint32_t>> fields[] = {
        {"relocation_end", {rep_.link.relocation_end, d.relocation_end}},
        {"bss_start", {rep_.link.bss_start, d.bss_start}},
        {"bss_end", {rep_.link.bss_end, d.bss_end}},
        {"stack_top", {rep_.link.stack_top, d.stack_top}},
    };
    // A difference is a failure and not a LoadError, so the boot still runs and its other results
    // are reported. payload_end is not in the table because load has already tied it to the size.
    for (const auto& [name, v] : fields)
        if (v.first != v.second)
            fail(std::string("link map: ") + name + " is " + hex32(v.first) + ", the image's size gives " +
                 hex32(v.second));
}

void Board::map_memory() {
    // This rule keeps RAM below the UART's page, so the two mappings made below cannot overlap.
    if (auto why = ram_size_problem(opt_.ram_size)) throw LoadError("RAM size " + hex32(opt_.ram_size) + " " + *why);
    ram_size_ = opt_.ram_size;
    // Anonymous pages read as zero and take host memory when first touched, so a large RAM costs
    // little until the boot uses it.
    void* p = mmap(nullptr, ram_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw LoadError("cannot allocate the emulated RAM");
    // Assigned only after the MAP_FAILED test, so the destructor does not unmap a mapping that was
    // never made.
    ram_ = static_cast<std::uint8_t*>(p);
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_) != UC_ERR_OK)
        throw LoadError("cannot open the Unicorn MIPS engine");
    // The engine works directly on the host's bytes. What run writes through ram_ is there for the
    // boot stage, and the checks read its stores without asking Unicorn.
    if (uc_mem_map_ptr(uc_, 0, ram_size_, UC_PROT_ALL, ram_) != UC_ERR_OK)
        throw LoadError("cannot map the emulated RAM");
    if (uc_mmio_map(uc_, uart_page, uart_page_size, uart_read, this, uart_write, this) != UC_ERR_OK)
        throw LoadError("cannot map the UART");
}

void Board::add_code_hook(std::uint32_t address, void (*cb)(uc_engine*, std::uint64_t, std::uint32_t, void*)) {
    uc_hook h;
    // Begin and end are the same address, so the callback runs for that one instruction, before it
    // executes. The handle is dropped and the hook stays until the engine closes.
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(cb), this, address, address) != UC_ERR_OK)
        throw LoadError("cannot add a code hook at " + hex32(address));
}

// code: the bytes that will stand at base when they run (the link range is
// still empty when the image is loaded elsewhere).
void Board::scan_for_hooks(std::uint32_t base, const std::uint8_t* code, std::uint32_t size, bool load_area,
                           bool loops_only) {
    // Null without symbols, or when they lack that name; then no CACHE instruction is taken for
    // the start-up's below.
    const Symbol* startup = symbol("startup");
    for (std::uint32_t off = 0; off + 4 <= size; off += 4) {
        const std::uint32_t pc = base + off;
        std::uint32_t w;
        std::memcpy(&w, code + off, 4);
        std::optional<HookKind> kind;
        if (is_cache(w) && !loops_only) kind = HookKind::cache;
        else if (is_sync(w) && !loops_only) kind = HookKind::sync;
        else if ((is_mtc0(w) || is_ehb(w)) && !loops_only) kind = HookKind::cp0;
        else if (is_self_loop(w, pc)) kind = HookKind::self_loop;
        if (!kind) continue;
        // The areas scanned can share addresses, as when the image is loaded at its link address.
        // A second hook would put each operation into the report twice.
        if (!scanned_.count(pc)) {
            scanned_[pc] = *kind;
            add_code_hook(pc, on_scanned);
        }
        // An offset in front of startup wraps to a large unsigned value, so one comparison checks
        // both ends. Offsets are the same in the load area and the link range, so the link-time
        // symbol serves both scans.
        const bool in_startup = startup && off - (startup->value - memory_map::link_address) < startup->size;
        // This stands outside the test above on purpose of order: when the image is loaded at its
        // link address, its words were already hooked by the load-area scan, and the second scan
        // must still record them here.
        if (*kind == HookKind::cache && !load_area && !in_startup) maintenance_pcs_.push_back(pc);
    }
}

// The UART is used through KSEG1 only; the mmio map is physical, so the cached
// alias would reach the model unnoticed.
void Board::add_uart_alias_check() {
    const std::uint64_t alias = std::uint64_t{memory_map::kseg0_base} + uart_page;
    uc_hook h;
    if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_uart_alias), this, alias,
                    alias + uart_page_size - 1) != UC_ERR_OK)
        throw LoadError("cannot add the UART alias hook");
}

// Armed at the start-up's sync (and at boot_main for --check-writes when the
// start-up had none): a correct boot never stores there afterwards.
void Board::watch_link_range() {
    // on_scanned calls this at a sync and on_boot_main may call it again. A second set of hooks
    // would report each store twice.
    if (!link_hooks_.empty()) return;
    const std::uint32_t begin = memory_map::physical(memory_map::link_address);
    const std::uint32_t end = memory_map::physical(rep_.link.relocation_end);
    // Hooks are placed by virtual address, and the same RAM can be written through either window.
    for (std::uint32_t window : {memory_map::kseg0_base, memory_map::kseg1_base}) {
        uc_hook h;
        // Called from hooks: a failure, not an exception through Unicorn's frames.
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_link_write), this,
                        std::uint64_t{window} + begin, std::uint64_t{window} + end - 1) != UC_ERR_OK)
            return fail("cannot add a write hook over the link range");
        link_hooks_.push_back(h);
    }
}

// Every store outside the areas the boot stage may write is a fault: hooks over
// the complement, which a correct boot never touches, so they cost nothing.
void Board::add_write_checks() {
    // Works from the link map, the properties byte and the header size, so load must have run.
    std::vector<Range> allowed;
    const auto phys = memory_map::physical;
    const memory_map::link_map& m = rep_.link;
    // Entered at the link address the start-up copies nothing (0xA2000000 copies onto itself).
    if (rep_.load_address != memory_map::link_address)
        allowed.push_back({phys(memory_map::link_address), phys(m.relocation_end)});
    std::uint32_t lc_lp = 12;  // without a header: the largest workspace
    // The byte packs lc, lp and pb: the common 0x5D means lc 3, lp 0 and pb 2, so the sum is 3. A
    // byte at or above the limit stands for no valid combination and counts as 0.
    if (properties_) lc_lp = *properties_ < LZMA_PROPERTIES_LIMIT ? memory_map::lc_plus_lp(*properties_) : 0;
    allowed.push_back({phys(m.bss_start), phys(m.workspace_end(lc_lp))});
    // Never beyond the kernel area's limit: a larger header size must not make
    // stores into the link range look allowed.
    const std::uint32_t k = std::min(header_size_.value_or(memory_map::kernel_area_limit),
                                     memory_map::kernel_area_limit);
    const std::uint32_t kernel = phys(memory_map::kernel_load_address);
    allowed.push_back({kernel, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{kernel} + k, KSEG_PHYS_MASK))});

    std::vector<std::pair<std::uint64_t, std::uint64_t>> virt;  // allowed, virtual, [begin, end)
    for (std::uint32_t window : {memory_map::kseg0_base, memory_map::kseg1_base})
        for (const Range& r : allowed)
            if (r.end > r.begin) virt.emplace_back(std::uint64_t{window} + r.begin, std::uint64_t{window} + r.end);
    virt.emplace_back(memory_map::uart_base, memory_map::uart_base + uart_register_span);  // the UART model checks those itself
    std::sort(virt.begin(), virt.end());
    std::uint64_t cursor = 0;
    auto hook_gap = [&](std::uint64_t begin, std::uint64_t end) {
        // Ranges that touch or overlap leave no gap. Passing one on would make begin greater than
        // end, which Unicorn takes to mean all addresses.
        if (end <= begin) return;
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_checked_write), this, begin, end - 1) !=
            UC_ERR_OK)
            throw LoadError("cannot add a write hook");
    };
    // Walks the sorted ranges with cursor at the end of what is already covered. The max matters
    // when one range lies inside an earlier one: after [0x100, 0x200), the range [0x180, 0x1c0)
    // must leave the cursor at 0x200.
    for (const auto& [b, e] : virt) {
        hook_gap(cursor, b);
        cursor = std::max(cursor, e);
    }
    // The last gap reaches the top of the 32-bit address space; the first began at address 0.
    hook_gap(cursor, 0x100000000ull);
}

// What the link range must hold at boot_main: the upward word copy applied to
// RAM as it was at entry (its tail may read words the copy itself wrote).
void Board::take_copy_snapshot() {
    // Must run when the image, the fill pattern and the pokes are in RAM and before the first
    // instruction executes, since it works out the result from those bytes.
    const std::uint32_t len = rep_.link.relocation_end - memory_map::link_address;
    const std::uint32_t dst = memory_map::physical(memory_map::link_address);
    const std::uint32_t src = memory_map::physical(rep_.load_address);
    // Virtual addresses are compared, so an image entered through the other window at the same
    // physical place counts as moved, although its copy writes each word over itself.
    rep_.copy.moved = rep_.load_address != memory_map::link_address;
    rep_.copy.words = len / 4;
    // With copy_expected_ left empty, check_copy and check_line_copied return without judging
    // anything.
    if (std::uint64_t{dst} + len > ram_size_) return;
    copy_expected_.assign(ram_ + dst, ram_ + dst + len);
    if (!rep_.copy.moved || std::uint64_t{src} + len > ram_size_) return;
    // The scratch buffer spans both ranges, so they overlap as they do in RAM. If the destination
    // lies 0x100 above the source, the words from offset 0x100 on are read from what the loop has
    // already written; a single block copy would give other bytes.
    const std::uint32_t lo = std::min(src, dst), hi = std::max(src, dst) + len;
    std::vector<std::uint8_t> work(ram_ + lo, ram_ + hi);
    for (std::uint32_t i = 0; i < len; i += 4) std::memcpy(&work[dst - lo + i], &work[src - lo + i], 4);
    copy_expected_.assign(work.begin() + (dst - lo), work.begin() + (dst - lo) + len);
}

// A start-up cache operation on a line of the link range: the line must
// already hold its copy, or fetch may still see what stood there before.
void Board::check_line_copied(std::uint32_t address, std::uint32_t pc) {
    // One failure is enough, because a start-up that works in the wrong order would repeat it for
    // line after line.
    if (line_order_failed_ || copy_expected_.empty() || address < memory_map::kseg0_base || address >= kseg_end)
        return;
    const std::uint32_t line = memory_map::physical(address) & ~(memory_map::cache_line_size - 1);
    const std::uint32_t first = memory_map::physical(memory_map::link_address);
    if (line < first || line - first >= copy_expected_.size()) return;
    const std::uint32_t off = line - first;
    // The range may end inside its last line; bytes beyond it have no expected value.
    const std::size_t n = std::min<std::size_t>(memory_map::cache_line_size, copy_expected_.size() - off);
    // Contents are compared and stores are not tracked, so a line that held the right bytes before
    // the copy passes.
    if (std::memcmp(ram_ + line, &copy_expected_[off], n) != 0) {
        line_order_failed_ = true;
        fail("start-up: line " + hex32(memory_map::link_address + off) + " maintained before it was copied (pc " +
             hex32(pc) + ")");
    }
}

void Board::check_copy() {
    // Nothing to compare with: copy.checked stays false, and check_boot_main_state then skips the
    // mismatch count.
    if (copy_expected_.empty()) return;
    rep_.copy.checked = true;
    const std::uint8_t* now = ram_ + memory_map::physical(memory_map::link_address);
    for (std::uint32_t i = 0; i < copy_expected_.size(); i += 4) {
        if (std::memcmp(now + i, &copy_expected_[i], 4) != 0) {
            // The count covers all differing words, while the address is kept for the first alone.
            if (rep_.copy.mismatched_words++ == 0) rep_.copy.first_mismatch = memory_map::link_address + i;
        }
    }
}

// ---- hooks ----

void Board::on_kernel_address(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    // Entered at KERNEL_LOAD_ADDRESS, the start-up's first instruction comes through here too.
    if (b->kernel_address_hits_++ == 0 && b->rep_.entry_address == memory_map::kernel_load_address) return;
    // After a pause, run resumes at this same address and the hook fires once more. Without this
    // return it would pause again instead of letting the kernel run.
    if (b->rep_.kernel.entered) return;
    // Only LSR loads bring the counter down, so a value above zero means that the boot stage did
    // not poll until the transmitter was empty.
    if (b->uart_busy_ > 0) b->fail("the transmitter is still sending at the kernel entry");
    b->rep_.kernel.entered = true;
    // The kernel's first instruction has not run yet, so these are the values the boot stage hands
    // over.
    b->capture_stop_registers();
    b->rep_.kernel.args = b->rep_.args_at_stop;
    b->rep_.kernel.status = b->rep_.status_at_stop;
    // Has to happen now: a kernel that goes on running may change its own area.
    b->finish_kernel_area();
    if (b->opt_.run_kernel) {
        // Stops the engine without setting stop_, which is how run tells this pause from the end
        // of the run.
        b->kernel_pause_ = true;
        uc_emu_stop(b->uc_);
        return;
    }
    b->request_stop(StopReason::kernel_entry, static_cast<std::uint32_t>(address), "kernel entry");
}

void Board::on_boot_main(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    // Only the first arrival is the hand-over from the start-up; a later one must not overwrite
    // what was recorded.
    if (b->in_boot_main_) return;
    b->in_boot_main_ = true;
    BootMainState& s = b->rep_.boot_main;
    s.reached = true;
    s.pc = static_cast<std::uint32_t>(address);
    s.sp = b->gpr(29);
    for (unsigned i = 0; i < 4; ++i) s.args[i] = b->gpr(4 + i);
    s.status = b->status();
    // Assumed true until one non-zero word is found. The end of the BSS is exclusive.
    s.bss_zero = true;
    for (std::uint32_t a = b->rep_.link.bss_start; a < b->rep_.link.bss_end; a += 4)
        if (b->ram_word(a) != 0) s.bss_zero = false;
    // The list lengths mark where the start-up's operations end; check_cache_ops splits the list
    // there.
    s.cache_ops_before = b->rep_.cache_ops.size();
    s.syncs_before = b->rep_.syncs.size();
    s.cp0_ops_before = b->rep_.cp0_ops.size();
    // Compared before boot_main's first instruction, so a difference comes from the start-up and
    // not from later code.
    b->check_copy();
    if (b->opt_.check_writes && b->rep_.copy.moved) {
        // Only a moved image needs this. When the image is entered at its link address,
        // add_write_checks leaves the link range out of the allowed areas, and its own hooks watch
        // it.
        b->watch_link_range();
    } else {
        // From here on_link_write would record ordinary write faults, which must not appear when
        // the write check is off or another set of hooks covers the range.
        for (uc_hook h : b->link_hooks_) uc_hook_del(b->uc_, h);
        b->link_hooks_.clear();
    }
    // Called last, so the callback finds the report's boot_main part complete.
    if (b->opt_.on_boot_main) b->opt_.on_boot_main(*b);
}

void Board::on_stop_at(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    // The hook runs before the instruction at the address, so these are the registers on arrival
    // there.
    b->capture_stop_registers();
    b->request_stop(StopReason::stop_address, static_cast<std::uint32_t>(address), "stop address");
}

void Board::on_scanned(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    const std::uint32_t pc = static_cast<std::uint32_t>(address);
    // Read again because the scan looked at the image's bytes, and by now something else, such as
    // the kernel, may stand at this address.
    const std::uint32_t w = b->ram_word(pc);
    // The load area is the kernel's later: the start-up's instructions there
    // count only until boot_main; the kernel's own CACHE and SYNC are not ours.
    const bool boot_stage_code = !b->rep_.kernel.entered &&
                                 (pc - memory_map::link_address < b->code_size_ || !b->in_boot_main_);
    if (is_cache(w) && boot_stage_code) {
        const std::uint32_t base = (w >> 21) & 31, op = (w >> 16) & 31;
        const auto offset = static_cast<std::int16_t>(w & 0xFFFF);
        // The offset is signed: with 0x80001000 in the base register and the field 0xFFE0, minus
        // 32, the operation addresses 0x80000FE0.
        const std::uint32_t ea = b->gpr(base) + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
        const CacheOpKind kind = op == HIT_WRITEBACK_INV_D ? CacheOpKind::writeback_inv_d
                                 : op == HIT_INVALIDATE_I  ? CacheOpKind::invalidate_i
                                                           : CacheOpKind::other;
        // The length of the console text ties the operation to what had been printed before it.
        b->rep_.cache_ops.push_back({kind, op, ea, pc, b->rep_.console.size()});
        // Without a move there is no copy that the line would have to wait for.
        if (!b->in_boot_main_ && b->rep_.copy.moved) b->check_line_copied(ea, pc);
        if (kind == CacheOpKind::writeback_inv_d) ++b->rep_.writeback_inv_d_count;
        if (kind == CacheOpKind::invalidate_i) ++b->rep_.invalidate_i_count;
    } else if (is_sync(w) && boot_stage_code) {
        // The count of cache operations so far lets check_cache_ops see whether the sync came
        // after the last of the start-up's.
        b->rep_.syncs.push_back({pc, b->rep_.cache_ops.size()});
        if (!b->in_boot_main_ && b->rep_.copy.moved) b->watch_link_range();
    } else if (is_mtc0(w) && boot_stage_code) {
        // The hook runs before the instruction: rt still holds the word it writes.
        b->rep_.cp0_ops.push_back({Cp0OpKind::mtc0, (w >> 11) & 31, w & 7, b->gpr((w >> 16) & 31), pc});
    } else if (is_ehb(w) && boot_stage_code) {
        b->rep_.cp0_ops.push_back({Cp0OpKind::ehb, 0, 0, 0, pc});
    } else if (is_self_loop(w, pc) && pc != b->stop_at_) {  // --expect ADDRESS names a loop: a stop there
        // This branch does not ask for boot_stage_code, because a loop in the running kernel also
        // ends the run. The loop would never leave by itself, so the hook stops it on first
        // arrival.
        b->capture_stop_registers();
        // Stays false without symbols, since halt_ is then null; evaluate looks at it only when
        // there are symbols.
        b->rep_.halt_in_halt_routine = b->halt_ && pc >= b->halt_->value && pc < b->halt_->value + b->halt_->size;
        if (b->uart_busy_ > 0) b->fail("the transmitter is still sending at the halt");
        b->request_stop(StopReason::halt, pc, "endless loop at " + hex32(pc) + " (" + b->range_of(pc) + ")");
    }
}

std::string Board::range_of(std::uint32_t address) const {
    // Asked first, since the kernel may cover the place where the start-up was loaded. An address
    // below the area wraps to a large difference and fails the test.
    if (rep_.kernel.entered && address - memory_map::kernel_load_address <
                               (rep_.kernel.known ? rep_.kernel.size : memory_map::kernel_area_limit))
        return "kernel";
    auto it = std::upper_bound(routines_.begin(), routines_.end(), address,
                               [](std::uint32_t a, const Symbol& s) { return a < s.value; });
    // The search gives the first routine that starts beyond the address, so the one before it is
    // the only candidate, and its size decides. With a routine of 0x40 bytes at 0x100 and the next
    // at 0x200, 0x120 belongs to the first and 0x150 to neither.
    if (it != routines_.begin()) {
        --it;
        if (address - it->value < it->size) return it->name;
    }
    // Symbols hold link addresses, so the start-up running in the load area is recognised by its
    // place alone.
    if (!in_boot_main_ && address - rep_.load_address < code_size_) return "startup";
    return "unknown";
}

void Board::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    auto* b = static_cast<Board*>(self);
    const std::uint32_t n = size / 4;
    // Tested before the block is counted, so executed_ does not pass the budget: with 998 of 1000
    // spent, a block of 5 instructions ends the run at its start. A budget of 0 means no limit.
    if (b->opt_.budget && b->executed_ + n > b->opt_.budget) {
        b->capture_stop_registers();
        b->request_stop(StopReason::budget, static_cast<std::uint32_t>(address),
                        "instruction budget of " + std::to_string(b->opt_.budget) + " spent");
        return;
    }
    const std::uint32_t pc = static_cast<std::uint32_t>(address);
    // This hook runs before the kernel-entry code hook of the same block: the
    // count ends at the kernel's first block (the entry's own first block aside).
    if (pc == memory_map::kernel_load_address && b->executed_ != 0) b->counting_ = false;
    // Raised after the test above, which uses zero to recognise the very first block of the run.
    b->executed_ += n;
    if (!b->counting_ || b->rep_.kernel.entered) return;
    b->rep_.instructions += n;
    // The decoder's loops run hundreds of millions of blocks: name each block once.
    BlockSlot& c = b->block_cache_[(pc >> 2) % block_cache_size];
    // Start and size must both match, because two blocks can begin at one address and differ in
    // length.
    if (c.pc != pc || c.size != size) c = {pc, size, b->count_slot(pc, size)};
    b->counts_[c.slot].instructions += n;
}

std::uint32_t Board::count_slot(std::uint32_t pc, std::uint32_t size) {
    const std::string routine = range_of(pc);
    const auto has = [&](const char* part) { return routine.find(part) != std::string::npos; };
    const char* range = "other";
    // The first match wins. Outside the start-up, a block that holds a maintenance CACHE
    // instruction goes to kernel_area_maintenance whatever its routine is called; c - pc wraps for
    // an instruction in front of the block and so fails the test.
    if (routine == "startup") range = "startup";
    else if (std::any_of(maintenance_pcs_.begin(), maintenance_pcs_.end(),
                         [&](std::uint32_t c) { return c - pc < size; }))
        range = "kernel_area_maintenance";
    else if (has("uart_") || has("console_") || has("lp_")) range = "console";
    else if (has("payload_") || has("header")) range = "header";
    else if (has("decode") || has("Lzma") || has("lzma") || routine == "memcpy" || routine == "memset")
        range = "decoding";
    // A linear search is enough, because on_block comes here only when its cache misses.
    for (std::uint32_t i = 0; i < counts_.size(); ++i)
        if (counts_[i].routine == routine && counts_[i].range == range) return i;
    counts_.push_back({routine, range, 0});
    return static_cast<std::uint32_t>(counts_.size() - 1);
}

bool Board::on_invalid_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                              void* self) {
    auto* b = static_cast<Board*>(self);
    const Access access = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT   ? Access::fetch
                          : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? Access::store
                                                                                       : Access::load;
    // False tells Unicorn that the access was not repaired, so emulation ends. The first recorded
    // stop keeps its registers and its reason.
    if (b->stop_ != StopReason::none) return false;
    b->capture_stop_registers();
    const auto at = static_cast<std::uint32_t>(address);
    // For a fetch the failing address is itself the pc, so the description is complete at once. No
    // fault key is set, and run makes no replay.
    if (access == Access::fetch) {
        b->rep_.fault = describe_unmapped_access(access, at, static_cast<unsigned>(size), at);
        b->request_stop(StopReason::cpu_fault, at, to_text(*b->rep_.fault));
        return false;
    }
    // The pc read here may be the block's first: locate_fault finds the instruction.
    b->unmapped_ = UnmappedAccess{access, at, static_cast<unsigned>(size)};
    // The kind of access and the address form the key by which a replay recognises the same fault.
    b->note_fault((access == Access::store ? "store to " : "load from ") + hex32(at));
    // The zero pc and the empty text hold the place until locate_fault fills them in.
    b->request_stop(StopReason::cpu_fault, 0, "");
    return false;
}

// Remembers the fault; in a replay, also the instruction that met it.
void Board::note_fault(std::string key) {
    fault_key_ = key;
    FaultTrace* t = trace_;
    if (!t) return;
    t->fault = std::move(key);
    // The first replay watches blocks and no single instructions, so it has no last_pc and records
    // no site.
    if (!t->last_pc) return;
    FaultSite site;
    site.pc = *t->last_pc;
    site.word = ram_word(site.pc);
    // Left empty when pc is the first word of RAM and nothing precedes it.
    if (host(site.pc - 4, 4)) site.previous_word = ram_word(site.pc - 4);
    for (unsigned i = 0; i < 32; ++i) site.gpr[i] = gpr(i);
    t->site = site;
}

void Board::on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
    auto* b = static_cast<Board*>(self);
    // Once a stop is recorded, an exception on the way out must not replace its registers.
    if (b->stop_ != StopReason::none) return;
    b->capture_stop_registers();
    // The pc reads 0 (or the next instruction) here: locate_fault finds it.
    b->unicorn_exception_ = intno;
    b->note_fault("exception " + std::to_string(intno));
    b->request_stop(StopReason::cpu_fault, 0, "CPU exception (Unicorn's number " + std::to_string(intno) + ")");
}

void Board::on_trace_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    // Overwritten at each block, so after the run it names the last one entered.
    static_cast<Board*>(self)->trace_->last_block = {static_cast<std::uint32_t>(address), size};
}

void Board::on_trace_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    // The hook runs before the instruction, so an instruction that faults has already been noted
    // here.
    static_cast<Board*>(self)->trace_->last_pc = static_cast<std::uint32_t>(address);
}

// Unicorn names an exception by its own number and leaves no pc, and the pc
// its memory hooks read can be the block's first. The boot is deterministic:
// the same run again with a hook on every block finds the block that faulted,
// and once more with a hook on that block's instructions the one that began
// last. Only a faulted run pays for the replays.
void Board::locate_fault() {
    Options replay = opt_;
    // The first run has already echoed the console and called the callbacks; a replay must do
    // neither again.
    replay.echo_console = false;
    replay.on_boot_main = nullptr;
    replay.on_stop = nullptr;
    const auto rerun = [&](FaultTrace& trace) {
        Report scratch;
        try {
            Board again(replay, scratch, &trace);
            again.run();
        } catch (const LoadError&) {
            return false;
        }
        // A replay that ended in another way, for example in a timeout, proves nothing about this
        // fault. The fault is then reported without a pc.
        return trace.fault == fault_key_;
    };
    std::optional<FaultSite> site;
    FaultTrace blocks;
    blocks.blocks = true;
    // A block of size zero would put the end of the watched range before its start, which Unicorn
    // reads as all addresses.
    if (rerun(blocks) && blocks.last_block && blocks.last_block->second != 0) {
        FaultTrace code;
        // The end is inclusive: a block of 16 bytes at 0x80002000 is watched from 0x80002000 to
        // 0x8000200F.
        code.code = {blocks.last_block->first, blocks.last_block->first + blocks.last_block->second - 1};
        if (rerun(code)) site = code.site;
    }
    // The interrupt hook and the memory hook each set their own member together with the key, and
    // the first stop shuts the other out. So without an exception number, unmapped_ holds a value.
    if (unicorn_exception_)
        rep_.fault = describe_exception(*unicorn_exception_, site);
    else
        rep_.fault = describe_unmapped_access(unmapped_->access, unmapped_->address, unmapped_->size,
                                              site ? std::optional<std::uint32_t>(site->pc) : std::nullopt);
    // Zero stands in for an unknown pc, and stop_pc_known tells that apart from a real address
    // zero.
    rep_.stop_pc = rep_.fault->pc.value_or(0);
    rep_.stop_pc_known = rep_.fault->pc.has_value();
    rep_.stop_detail = to_text(*rep_.fault);
}

void Board::on_checked_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* b = static_cast<Board*>(self);
    // After the kernel entry the stores are the kernel's, and the boot stage's areas no longer
    // apply.
    if (b->rep_.kernel.entered) return;
    b->record_write_fault(address, size);
}

void Board::on_link_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* b = static_cast<Board*>(self);
    if (b->rep_.kernel.entered) return;
    // Before boot_main a single message covers the whole mistake, as a late copy would store word
    // after word. Afterwards each store is recorded like one outside the allowed areas.
    if (!b->in_boot_main_) {
        if (!b->late_link_store_failed_)
            b->fail("start-up: store into the link range at " + hex32(static_cast<std::uint32_t>(address)) +
                    " after its sync (pc " + hex32(b->pc()) + ")");
        b->late_link_store_failed_ = true;
    } else {
        b->record_write_fault(address, size);
    }
}

void Board::on_uart_alias(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* b = static_cast<Board*>(self);
    // The access still goes on to the UART model, which is why uart_read and uart_write return
    // early once this fault is the stop reason.
    b->uart_fault(b->pc(), std::to_string(size) + (type == UC_MEM_WRITE ? "-byte store to " : "-byte load from ") +
                               hex32(static_cast<std::uint32_t>(address)) + ", the UART's cached alias");
}

// ---- the UART ----

std::uint64_t Board::uart_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    auto* b = static_cast<Board*>(self);
    // Unicorn passes the offset within the page; the KSEG1 address is rebuilt for comparison and
    // for the messages.
    const std::uint32_t address = memory_map::kseg1_base + uart_page + static_cast<std::uint32_t>(offset);
    const std::uint32_t pc = b->pc();
    if (b->stop_ == StopReason::uart_fault) return 0;  // refused through the cached alias
    if (size != 4 || offset % 4 != 0) {
        b->uart_fault(pc, std::to_string(size) + "-byte load at " + hex32(address));
        return 0;
    }
    // The line status register is the only one the model answers; a load from another ends the
    // run.
    if (address != memory_map::uart_lsr) {
        b->uart_fault(pc, "load from UART register " + hex32(address));
        return 0;
    }
    // With uart_busy_reads at 2, the two loads after a store report THRE alone and the third adds
    // TEMT. Code that waits for THRE only therefore stores too early and is caught in uart_write.
    if (b->uart_busy_ > 0) {
        --b->uart_busy_;
        return memory_map::uart_lsr_thre;  // shift register still sending
    }
    return memory_map::uart_lsr_thre | memory_map::uart_lsr_temt;
}

void Board::uart_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    auto* b = static_cast<Board*>(self);
    const std::uint32_t address = memory_map::kseg1_base + uart_page + static_cast<std::uint32_t>(offset);
    const std::uint32_t pc = b->pc();
    if (b->stop_ == StopReason::uart_fault) return;  // refused through the cached alias
    std::string fault;
    if (size != 4 || offset % 4 != 0)
        fault = std::to_string(size) + "-byte store at " + hex32(address);
    else if (address != memory_map::uart_thr)
        fault = "store to UART register " + hex32(address);
    else if (b->uart_busy_ > 0)
        fault = "THR store while the transmitter is not empty";
    // The tests run from width to register to transmitter state, and the first that fails is the
    // one reported. A refused store prints nothing.
    if (!fault.empty()) {
        b->uart_fault(pc, fault);
        return;
    }
    // Only the low byte of the stored word is transmitted.
    const char c = static_cast<char>(value & 0xFF);
    b->rep_.console.push_back(c);
    if (b->opt_.echo_console) {
        std::fputc(static_cast<unsigned char>(c), stdout);
        std::fflush(stdout);
    }
    // Zero makes the transmitter empty again at once.
    b->uart_busy_ = b->opt_.uart_busy_reads;
}

// ---- results ----

void Board::capture_stop_registers() {
    // In the MIPS calling convention a0 to a3 are registers 4 to 7, and register 29 is sp.
    for (unsigned i = 0; i < 4; ++i) rep_.args_at_stop[i] = gpr(4 + i);
    rep_.sp_at_stop = gpr(29);
    rep_.status_at_stop = status();
}

void Board::finish_kernel_area() {
    KernelArea& k = rep_.kernel;
    // The size in the image's header comes before that of the expected file. With neither there is
    // no area to hash, and known stays false.
    if (header_size_) {
        k.known = true;
        k.size = *header_size_;
    } else if (expected_kernel_) {
        k.known = true;
        k.size = static_cast<std::uint32_t>(expected_kernel_->size());
    }
    if (!k.known) return;
    const std::uint8_t* p = host(memory_map::kernel_load_address, k.size);
    if (!p) {
        fail("the kernel area of " + std::to_string(k.size) + " bytes runs past the end of RAM");
        return;
    }
    k.sha256 = sha256_hex(p, k.size);
    // The sizes are compared first, so memcmp does not read past the end of the expected file.
    if (expected_kernel_)
        k.matches_expected = expected_kernel_->size() == k.size && std::memcmp(p, expected_kernel_->data(), k.size) == 0;
}

void Board::check_cache_ops() {
    // Operations below this index belong to the start-up, those from it on to the code after
    // boot_main was reached.
    const std::size_t split = rep_.boot_main.cache_ops_before;
    const auto expect_pairs = [&](std::size_t from, std::size_t to, std::uint32_t first, std::uint32_t lines,
                                  const char* what) {
        // Each line takes two operations, so three lines need six. The count is settled first
        // because the loop below indexes the list by it.
        if (to - from != 2 * std::uint64_t{lines}) {
            fail(std::string(what) + ": " + std::to_string(to - from) + " cache operations, expected " +
                 std::to_string(2 * std::uint64_t{lines}));
            return;
        }
        // The order is fixed as well as the set: line i stands at positions 2i and 2i + 1, in
        // rising order. The check ends at the first wrong line, since the lines behind a slip
        // would all differ.
        for (std::uint32_t i = 0; i < lines; ++i) {
            const CacheOp& d = rep_.cache_ops[from + 2 * i];
            const CacheOp& in = rep_.cache_ops[from + 2 * i + 1];
            const std::uint32_t line = first + i * memory_map::cache_line_size;
            if (d.kind != CacheOpKind::writeback_inv_d || in.kind != CacheOpKind::invalidate_i || d.address != line ||
                in.address != line) {
                fail(std::string(what) + ": line " + hex32(line) +
                     " not maintained as Hit_Writeback_Inv_D then Hit_Invalidate_I");
                return;
            }
        }
    };
    if (rep_.copy.moved) {
        expect_pairs(0, split, memory_map::link_address,
                     (rep_.link.relocation_end - memory_map::link_address) / memory_map::cache_line_size,
                     "start-up cache maintenance");
        // Only a count of exactly one reaches the next test, so syncs[0] exists there.
        if (rep_.boot_main.syncs_before != 1)
            fail("start-up: " + std::to_string(rep_.boot_main.syncs_before) + " syncs, expected 1");
        else if (rep_.syncs[0].cache_ops_before != split)
            fail("start-up: the sync does not follow the last cache operation");
    } else if (split != 0 || rep_.boot_main.syncs_before != 0) {
        fail("start-up entered at its link address did cache operations or a sync");
    }
    // A size of zero has no last byte: size - 1 would wrap to an address in front of the area.
    if (rep_.kernel.entered && rep_.kernel.known && rep_.kernel.size > 0) {
        // First and last byte are rounded down to their lines. With 32-byte lines, an area of 0x20
        // bytes at 0x80001010 ends at 0x8000102F and touches the lines at 0x80001000 and
        // 0x80001020, so two lines are expected, not one.
        const std::uint32_t first = memory_map::kernel_load_address & ~(memory_map::cache_line_size - 1);
        const std::uint32_t last =
            (memory_map::kernel_load_address + rep_.kernel.size - 1) & ~(memory_map::cache_line_size - 1);
        expect_pairs(split, rep_.cache_ops.size(), first, (last - first) / memory_map::cache_line_size + 1,
                     "kernel area cache maintenance");
        // on_scanned records no sync once the kernel is entered, so a larger total comes from the
        // boot stage itself.
        if (rep_.syncs.size() != rep_.boot_main.syncs_before) fail("a sync after the start-up");
    }
}

// a0-a3 as entered and Status as the start-up sets it, at boot_main and again
// at the kernel entry.
void Board::check_args_and_status(const char* where, const std::array<std::uint32_t, 4>& args,
                                  std::uint32_t status) {
    for (unsigned i = 0; i < 4; ++i)
        if (args[i] != opt_.args[i])
            fail("a" + std::to_string(i) + " at " + where + " is " + hex32(args[i]) + ", entered with " +
                 hex32(opt_.args[i]));
    // The whole register is compared. The expected value is made from Status at entry, so a change
    // to a bit the rule does not mention also fails.
    if (status != rep_.status_expected)
        fail(std::string("Status at ") + where + " is " + hex32(status) + ", expected " + hex32(rep_.status_expected));
}

void Board::check_boot_main_state() {
    const BootMainState& s = rep_.boot_main;
    // The calling convention has the caller leave room for the four argument registers, so sp
    // stands that far below the top of the stack.
    const std::uint32_t sp = rep_.link.stack_top - memory_map::arg_save_area_size;
    if (s.sp != sp) fail("sp at boot_main is " + hex32(s.sp) + ", expected " + hex32(sp));
    if (!s.bss_zero) fail("BSS not zero at boot_main");
    check_args_and_status("boot_main", s.args, s.status);
    if (rep_.copy.checked && rep_.copy.mismatched_words != 0)
        fail("link range at boot_main: " + std::to_string(rep_.copy.mismatched_words) +
             " words differ from the copy of the load area, first at " + hex32(rep_.copy.first_mismatch));
}

void Board::evaluate() {
    // Everything here only adds to the failures, so one run can report several problems at once.
    switch (opt_.expect) {
        case Expect::kernel:
            // The entry is what counts, not the stop. When the kernel runs on, the stop comes
            // later, and a halt or the stop address is then a good end.
            if (!rep_.kernel.entered) fail(std::string("expected the kernel entry, stopped: ") + to_string(stop_) +
                                      (rep_.stop_detail.empty() ? "" : " (" + rep_.stop_detail + ")"));
            else if (opt_.run_kernel && stop_ != StopReason::halt && stop_ != StopReason::stop_address)
                fail(std::string("the kernel run ended in ") + to_string(stop_) + " (" + rep_.stop_detail + ")");
            break;
        case Expect::halt:
            if (stop_ != StopReason::halt)
                fail(std::string("expected a halt, stopped: ") + to_string(stop_) + " (" + rep_.stop_detail + ")");
            else if (rep_.symbols && !rep_.halt_in_halt_routine)
                fail("expected a halt in halt, stopped in another loop (" + rep_.stop_detail + ")");
            break;
        case Expect::address:
            // The address is compared too, because stop_at may name another place than the
            // expected one.
            if (stop_ != StopReason::stop_address || rep_.stop_pc != opt_.expect_address)
                fail("expected to reach " + hex32(opt_.expect_address) + ", stopped: " + to_string(stop_) + " (" +
                     rep_.stop_detail + ")");
            break;
    }
    for (const std::string& u : rep_.uart_faults) fail("UART: " + u);
    // A total above zero means that the first entry exists, since the list is filled before its
    // limit applies.
    if (rep_.write_faults_total)
        fail(std::to_string(rep_.write_faults_total) + " stores outside the boot stage's areas, first at " +
             hex32(rep_.write_faults[0].address) + " (pc " + hex32(rep_.write_faults[0].pc) + ")");
    // The cache and state checks rest on what on_boot_main recorded, and that hook is added only
    // when there are symbols.
    if (rep_.symbols && rep_.boot_main.reached) {
        check_boot_main_state();
        check_cache_ops();
    } else if (rep_.symbols && opt_.expect == Expect::kernel) {
        fail("boot_main was never reached");
    }
    // A run without symbols can still end as ok, so the report names what was not judged.
    if (!rep_.symbols)
        rep_.checks_skipped = {"the link map", "the state at boot_main (sp, a0-a3, Status, BSS)",
                               "the copy into the link range", "the start-up's and the kernel area's cache maintenance",
                               "the halt loop lying in halt"};
    if (rep_.kernel.entered) check_args_and_status("the kernel entry", rep_.kernel.args, rep_.kernel.status);
    if (rep_.kernel.matches_expected == false) fail("the kernel area differs from the expected kernel");
}

void Board::run() {
    // The order matters: load tests addresses against the RAM mapped here, and the hooks further
    // down need the link map and symbols that load provides.
    map_memory();
    load();

    // Place the image, then the known pattern over what the copy reads behind it.
    std::uint8_t* dst = host_mut(image_.vaddr, image_.bytes.size());
    // load has already found the whole image to lie in RAM, so dst is not null.
    std::memcpy(dst, image_.bytes.data(), image_.bytes.size());
    // The start-up copies the full link range, which can be longer than the image, and so reads
    // behind its end. With 0x3000 bytes of image and a range of 0x3400, the 0x400 bytes after the
    // image get the pattern, cut off at the end of RAM.
    const std::uint32_t link_len = rep_.link.relocation_end - memory_map::link_address;
    const std::uint64_t fill_begin = memory_map::physical(image_.vaddr) + std::uint64_t{image_.bytes.size()};
    const std::uint64_t fill_end = std::min<std::uint64_t>(memory_map::physical(image_.vaddr) + std::uint64_t{link_len}, ram_size_);
    for (std::uint64_t p = fill_begin; p < fill_end; ++p)
        ram_[p] = fill_pattern_byte(static_cast<std::uint32_t>(p - fill_begin));
    // Pokes come after the image and the pattern so that they win, and before take_copy_snapshot
    // so that the expected copy contains them.
    for (const auto& [address, value] : opt_.pokes) {
        if (auto why = poke_problem(address, ram_size_)) throw LoadError("cannot poke " + hex32(address) + ": it " + *why);
        std::uint8_t* w = host_mut(address, 4);
        std::memcpy(w, &value, 4);
    }

    // Hooks.
    scan_for_hooks(image_.vaddr, image_.bytes.data(), code_size_, true);
    // The same bytes are scanned for both places they run at, because hooks sit at fixed addresses
    // and whether a jump leads to itself depends on its pc.
    scan_for_hooks(memory_map::link_address, image_.bytes.data(), code_size_, false);
    add_code_hook(memory_map::kernel_load_address, on_kernel_address);
    // Without symbols in_boot_main_ stays false, and on_scanned counts instructions at all scanned
    // addresses as the boot stage's until the kernel entry.
    if (rep_.symbols) add_code_hook(rep_.boot_main_address, on_boot_main);
    std::optional<std::uint32_t> stop_at = opt_.stop_at;
    // An explicit stop address takes precedence over the expected one.
    if (opt_.expect == Expect::address && !stop_at) stop_at = opt_.expect_address;
    if (stop_at) {
        stop_at_ = *stop_at;
        add_code_hook(*stop_at, on_stop_at);
    }
    uc_hook h;
    // Begin above end, here 1 and 0, makes a Unicorn hook cover every address.
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_memory), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0);
    counting_ = opt_.count_instructions;
    rep_.instructions_counted = counting_;
    // This callback runs for each block executed, so it is added only when a budget or a count
    // needs it.
    if (opt_.budget || counting_) uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
    if (opt_.check_writes) add_write_checks();
    add_uart_alias_check();
    if (trace_ && trace_->blocks)
        uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_trace_block), this, 1, 0);
    if (trace_ && trace_->code)
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_trace_code), this, trace_->code->first,
                    trace_->code->second);

    // Registers at entry.
    for (unsigned i = 0; i < 4; ++i) {
        // Unicorn takes a pointer to the value, so each argument goes through a local.
        std::uint32_t v = opt_.args[i];
        uc_reg_write(uc_, UC_MIPS_REG_4 + static_cast<int>(i), &v);
    }
    if (opt_.status) {
        std::uint32_t v = *opt_.status;
        uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &v);
    }
    // Read back from the engine, so it is right also when no Status option was given and the
    // engine's own value stands.
    rep_.status_entry = status();
    rep_.status_expected = status_rule(rep_.status_entry);
    take_copy_snapshot();

    std::uint32_t pc = image_.entry;
    // Unicorn counts microseconds: 2.5 seconds become 2500000. The limit holds for each
    // uc_emu_start, so the part after a kernel pause starts with a fresh allowance.
    const std::uint64_t timeout_us = static_cast<std::uint64_t>(opt_.timeout_seconds * 1e6);
    for (;;) {
        // The end address lies in the last word of the address space, so in practice a hook, an
        // error or the timeout ends the run. The final 0 sets no instruction limit.
        const uc_err err = uc_emu_start(uc_, pc, 0xFFFFFFFCu, timeout_us, 0);
        // A pause counts only if nothing else asked for a stop. Clearing the flag makes the next
        // return from Unicorn the end of the run.
        if (kernel_pause_ && stop_ == StopReason::none && err == UC_ERR_OK) {
            // Into the kernel: its own halt loops become stops too.
            kernel_pause_ = false;
            // Without its size, the whole area the kernel may occupy.
            const std::uint32_t span = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                rep_.kernel.known ? rep_.kernel.size : memory_map::kernel_area_limit,
                ram_size_ - memory_map::physical(memory_map::kernel_load_address)));
            scan_for_hooks(memory_map::kernel_load_address, host(memory_map::kernel_load_address, span), span, true,
                           true);
            // Blocks translated before the new hooks were added do not call them, so the
            // translations of this range are dropped.
            uc_ctl_remove_cache(uc_, memory_map::kernel_load_address, memory_map::kernel_load_address + span);
            // Continues at the paused instruction, the kernel's first, which has not executed yet.
            pc = this->pc();
            continue;
        }
        // No hook named a reason, so Unicorn ended by itself: with an error, by timeout or at the
        // end address.
        if (stop_ == StopReason::none) {
            if (err != UC_ERR_OK) {
                capture_stop_registers();
                stop_ = StopReason::cpu_fault;
                rep_.stop_pc = this->pc();
                rep_.stop_detail = std::string(uc_strerror(err)) + " at pc " + hex32(rep_.stop_pc);
            } else {
                std::size_t timed_out = 0;
                uc_query(uc_, UC_QUERY_TIMEOUT, &timed_out);
                capture_stop_registers();
                stop_ = timed_out ? StopReason::timeout : StopReason::cpu_fault;
                rep_.stop_pc = this->pc();
                rep_.stop_detail = timed_out ? "wall-clock timeout" : "emulation ended at " + hex32(rep_.stop_pc);
            }
        }
        break;
    }
    // Only faults that left a key need a replay, and a replay must not start further ones.
    if (stop_ == StopReason::cpu_fault && fault_key_ && !trace_) locate_fault();
    rep_.stop = stop_;
    // One routine can own several counters, one for each range its blocks fell into, so the totals
    // are summed here.
    for (const Count& c : counts_) {
        rep_.instructions_by_routine[c.routine] += c.instructions;
        rep_.instructions_by_range[c.range] += c.instructions;
    }
    // The entry hook does this when the kernel is reached. A run that stopped earlier is still
    // compared with the expected file, using the area as it stands.
    if (!rep_.kernel.entered && expected_kernel_) finish_kernel_area();
    // Called while the engine and RAM still exist, so the callback can read registers and memory.
    if (opt_.on_stop) opt_.on_stop(*this);
    evaluate();
}

}  // namespace

// The board is gone before the report is returned. A LoadError becomes part of the report and
// counts as a failure, which makes ok false; other exceptions pass on to the caller.
Report run_boot(const Options& options) {
    Report report;
    try {
        Board board(options, report);
        board.run();
    } catch (const LoadError& e) {
        report.load_error = e.what();
        report.failures.push_back(e.what());
    }
    report.ok = report.failures.empty();
    return report;
}

}  // namespace bootsim
