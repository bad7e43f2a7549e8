// The start-up as the board runs it: the real boot image file, entered at each
// kind of load address the entry convention allows, with bootsim watching the
// copy, the cache operations, the BSS, the stack and the registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/memory_map.hpp"
#include "tests/support/boot_report.hpp"
#include "tests/support/test_support.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/mips_instructions.hpp"
#include "tools/bootsim/verdicts.hpp"

namespace {

using test_support::bytes;
using test_support::failures;
// Passed to the boot image as four argument words and expected back unchanged at boot_main, so a
// word that the start-up clears or overwrites shows.
constexpr std::uint32_t all_ones = 0xFFFFFFFF;

// What the tests know about the image. The raw bytes come from the final image, while the
// addresses and the size of `startup` come from the symbols of the first link.
struct built_image {
    std::string image;
    bytes raw;  // the raw image, as the ELF segment holds it
    memory_map::link_map link{};
    std::uint32_t boot_main = 0;
    std::uint32_t startup_size = 0;  // bytes of `startup` from the image's first byte
};

// Takes the address down to its physical form first, so a KSEG0 address and its alias give the
// same result: 0x80001000 becomes physical 0x00001000 and then 0xA0001000.
constexpr std::uint32_t kseg1_alias(std::uint32_t address) {
    return memory_map::kseg1_base | memory_map::physical(address);
}

// Builds the image once, on the first call, and hands later callers the same object. If the build
// throws, the static stays uninitialised and the next call tries again, so each test that needs
// the image reports the failure.
const built_image& image() {
    static const built_image built = [] {
        bytes kernel(6000);
        std::uint32_t x = 12345;
        // A fixed linear congruential sequence, wrapping modulo 2^32, gives the same bytes on
        // every run. Bits 16 to 23 are taken: the first x is 0xD3DC167E, so the first byte is
        // 0xDC.
        for (auto& b : kernel) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
        const auto dir = test_support::scratch_dir();
        const auto r = test_support::build_boot_image(dir, kernel);
        if (r.exit_status != 0) throw std::runtime_error("build-image failed: " + r.stderr_text);
        const test_support::elf32 first_link(test_support::read_file(r.boot_elf));
        built_image b;
        b.image = r.image.string();
        b.raw = test_support::elf32(test_support::read_file(r.image)).segment_bytes(0);
        // These values are positional and have to follow the member order of link_map.
        b.link = {*first_link.symbol_value("payload_end"), *first_link.symbol_value("relocation_end"),
                  *first_link.symbol_value("bss_start"), *first_link.symbol_value("bss_end"),
                  *first_link.symbol_value("stack_top")};
        b.boot_main = *first_link.symbol_value("boot_main");
        // The tests use one offset both into `raw` and from the load address to a place in
        // `startup`. That holds only while `startup` begins at the image's first byte, and a size
        // of zero would leave the range checks nothing to accept.
        const auto startup = first_link.symbol("startup");
        if (startup) b.startup_size = startup->size;
        if (!startup || startup->value != memory_map::link_address || b.startup_size == 0)
            throw std::runtime_error("startup is not a sized symbol at the image's first byte");
        return b;
    }();
    return built;
}

// A fresh set of options for one run. Tests change their own copy, so no load address, Status
// value or poke carries over from one row to the next.
bootsim::Options options() {
    bootsim::Options o;
    o.image_path = image().image;
    o.args = {all_ones, all_ones, all_ones, all_ones};
    o.check_writes = true;
    return o;
}


TEST(Startup, RunsFromEveryKindOfLoadAddressAndReachesBootMainAtItsLinkAddress) {
    const built_image& img = image();
    const auto raw_size = static_cast<std::uint32_t>(img.raw.size());
    // The division truncates, so the count covers the whole range only while the range's length is
    // a multiple of the line size.
    const std::uint32_t lines = (img.link.relocation_end - memory_map::link_address) / memory_map::cache_line_size;
    // The reserve lies between the payload's end and relocation_end. It is part of the range that
    // the start-up copies, though the raw image has no bytes for it.
    const std::uint32_t reserve_bytes = img.link.relocation_end - img.link.payload_end;
    // The highest multiple of 4 from which the raw image ends below physical 0x02000000.
    const std::uint32_t highest_low = (memory_map::link_address - raw_size) & ~3u;
    struct row {
        const char* name;
        std::uint32_t load_address;
        bool moves;
        bool reserve_from_load_area;  // the reserve holds what followed the loaded image
    };
    // The reserve is compared only where the bytes behind the loaded image are still the
    // simulator's fill. For the KSEG1 alias of the link address, source and destination are the
    // same memory; just below the link range, the bytes behind the image run into the copy's own
    // destination.
    const row rows[] = {
        {"at the link address", memory_map::link_address, false, false},
        {"at the boot image file's address", memory_map::kernel_load_address, true, true},
        {"at its KSEG1 alias", kseg1_alias(memory_map::kernel_load_address), true, true},
        {"at the link address's KSEG1 alias", kseg1_alias(memory_map::link_address), true, false},
        {"as high as it may below the link range", highest_low, true, false},
        {"just above bss_end", img.link.bss_end, true, true},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        auto o = options();
        o.load_address = row.load_address;
        // Filled at the moment boot_main is entered, because the run then goes on to the kernel
        // entry. It is captured by reference and so must outlive run_boot.
        bytes link_range;
        o.on_boot_main = [&](const bootsim::Machine& m) {
            link_range = m.read(memory_map::link_address, img.link.relocation_end - memory_map::link_address);
        };
        const auto r = bootsim::run_boot(o);
        // A failing ASSERT leaves the whole test, not just this row; the checks below have no
        // meaning without symbols and a loaded image.
        ASSERT_TRUE(r.symbols);
        ASSERT_TRUE(r.load_error.empty()) << r.load_error;
        EXPECT_TRUE(r.ok) << failures(r);
        EXPECT_EQ(r.write_faults_total, 0u);
        ASSERT_TRUE(r.boot_main.reached);
        // Holds for each load address: wherever the start-up ran, it must jump to the linked
        // address and not to an offset from where it was loaded.
        EXPECT_EQ(r.boot_main.pc, img.boot_main);
        EXPECT_EQ(r.boot_main.sp, img.link.stack_top - 16);
        EXPECT_EQ(r.boot_main.args, o.args);
        EXPECT_TRUE(r.boot_main.bss_zero);
        EXPECT_EQ(r.stop, bootsim::StopReason::kernel_entry);

        // The link range at boot_main: the raw image, then the bytes that
        // followed it where it was loaded.
        ASSERT_EQ(link_range.size(), img.link.relocation_end - memory_map::link_address);
        // std::equal has no end for the second range, so the size assertion above has to come
        // first.
        EXPECT_TRUE(std::equal(img.raw.begin(), img.raw.end(), link_range.begin())) << "raw image not intact";
        EXPECT_EQ(r.copy.moved, row.moves);
        EXPECT_TRUE(r.copy.checked);
        EXPECT_EQ(r.copy.mismatched_words, 0u);
        // The fill pattern is counted from the first byte behind the loaded image, so byte i of
        // the reserve must equal pattern byte i. The sum counts the bytes that differ.
        if (row.reserve_from_load_area) {
            std::uint32_t wrong = 0;
            for (std::uint32_t i = 0; i < reserve_bytes; ++i)
                wrong += link_range[raw_size + i] != bootsim::fill_pattern_byte(i);
            EXPECT_EQ(wrong, 0u) << "bytes behind the loaded image not copied into the reserve";
        }

        // The start-up's cache maintenance: every line, data before instruction, then one sync.
        const std::size_t ops = r.boot_main.cache_ops_before;
        // An image already at its link address has nothing to copy, so no cache operation and no
        // sync may appear before boot_main.
        if (!row.moves) {
            EXPECT_EQ(ops, 0u);
            EXPECT_EQ(r.boot_main.syncs_before, 0u);
            continue;
        }
        // Two operations a line, one for the data cache and one for the instruction cache. It is
        // an ASSERT because the loop below indexes cache_ops up to this count.
        ASSERT_EQ(ops, 2u * lines);
        EXPECT_EQ(bootsim::line_pairs_failure(r, 0, ops, {memory_map::link_address, lines}), std::nullopt);
        // Must hold before syncs[0] is read.
        ASSERT_EQ(r.boot_main.syncs_before, 1u);
        EXPECT_EQ(r.syncs[0].cache_ops_before, ops) << "the sync must follow the last line";
        // The start-up ran where it was loaded, not from its copy.
        std::uint32_t outside = 0;
        // The subtraction is unsigned, so one comparison catches both sides: a pc 4 bytes below
        // the load address gives 0xFFFFFFFC, which is also past startup_size.
        for (std::size_t i = 0; i < ops; ++i) outside += r.cache_ops[i].pc - row.load_address >= img.startup_size;
        EXPECT_EQ(outside, 0u);
    }
}

// The rows fit one rule: set bit 28, clear bits 0 to 4 and keep the rest. For 0x0040FF17 that
// gives 0x1040FF17 and then 0x1040FF00.
TEST(Startup, SetsStatusByTheRuleOnWhatItReads) {
    struct row {
        std::uint32_t entry, expected;
    };
    // Zero shows that bit 28 is set and not merely kept; all ones shows that nothing above bit 4
    // is cleared.
    for (const row& row : {row{0x00000000, 0x10000000}, row{0x00400004, 0x10400000}, row{0x0040FF17, 0x1040FF00},
                           row{0xFFFFFFFF, 0xFFFFFFE0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "Status at entry 0x" << row.entry);
        auto o = options();
        o.status = row.entry;
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        ASSERT_TRUE(r.boot_main.reached);
        // The model takes each entry value unmasked, so the rule's result is fixed.
        ASSERT_EQ(r.status_entry, row.entry);
        EXPECT_EQ(r.boot_main.status, row.expected);
        EXPECT_EQ(r.kernel.status, r.boot_main.status) << "nothing after the start-up writes Status";
    }
}

// Compares the complete list of CP0 operations, in order, for an unmoved and a moved image. Both
// must give the same list, since the operations come before the start-up finds out where it runs.
TEST(Startup, WritesCoprocessor0InOrderWithItsBarriersBeforeThePositionTest) {
    const built_image& img = image();
    using bootsim::Cp0OpKind;
    struct cp0_op {
        Cp0OpKind kind;
        std::uint32_t reg, value;
    };
    // Each ehb closes the group of writes before it, so moving a write across one changes the
    // list. The register and value of an ehb entry are fillers and are not compared.
    const cp0_op expected[] = {
        {Cp0OpKind::mtc0, 18, 0},           // WatchLo
        {Cp0OpKind::mtc0, 19, 0},           // WatchHi
        {Cp0OpKind::mtc0, 13, 0},           // Cause
        {Cp0OpKind::mtc0, 12, 0x1040FF00},  // Status, from 0x0040FF17 at entry
        {Cp0OpKind::ehb, 0, 0},
        {Cp0OpKind::mtc0, 9, 0},            // Count
        {Cp0OpKind::mtc0, 11, 0},           // Compare
        {Cp0OpKind::ehb, 0, 0},
    };
    // The position test's bal (bgezal $0): every CP0 operation stands before it.
    std::uint32_t bal_offset = img.startup_size;
    // MIPS instructions are 4 bytes long, hence the step. bal_offset starts at startup_size, which
    // stands for "not found" and fails the assertion below; the first bal found is taken as the
    // position test.
    for (std::uint32_t off = 0; off < img.startup_size; off += 4) {
        if (bootsim::mips::is_bal(test_support::le32(img.raw, off))) {
            bal_offset = off;
            break;
        }
    }
    ASSERT_LT(bal_offset, img.startup_size) << "no bal in startup";

    struct row {
        const char* name;
        std::uint32_t load_address;
    };
    for (const row& row : {row{"entered at the link address", memory_map::link_address},
                           row{"moved", memory_map::kernel_load_address}}) {
        SCOPED_TRACE(row.name);
        auto o = options();
        o.load_address = row.load_address;
        o.status = 0x0040FF17;
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        ASSERT_TRUE(r.boot_main.reached);
        // cp0_ops covers the whole run, so equal counts mean that no CP0 operation was recorded
        // after boot_main was entered.
        EXPECT_EQ(r.boot_main.cp0_ops_before, r.cp0_ops.size()) << "a CP0 write or ehb after the start-up";
        // Keeps the loop below within cp0_ops.
        ASSERT_EQ(r.boot_main.cp0_ops_before, std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(testing::Message() << "operation " << i);
            const bootsim::Cp0Op& got = r.cp0_ops[i];
            // Compared as text so that a failure prints the names of the operations.
            EXPECT_STREQ(bootsim::to_string(got.kind), bootsim::to_string(expected[i].kind));
            if (expected[i].kind == Cp0OpKind::mtc0) {
                EXPECT_EQ(got.reg, expected[i].reg);
                EXPECT_EQ(got.select, 0u);
                EXPECT_EQ(got.value, expected[i].value);
            }
            // Unsigned again, so a pc below the load address fails too. In the moved row, this
            // also shows that the operation ran in the loaded image and not in its copy.
            EXPECT_LT(got.pc - row.load_address, bal_offset) << "not before the position test, where it was loaded";
        }
    }
}

// Puts a distinct non-zero word in each word of the BSS and just around it, then looks at
// boot_main which ones became zero and which survived.
TEST(Startup, ZeroesOnlyTheBss) {
    const built_image& img = image();
    struct row {
        const char* name;
        std::uint32_t load_address;
        bool word_below_kept;  // a moved image's copy rewrites the link range's last word
    };
    for (const row& row : {row{"entered at the link address", memory_map::link_address, true},
                           row{"moved", memory_map::kernel_load_address, false}}) {
        SCOPED_TRACE(row.name);
        auto o = options();
        o.load_address = row.load_address;
        std::uint32_t v = 0x5EED0000;
        // One word below the BSS, the BSS itself and two words above it. A BSS of 0x20 bytes gives
        // 1 + 8 + 2 = 11 pokes, with values from 0x5EED0001 upwards.
        for (std::uint32_t a = img.link.bss_start - 4; a < img.link.bss_end + 8; a += 4) o.pokes.emplace_back(a, ++v);
        std::vector<std::uint32_t> at_boot_main;
        o.on_boot_main = [&](const bootsim::Machine& m) {
            // Reads in the order of the pokes, so index i means the same address in both lists.
            for (const auto& [a, value] : o.pokes) at_boot_main.push_back(m.read_word(a));
        };
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        // Fails as well when boot_main was never reached, because the list is then empty.
        ASSERT_EQ(at_boot_main.size(), o.pokes.size());
        for (std::size_t i = 0; i < o.pokes.size(); ++i) {
            const std::uint32_t a = o.pokes[i].first;
            SCOPED_TRACE(testing::Message() << std::hex << "word at 0x" << a);
            // In the moved row, the word below bss_start matches neither branch and goes
            // unchecked, as the copy has put other bytes there.
            if (a >= img.link.bss_start && a < img.link.bss_end) {
                EXPECT_EQ(at_boot_main[i], 0u);
            } else if (a >= img.link.bss_end || row.word_below_kept) {
                EXPECT_EQ(at_boot_main[i], o.pokes[i].second);
            }
        }
    }
}

}  // namespace
