// The emulated board: Unicorn with RAM from physical 0 and the UART model on
// its page, the image placed and entered as the previous stage would, and the
// hooks that watch the boot stage. Hooks sit only where the boot stage's rare
// events happen (CACHE, SYNC, MTC0 and EHB instructions, halt loops,
// boot_main, the kernel entry), so the copy and the decoding run without any.
// What the hooks see goes into the Report; verdicts.cpp judges it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include "boot/cp0.h"
#include "tools/bootsim/board_rules.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/image_load.hpp"
#include "tools/bootsim/instruction_counter.hpp"
#include "tools/bootsim/mips_instructions.hpp"
#include "tools/bootsim/sha256.hpp"
#include "tools/bootsim/startup_copy.hpp"
#include "tools/bootsim/store_areas.hpp"
#include "tools/bootsim/uart_model.hpp"
#include "tools/bootsim/verdicts.hpp"

namespace bootsim {

std::uint32_t Machine::read_word(std::uint32_t address) const {
    const std::vector<std::uint8_t> b = read(address, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

namespace {

// KSEG0 and KSEG1 end where KSEG2 (mapped, never used here) begins.

// The UART's 4 KiB page, mapped physically at uart_page.
constexpr std::uint32_t uart_page_size = ram_page_size;

constexpr std::uint32_t kept_write_faults = 64;

// What a replay of a faulted run looks for (Board::locate_fault): the block
// that was entered last, then the instruction within it that began last.
struct FaultTrace {
    bool blocks = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> code;  // [first, last] to watch per instruction
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_block;  // start, bytes
    std::optional<std::uint32_t> last_pc;
    std::optional<std::string> fault;  // which fault the replay met (Board::fault_key_)
    std::optional<FaultSite> site;     // with code: where it came
};

struct UnmappedAccess {
    Access access;
    std::uint32_t address;
    unsigned size;
};

class Board final : public Machine {
public:
    Board(const Options& options, Report& report, FaultTrace* trace = nullptr)
        : opt_(options), rep_(report), trace_(trace), uart_(options.uart_busy_reads) {}
    ~Board() override {
        if (uc_) uc_close(uc_);
        if (ram_) munmap(ram_, ram_size_);
    }

    void run();

    // Machine
    std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t size) const override {
        const std::uint8_t* p = host(address, size);
        if (!p) throw std::out_of_range("bootsim: read outside RAM at " + hex32(address));
        return {p, p + size};
    }
    std::uint32_t pc() const override { return reg(UC_MIPS_REG_PC); }
    std::uint32_t gpr(unsigned index) const override { return reg(UC_MIPS_REG_0 + static_cast<int>(index & 31)); }
    std::uint32_t status() const override { return reg(UC_MIPS_REG_CP0_STATUS); }

private:
    std::uint32_t reg(int id) const {
        std::uint32_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    // Host pointer for [address, address+size) of KSEG0/KSEG1, or nullptr.
    const std::uint8_t* host(std::uint32_t address, std::uint64_t size) const {
        if (!memory_map::in_kseg0_or_kseg1(address)) return nullptr;
        const std::uint64_t phys = memory_map::physical(address);
        if (phys + size > ram_size_) return nullptr;
        return ram_ + phys;
    }
    std::uint8_t* host_mut(std::uint32_t address, std::uint64_t size) {
        return const_cast<std::uint8_t*>(host(address, size));
    }
    std::uint32_t ram_word(std::uint32_t address) const {
        const std::uint8_t* p = host(address, 4);
        if (!p) return 0;
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // The board itself could not do its job (a hook it could not add).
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
        if (stop_ == StopReason::none) {
            stop_ = reason;
            rep_.stop_pc = pc;
            rep_.stop_detail = std::move(detail);
        }
        uc_emu_stop(uc_);
    }

    void load();
    void map_memory();
    void place_image();
    void add_code_hook(std::uint32_t address, void (*cb)(uc_engine*, std::uint64_t, std::uint32_t, void*));
    void scan_for_hooks(std::uint32_t base, const std::uint8_t* code, std::uint32_t size, bool load_area,
                        bool loops_only = false);
    void add_hooks();
    void add_write_checks();
    void add_uart_alias_check();
    void watch_link_range();
    void enter_kernel_run();
    void note_stop_without_hook(uc_err err);
    void locate_fault();
    void note_fault(std::string key);
    void finish_kernel_area();
    void capture_stop_registers();
    std::string place_of(std::uint32_t address) const;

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
    UartModel uart_;

    LoadedImage img_;

    std::set<std::uint32_t> scanned_;             // addresses with a hook from scan_for_hooks
    std::vector<std::uint32_t> maintenance_pcs_;  // CACHE instructions outside the start-up
    unsigned kernel_address_hits_ = 0;
    bool in_boot_main_ = false;
    bool kernel_pause_ = false;  // stopped at the kernel entry to arm the kernel's halt hooks
    StopReason stop_ = StopReason::none;
    std::uint64_t executed_ = 0;
    bool counting_ = false;
    std::optional<InstructionCounter> counter_;  // --count-instructions

    std::vector<std::uint8_t> copy_expected_;  // the link range as the copy must leave it
    // Stores into the link range: after the start-up's sync none may come
    // before boot_main, and with --check-writes none after it either.
    std::vector<uc_hook> link_hooks_;
    std::uint32_t stop_at_ = 1;  // no instruction at an odd address
};

// ---- loading ----

void Board::map_memory() {
    if (auto why = ram_size_problem(opt_.ram_size)) throw LoadError("RAM size " + hex32(opt_.ram_size) + " " + *why);
    ram_size_ = opt_.ram_size;
    void* p = mmap(nullptr, ram_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw LoadError("cannot allocate the emulated RAM");
    ram_ = static_cast<std::uint8_t*>(p);
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_) != UC_ERR_OK)
        throw LoadError("cannot open the Unicorn MIPS engine");
    if (uc_mem_map_ptr(uc_, 0, ram_size_, UC_PROT_ALL, ram_) != UC_ERR_OK)
        throw LoadError("cannot map the emulated RAM");
    if (uc_mmio_map(uc_, uart_page, uart_page_size, uart_read, this, uart_write, this) != UC_ERR_OK)
        throw LoadError("cannot map the UART");
}

void Board::load() {
    img_ = load_image(opt_, static_cast<std::uint32_t>(ram_size_), rep_);
}

// The image, then the known pattern over what the copy reads behind it, then the pokes.
void Board::place_image() {
    const BootImage& image = img_.image;
    std::memcpy(host_mut(image.vaddr, image.bytes.size()), image.bytes.data(), image.bytes.size());
    const std::uint32_t link_len = rep_.link.relocation_end - memory_map::link_address;
    const std::uint64_t fill_begin = memory_map::physical(image.vaddr) + std::uint64_t{image.bytes.size()};
    const std::uint64_t fill_end =
        std::min<std::uint64_t>(memory_map::physical(image.vaddr) + std::uint64_t{link_len}, ram_size_);
    for (std::uint64_t p = fill_begin; p < fill_end; ++p)
        ram_[p] = fill_pattern_byte(static_cast<std::uint32_t>(p - fill_begin));
    for (const auto& [address, value] : opt_.pokes) {
        if (auto why = poke_problem(address, ram_size_)) throw LoadError("cannot poke " + hex32(address) + ": it " + *why);
        std::memcpy(host_mut(address, 4), &value, 4);
    }
}

// ---- hooks ----

void Board::add_code_hook(std::uint32_t address, void (*cb)(uc_engine*, std::uint64_t, std::uint32_t, void*)) {
    uc_hook h;
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(cb), this, address, address) != UC_ERR_OK)
        throw LoadError("cannot add a code hook at " + hex32(address));
}

// code: the bytes that will stand at base when they run (the link range is
// still empty when the image is loaded elsewhere).
void Board::scan_for_hooks(std::uint32_t base, const std::uint8_t* code, std::uint32_t size, bool load_area,
                           bool loops_only) {
    const std::optional<Symbol>& startup = img_.startup;
    for (std::uint32_t off = 0; off + 4 <= size; off += 4) {
        const std::uint32_t pc = base + off;
        std::uint32_t w;
        std::memcpy(&w, code + off, 4);
        const bool watched = !loops_only && (mips::is_cache(w) || mips::is_sync(w) || mips::is_mtc0(w) || mips::is_ehb(w));
        if (!watched && !mips::is_self_loop(w, pc)) continue;
        if (scanned_.insert(pc).second) add_code_hook(pc, on_scanned);
        const bool in_startup = startup && off - (startup->value - memory_map::link_address) < startup->size;
        if (!loops_only && mips::is_cache(w) && !load_area && !in_startup) maintenance_pcs_.push_back(pc);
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
    if (!link_hooks_.empty()) return;
    const std::uint32_t begin = memory_map::physical(memory_map::link_address);
    const std::uint32_t end = memory_map::physical(rep_.link.relocation_end);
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
    const StoreAreaInputs in{rep_.link, rep_.load_address, img_.properties, img_.header_size};
    for (const VirtualSpan& gap : forbidden_store_areas(allowed_store_areas(in))) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_checked_write), this, gap.begin,
                        gap.end - 1) != UC_ERR_OK)
            throw LoadError("cannot add a write hook");
    }
}

void Board::add_hooks() {
    const BootImage& image = img_.image;
    scan_for_hooks(image.vaddr, image.bytes.data(), img_.code_size, true);
    scan_for_hooks(memory_map::link_address, image.bytes.data(), img_.code_size, false);
    add_code_hook(memory_map::kernel_load_address, on_kernel_address);
    if (rep_.symbols) add_code_hook(rep_.boot_main_address, on_boot_main);
    std::optional<std::uint32_t> stop_at = opt_.stop_at;
    if (opt_.expect == Expect::address && !stop_at) stop_at = opt_.expect_address;
    if (stop_at) {
        stop_at_ = *stop_at;
        add_code_hook(*stop_at, on_stop_at);
    }
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_memory), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0);
    counting_ = opt_.count_instructions;
    rep_.instructions_counted = counting_;
    if (counting_) counter_.emplace(maintenance_pcs_);
    if (opt_.budget || counting_) uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
    if (opt_.check_writes) add_write_checks();
    add_uart_alias_check();
    if (trace_ && trace_->blocks)
        uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_trace_block), this, 1, 0);
    if (trace_ && trace_->code)
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_trace_code), this, trace_->code->first,
                    trace_->code->second);
}

void Board::on_kernel_address(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    // Entered at KERNEL_LOAD_ADDRESS, the start-up's first instruction comes through here too.
    if (b->kernel_address_hits_++ == 0 && b->rep_.entry_address == memory_map::kernel_load_address) return;
    if (b->rep_.kernel.entered) return;
    if (!b->uart_.idle()) b->rep_.sending_at_kernel_entry = true;
    b->rep_.kernel.entered = true;
    b->capture_stop_registers();
    b->rep_.kernel.args = b->rep_.args_at_stop;
    b->rep_.kernel.status = b->rep_.status_at_stop;
    b->finish_kernel_area();
    if (b->opt_.run_kernel) {
        b->kernel_pause_ = true;
        uc_emu_stop(b->uc_);
        return;
    }
    b->request_stop(StopReason::kernel_entry, static_cast<std::uint32_t>(address), "kernel entry");
}

void Board::on_boot_main(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    if (b->in_boot_main_) return;
    b->in_boot_main_ = true;
    BootMainState& s = b->rep_.boot_main;
    s.reached = true;
    s.pc = static_cast<std::uint32_t>(address);
    s.sp = b->gpr(29);
    for (unsigned i = 0; i < 4; ++i) s.args[i] = b->gpr(4 + i);
    s.status = b->status();
    s.bss_zero = true;
    for (std::uint32_t a = b->rep_.link.bss_start; a < b->rep_.link.bss_end; a += 4)
        if (b->ram_word(a) != 0) s.bss_zero = false;
    s.cache_ops_before = b->rep_.cache_ops.size();
    s.syncs_before = b->rep_.syncs.size();
    s.cp0_ops_before = b->rep_.cp0_ops.size();
    if (!b->copy_expected_.empty()) {
        b->rep_.copy.checked = true;
        count_copy_mismatches(b->ram_, b->copy_expected_, b->rep_.copy);
    }
    if (b->opt_.check_writes && b->rep_.copy.moved) {
        b->watch_link_range();
    } else {
        for (uc_hook h : b->link_hooks_) uc_hook_del(b->uc_, h);
        b->link_hooks_.clear();
    }
    if (b->opt_.on_boot_main) b->opt_.on_boot_main(*b);
}

void Board::on_stop_at(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    b->capture_stop_registers();
    b->request_stop(StopReason::stop_address, static_cast<std::uint32_t>(address), "stop address");
}

void Board::on_scanned(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* b = static_cast<Board*>(self);
    Report& r = b->rep_;
    const std::uint32_t pc = static_cast<std::uint32_t>(address);
    const std::uint32_t w = b->ram_word(pc);
    // The load area is the kernel's later: the start-up's instructions there
    // count only until boot_main; the kernel's own CACHE and SYNC are not ours.
    const bool boot_stage_code =
        !r.kernel.entered && (pc - memory_map::link_address < b->img_.code_size || !b->in_boot_main_);
    const bool in_startup = !b->in_boot_main_ && r.copy.moved;
    if (mips::is_cache(w) && boot_stage_code) {
        const std::uint32_t op = mips::cache_operation(w);
        const std::uint32_t ea = mips::effective_address(w, b->gpr(mips::cache_base(w)));
        const CacheOpKind kind = op == HIT_WRITEBACK_INV_D ? CacheOpKind::writeback_inv_d
                                 : op == HIT_INVALIDATE_I  ? CacheOpKind::invalidate_i
                                                           : CacheOpKind::other;
        r.cache_ops.push_back({kind, op, ea, pc, r.console.size()});
        // A start-up cache operation on a line of the link range: the line must
        // already hold its copy, or fetch may still see what stood there before.
        if (in_startup && !r.startup_maintained_before_copy && !b->copy_expected_.empty() &&
            memory_map::in_kseg0_or_kseg1(ea)) {
            const std::uint32_t line = memory_map::physical(ea) & ~(memory_map::cache_line_size - 1);
            if (!line_holds_its_copy(b->ram_, b->copy_expected_, line))
                r.startup_maintained_before_copy =
                    AddressAt{memory_map::link_address + (line - memory_map::physical(memory_map::link_address)), pc};
        }
    } else if (mips::is_sync(w) && boot_stage_code) {
        r.syncs.push_back({pc, r.cache_ops.size()});
        if (in_startup) b->watch_link_range();
    } else if (mips::is_mtc0(w) && boot_stage_code) {
        // The hook runs before the instruction: rt still holds the word it writes.
        r.cp0_ops.push_back({Cp0OpKind::mtc0, mips::rd(w), mips::mtc0_select(w), b->gpr(mips::rt(w)), pc});
    } else if (mips::is_ehb(w) && boot_stage_code) {
        r.cp0_ops.push_back({Cp0OpKind::ehb, 0, 0, 0, pc});
    } else if (mips::is_self_loop(w, pc) && pc != b->stop_at_) {  // --expect ADDRESS names a loop: a stop there
        b->capture_stop_registers();
        const std::optional<Symbol>& halt = b->img_.halt;
        r.halt_in_halt_routine = halt && pc >= halt->value && pc < halt->value + halt->size;
        if (!b->uart_.idle()) r.sending_at_halt = true;
        b->request_stop(StopReason::halt, pc, "endless loop at " + hex32(pc) + " (" + b->place_of(pc) + ")");
    }
}

// The routine an address lies in, or what else it is.
std::string Board::place_of(std::uint32_t address) const {
    if (rep_.kernel.entered && address - memory_map::kernel_load_address <
                                   (rep_.kernel.known ? rep_.kernel.size : memory_map::kernel_area_limit))
        return "kernel";
    if (const Symbol* routine = routine_at(img_.routines, address)) return routine->name;
    if (!in_boot_main_ && address - rep_.load_address < img_.code_size) return "startup";
    return "unknown";
}

void Board::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    auto* b = static_cast<Board*>(self);
    const std::uint32_t n = size / 4;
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
    b->executed_ += n;
    if (!b->counting_ || b->rep_.kernel.entered) return;
    b->rep_.instructions += n;
    b->counter_->add(pc, size, [b](std::uint32_t at) { return b->place_of(at); });
}

bool Board::on_invalid_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                              void* self) {
    auto* b = static_cast<Board*>(self);
    const Access access = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT   ? Access::fetch
                          : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? Access::store
                                                                                       : Access::load;
    if (b->stop_ != StopReason::none) return false;
    b->capture_stop_registers();
    const auto at = static_cast<std::uint32_t>(address);
    if (access == Access::fetch) {
        b->rep_.fault = describe_unmapped_access(access, at, static_cast<unsigned>(size), at);
        b->request_stop(StopReason::cpu_fault, at, to_text(*b->rep_.fault));
        return false;
    }
    // The pc read here may be the block's first: locate_fault finds the instruction.
    b->unmapped_ = UnmappedAccess{access, at, static_cast<unsigned>(size)};
    b->note_fault((access == Access::store ? "store to " : "load from ") + hex32(at));
    b->request_stop(StopReason::cpu_fault, 0, "");
    return false;
}

void Board::on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
    auto* b = static_cast<Board*>(self);
    if (b->stop_ != StopReason::none) return;
    b->capture_stop_registers();
    // The pc reads 0 (or the next instruction) here: locate_fault finds it.
    b->unicorn_exception_ = intno;
    b->note_fault("exception " + std::to_string(intno));
    b->request_stop(StopReason::cpu_fault, 0, "CPU exception (Unicorn's number " + std::to_string(intno) + ")");
}

void Board::on_trace_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    static_cast<Board*>(self)->trace_->last_block = {static_cast<std::uint32_t>(address), size};
}

void Board::on_trace_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Board*>(self)->trace_->last_pc = static_cast<std::uint32_t>(address);
}

void Board::on_checked_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* b = static_cast<Board*>(self);
    if (b->rep_.kernel.entered) return;
    b->record_write_fault(address, size);
}

void Board::on_link_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* b = static_cast<Board*>(self);
    if (b->rep_.kernel.entered) return;
    if (!b->in_boot_main_) {
        if (!b->rep_.startup_stored_after_sync)
            b->rep_.startup_stored_after_sync = AddressAt{static_cast<std::uint32_t>(address), b->pc()};
    } else {
        b->record_write_fault(address, size);
    }
}

// ---- the UART's page ----

void Board::on_uart_alias(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* b = static_cast<Board*>(self);
    b->uart_fault(b->pc(), UartModel::cached_alias_fault(type == UC_MEM_WRITE, static_cast<std::uint32_t>(address),
                                                         static_cast<unsigned>(size)));
}

std::uint64_t Board::uart_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    auto* b = static_cast<Board*>(self);
    const std::uint32_t pc = b->pc();
    if (b->stop_ == StopReason::uart_fault) return 0;  // refused through the cached alias
    const UartModel::Load l = b->uart_.load(memory_map::kseg1_base + uart_page + static_cast<std::uint32_t>(offset), size);
    if (l.fault) b->uart_fault(pc, *l.fault);
    return l.value;
}

void Board::uart_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    auto* b = static_cast<Board*>(self);
    const std::uint32_t pc = b->pc();
    if (b->stop_ == StopReason::uart_fault) return;  // refused through the cached alias
    const UartModel::Store s =
        b->uart_.store(memory_map::kseg1_base + uart_page + static_cast<std::uint32_t>(offset), size, value);
    if (s.fault) return b->uart_fault(pc, *s.fault);
    b->rep_.console.push_back(*s.sent);
    if (b->opt_.echo_console) {
        std::fputc(static_cast<unsigned char>(*s.sent), stdout);
        std::fflush(stdout);
    }
}

// ---- faults ----

// Remembers the fault; in a replay, also the instruction that met it.
void Board::note_fault(std::string key) {
    fault_key_ = key;
    FaultTrace* t = trace_;
    if (!t) return;
    t->fault = std::move(key);
    if (!t->last_pc) return;
    FaultSite site;
    site.pc = *t->last_pc;
    site.word = ram_word(site.pc);
    if (host(site.pc - 4, 4)) site.previous_word = ram_word(site.pc - 4);
    for (unsigned i = 0; i < 32; ++i) site.gpr[i] = gpr(i);
    t->site = site;
}

// Unicorn names an exception by its own number and leaves no pc, and the pc
// its memory hooks read can be the block's first. The boot is deterministic:
// the same run again with a hook on every block finds the block that faulted,
// and once more with a hook on that block's instructions the one that began
// last. Only a faulted run pays for the replays.
void Board::locate_fault() {
    Options replay = opt_;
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
        return trace.fault == fault_key_;
    };
    std::optional<FaultSite> site;
    FaultTrace blocks;
    blocks.blocks = true;
    if (rerun(blocks) && blocks.last_block && blocks.last_block->second != 0) {
        FaultTrace code;
        code.code = {blocks.last_block->first, blocks.last_block->first + blocks.last_block->second - 1};
        if (rerun(code)) site = code.site;
    }
    if (unicorn_exception_)
        rep_.fault = describe_exception(*unicorn_exception_, site);
    else
        rep_.fault = describe_unmapped_access(unmapped_->access, unmapped_->address, unmapped_->size,
                                              site ? std::optional<std::uint32_t>(site->pc) : std::nullopt);
    rep_.stop_pc = rep_.fault->pc.value_or(0);
    rep_.stop_pc_known = rep_.fault->pc.has_value();
    rep_.stop_detail = to_text(*rep_.fault);
}

// ---- the run ----

void Board::capture_stop_registers() {
    for (unsigned i = 0; i < 4; ++i) rep_.args_at_stop[i] = gpr(4 + i);
    rep_.sp_at_stop = gpr(29);
    rep_.status_at_stop = status();
}

void Board::finish_kernel_area() {
    KernelArea& k = rep_.kernel;
    if (img_.header_size) {
        k.known = true;
        k.size = *img_.header_size;
    } else if (img_.expected_kernel) {
        k.known = true;
        k.size = static_cast<std::uint32_t>(img_.expected_kernel->size());
    }
    if (!k.known) return;
    const std::uint8_t* p = host(memory_map::kernel_load_address, k.size);
    if (!p) {
        rep_.kernel_area_beyond_ram = true;
        return;
    }
    k.sha256 = sha256_hex(p, k.size);
    if (img_.expected_kernel)
        k.matches_expected =
            img_.expected_kernel->size() == k.size && std::memcmp(p, img_.expected_kernel->data(), k.size) == 0;
}

// Stopped at the kernel entry for --run-kernel: the kernel's own halt loops
// become stops too.
void Board::enter_kernel_run() {
    kernel_pause_ = false;
    // Without its size, the whole area the kernel may occupy.
    const std::uint32_t span = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(rep_.kernel.known ? rep_.kernel.size : memory_map::kernel_area_limit,
                                ram_size_ - memory_map::physical(memory_map::kernel_load_address)));
    scan_for_hooks(memory_map::kernel_load_address, host(memory_map::kernel_load_address, span), span, true, true);
    uc_ctl_remove_cache(uc_, memory_map::kernel_load_address, memory_map::kernel_load_address + span);
}

// uc_emu_start returned with no hook having asked it to.
void Board::note_stop_without_hook(uc_err err) {
    capture_stop_registers();
    rep_.stop_pc = pc();
    if (err != UC_ERR_OK) {
        stop_ = StopReason::cpu_fault;
        rep_.stop_detail = std::string(uc_strerror(err)) + " at pc " + hex32(rep_.stop_pc);
        return;
    }
    std::size_t timed_out = 0;
    uc_query(uc_, UC_QUERY_TIMEOUT, &timed_out);
    stop_ = timed_out ? StopReason::timeout : StopReason::cpu_fault;
    rep_.stop_detail = timed_out ? "wall-clock timeout" : "emulation ended at " + hex32(rep_.stop_pc);
}

void Board::run() {
    map_memory();
    load();
    place_image();
    add_hooks();

    // Registers at entry.
    for (unsigned i = 0; i < 4; ++i) {
        std::uint32_t v = opt_.args[i];
        uc_reg_write(uc_, UC_MIPS_REG_4 + static_cast<int>(i), &v);
    }
    if (opt_.status) {
        std::uint32_t v = *opt_.status;
        uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &v);
    }
    rep_.status_entry = status();
    rep_.status_expected = expected_status(rep_.status_entry);
    rep_.copy.moved = rep_.load_address != memory_map::link_address;
    rep_.copy.words = (rep_.link.relocation_end - memory_map::link_address) / 4;
    copy_expected_ = link_range_after_copy(ram_, ram_size_, rep_.load_address,
                                           rep_.link.relocation_end - memory_map::link_address);

    std::uint32_t pc = img_.image.entry;
    const std::uint64_t timeout_us = static_cast<std::uint64_t>(opt_.timeout_seconds * 1e6);
    for (;;) {
        const uc_err err = uc_emu_start(uc_, pc, 0xFFFFFFFCu, timeout_us, 0);
        if (kernel_pause_ && stop_ == StopReason::none && err == UC_ERR_OK) {
            enter_kernel_run();
            pc = this->pc();
            continue;
        }
        if (stop_ == StopReason::none) note_stop_without_hook(err);
        break;
    }
    if (stop_ == StopReason::cpu_fault && fault_key_ && !trace_) locate_fault();
    rep_.stop = stop_;
    if (counter_) {
        rep_.instructions_by_range = counter_->by_range();
        rep_.instructions_by_routine = counter_->by_routine();
    }
    if (!rep_.kernel.entered && img_.expected_kernel) finish_kernel_area();
    if (opt_.on_stop) opt_.on_stop(*this);
    if (!rep_.symbols) rep_.checks_skipped = checks_needing_symbols();
    for (std::string& f : failures_at_stop(opt_, rep_)) rep_.failures.push_back(std::move(f));
}

}  // namespace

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
