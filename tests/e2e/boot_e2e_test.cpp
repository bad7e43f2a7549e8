// The whole boot, from the image's first instruction to the kernel entry or
// the halt, on real boot image files in bootsim.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "image/memory_map.hpp"
#include "image/texts.h"
#include "tests/support/streams.h"
#include "tests/support/boot_console.hpp"
#include "tests/support/boot_report.hpp"
#include "tests/support/test_support.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/verdicts.hpp"
#include "tools/bootsim/kernel_area_lines.hpp"

namespace {

using test_support::bytes;
using test_support::failures;
namespace fs = std::filesystem;

// Full console texts. The tests compare them for equality, so a missing byte or additional output
// fails as well as a wrong message.
const std::string complete_boot = test_support::complete_boot_console();
const std::string data_error_boot = test_support::data_error_console();
const std::string bad_properties_boot = test_support::bad_properties_console();

// The same size and seed give the same bytes on every run. Even 64-byte blocks repeat "boot" and
// odd ones are random: bytes 0 to 63 are text, 64 to 127 random. A kernel of 64 bytes or fewer is
// therefore text only, whatever its seed.
bytes random_kernel(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out(size);
    // Half text-like, half random: compresses, yet has matches and literals.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = (i / 64) % 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("boot"[i % 4]);
    return out;
}

// The file names inside `dir` are fixed, so a second image built in the same directory replaces
// the first; callers that build several pass a new scratch directory each time.
fs::path image_from_stream(const fs::path& dir, const bytes& stream) {
    test_support::write_file(dir / "s.lzma", stream);
    // Some streams here are bad on purpose: what the boot stage makes of them is the test.
    test_support::image_settings settings;
    settings.allow_bad_stream = true;
    auto r = test_support::build_boot_image_from(test_support::input_kind::stream, dir / "s.lzma",
                                                 dir / "boot.elf", settings);
    // ASSERT macros need a function returning void, so a failed build is only recorded here and
    // the caller still goes on with the returned path.
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    return r.image;
}

// Settings shared by the tests here. `expect` and `load_address` keep their defaults, so a test
// that ends in the halt must set `expect`, and one that enters at the link address must set
// `load_address`.
bootsim::Options boot_options(const fs::path& image) {
    bootsim::Options o;
    o.image_path = image.string();
    // Four different words, so that swapped arguments show when they are compared at the kernel
    // entry.
    o.args = {0x11111111, 0x22222222, 0xFFFFFFFF, 0x80001000};
    o.check_writes = true;
    o.timeout_seconds = 120;
    return o;
}

// Why the cache operations after boot_main began are not exactly `lines`,
// each in turn, or nothing.
std::optional<std::string> kernel_maintenance_failure(const bootsim::Report& r, bootsim::CacheLines lines) {
    return bootsim::line_pairs_failure(r, r.boot_main.cache_ops_before, r.cache_ops.size(), lines);
}

// The two ways into a boot: loaded at the boot image file's address and moved, or
// loaded at the link address already.
struct entry_kind {
    const char* name;
    // Empty means that the image is loaded at the address in its file, 0x80001000. The kernel area
    // starts there too, so on that way in it holds the loaded image before decoding.
    std::optional<std::uint32_t> load_address;
};
const entry_kind entry_kinds[] = {{"moved from 0x80001000", std::nullopt},
                                  {"entered at the link address", memory_map::link_address}};

TEST(Boot, CompleteBootSendsExactlyTheBannerProgressAndStartAndHandsOverTheArguments) {
    const auto dir = test_support::scratch_dir();
    const bytes kernel = random_kernel(20000, 1);
    auto built = test_support::build_boot_image(dir, kernel);
    ASSERT_EQ(built.exit_status, 0) << built.stderr_text;
    test_support::write_file(dir / "expected.bin", kernel);

    for (const entry_kind& entry : entry_kinds) {
        SCOPED_TRACE(entry.name);
        auto o = boot_options(built.image);
        o.load_address = entry.load_address;
        // The uncompressed kernel, which the simulator compares with the kernel area at the stop.
        o.expect_kernel_path = (dir / "expected.bin").string();
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        EXPECT_EQ(r.stop, bootsim::StopReason::kernel_entry);
        EXPECT_EQ(r.stop_pc, memory_map::kernel_load_address);
        EXPECT_EQ(r.console, complete_boot);  // nothing after the start message
        EXPECT_EQ(r.args_at_stop, o.args);
        // Comparing with a filled optional also fails if no comparison took place.
        EXPECT_EQ(r.kernel.matches_expected, std::optional<bool>(true));
        EXPECT_EQ(r.write_faults_total, 0u);
        EXPECT_TRUE(r.uart_faults.empty());
    }
}

// Console bytes sent when each cache operation ran: the kernel area is
// maintained after "done!" and wholly before the start message; the start-up's
// maintenance comes before any output.
TEST(Boot, KernelAreaMaintenanceFallsBetweenDoneAndTheStartMessage) {
    const auto dir = test_support::scratch_dir();
    auto built = test_support::build_boot_image(dir, random_kernel(20000, 5));
    ASSERT_EQ(built.exit_status, 0) << built.stderr_text;
    // The console length once decoding has reported its end. The next check pins "Starting kernel"
    // to that very offset, so an operation stamped with this count ran after the last byte of
    // "done!" line output and before the first byte of the start message.
    const std::size_t done = test_support::decoded_console().size();
    ASSERT_EQ(complete_boot.find("Starting kernel"), done);

    for (const entry_kind& entry : entry_kinds) {
        SCOPED_TRACE(entry.name);
        auto o = boot_options(built.image);
        o.load_address = entry.load_address;
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        EXPECT_EQ(r.console, complete_boot);
        // Operations below this index belong to the start-up, those from it on to boot_main.
        const std::size_t split = r.boot_main.cache_ops_before;
        // The start-up maintains the cache only when it has moved the image; entered at the link
        // address, it leaves no operations.
        EXPECT_EQ(split != 0, !entry.load_address.has_value());
        // Without at least one operation after the split, the second loop would pass with nothing
        // checked, and the indexing in the failure message below would be out of range.
        ASSERT_GT(r.cache_ops.size(), split);
        std::size_t startup_after_output = 0, kernel_area_elsewhere = 0;
        for (std::size_t i = 0; i < split; ++i) startup_after_output += r.cache_ops[i].console_bytes != 0;
        for (std::size_t i = split; i < r.cache_ops.size(); ++i)
            kernel_area_elsewhere += r.cache_ops[i].console_bytes != done;
        EXPECT_EQ(startup_after_output, 0u);
        EXPECT_EQ(kernel_area_elsewhere, 0u) << "first at " << r.cache_ops[split].console_bytes << " console bytes, "
                                             << "last at " << r.cache_ops.back().console_bytes << "; expected "
                                             << done;
    }
}

TEST(Boot, PropertiesByteDecidesBetweenDecodingAndTheHalt) {
    const auto dir = test_support::scratch_dir();
    const bytes kernel = random_kernel(3000, 2);
    // lc 8, lp 4, pb 4 is properties byte 224, the largest valid one.
    const bytes valid = test_support::lzma_pack(dir, kernel, "--lc 8 --lp 4 --pb 4");
    ASSERT_FALSE(valid.empty());
    // The byte is (pb * 5 + lp) * 9 + lc, here (4 * 5 + 4) * 9 + 8 = 224. This confirms that the
    // packer applied the options before the rows overwrite the byte.
    ASSERT_EQ(valid.at(0), 224);

    struct row {
        std::uint8_t properties;
        bool valid;
    };
    for (const row& p : {row{224, true}, row{225, false}, row{255, false}}) {
        SCOPED_TRACE(static_cast<int>(p.properties));
        const auto rowdir = test_support::scratch_dir();
        bytes stream = valid;
        // Only this byte changes. Row 224 boots the stream as packed, while in the other two the
        // data behind the header is still good, so the refusal comes from the properties byte
        // alone.
        stream[0] = p.properties;
        auto o = boot_options(image_from_stream(rowdir, stream));
        // At the link address the kernel area is not the loaded image: it must stay zero.
        o.load_address = memory_map::link_address;
        o.expect = p.valid ? bootsim::Expect::kernel : bootsim::Expect::halt;
        bytes area;
        // Memory is read at the stop, through the machine passed to the callback; `area` is
        // captured by reference and checked after the run.
        o.on_stop = [&](const bootsim::Machine& m) {
            area = m.read(memory_map::kernel_load_address, static_cast<std::uint32_t>(kernel.size()));
        };
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        if (p.valid) {
            EXPECT_EQ(r.console, complete_boot);
            EXPECT_EQ(area, kernel);
        } else {
            EXPECT_EQ(r.console, bad_properties_boot);
            EXPECT_TRUE(r.halt_in_halt_routine);
            EXPECT_EQ(area, bytes(kernel.size(), 0));
        }
    }
}

TEST(Boot, DataErrorsEndInTheirMessageAndTheHalt) {
    const auto dir = test_support::scratch_dir();
    const bytes stream = test_support::lzma_pack(dir, random_kernel(5000, 3));
    ASSERT_FALSE(stream.empty());

    struct row {
        const char* name;
        bytes stream;
    };
    // The header keeps its valid properties and its size of 5000, so the failure comes from the
    // missing range-coded data, not from a header check.
    bytes header_only(stream.begin(), stream.begin() + memory_map::lzma_header_size);
    bytes zero_size = stream;
    test_streams::set_header_size(zero_size, 0);
    bytes oversize = stream;
    // One byte more than the largest accepted size. The `1ull` makes the addition at least 64 bits
    // wide, so it cannot wrap at 32 bits.
    test_streams::set_header_size(oversize, memory_map::kernel_area_limit + 1ull);
    for (const row& c : {row{"stream ends after its header", header_only},
                         row{"header size 0", zero_size},
                         row{"header size beyond the kernel area", oversize}}) {
        SCOPED_TRACE(c.name);
        auto o = boot_options(image_from_stream(test_support::scratch_dir(), c.stream));
        o.expect = bootsim::Expect::halt;
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        EXPECT_EQ(r.console, data_error_boot);
        EXPECT_TRUE(r.halt_in_halt_routine);
        // No kernel-area maintenance on a failed boot.
        EXPECT_EQ(r.cache_ops.size(), r.boot_main.cache_ops_before);
    }
}

TEST(Boot, EndMarkerBeforeTheStatedSizeStillMaintainsTheWholeArea) {
    const bytes kernel = random_kernel(1000, 4);
    // liblzma writes an end marker, which our encoder never does.
    bytes stream = test_streams::liblzma_encode(kernel, {.lc = 1, .lp = 2, .pb = 2, .dictionary = 8u << 20});
    // The header now promises 5000 bytes, but the end marker stops decoding after 1000. The boot
    // has to take this as success, and the two lengths tell apart maintenance by stated size and
    // by bytes written.
    test_streams::set_header_size(stream, 5000);
    auto o = boot_options(image_from_stream(test_support::scratch_dir(), stream));
    // Loaded at the link address, the image does not lie in the kernel area, so the 4000 bytes
    // behind the kernel can be expected to be zero.
    o.load_address = memory_map::link_address;
    bytes area;
    o.on_stop = [&](const bootsim::Machine& m) { area = m.read(memory_map::kernel_load_address, 5000); };
    const auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.symbols);
    EXPECT_TRUE(r.ok) << failures(r);
    EXPECT_EQ(r.console, complete_boot);
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), area.begin()));
    EXPECT_EQ(bytes(area.begin() + 1000, area.end()), bytes(4000, 0));  // RAM as it was
    // With 32-byte lines, 5000 bytes from 0x80001000 take 157 lines, the last at 0x80002380; the
    // 1000 decoded bytes alone would take 32.
    EXPECT_EQ(kernel_maintenance_failure(r, bootsim::kernel_area_lines(memory_map::kernel_load_address, 5000)),
              std::nullopt);
}

TEST(Boot, KernelAreaMaintenanceCoversFirstThroughLastLineOnce) {
    struct row {
        std::uint32_t size, lines, last;
    };
    // Sizes around the 32-byte line: 32 bytes fill one line and byte 33 opens the next. For 4097
    // bytes, 128 lines are full and one byte is left, so the last line is at 0x80001000 + 128 * 32
    // = 0x80002000.
    for (const row& c : {row{1, 1, 0x80001000}, row{32, 1, 0x80001000}, row{33, 2, 0x80001020},
                         row{4097, 129, 0x80002000}}) {
        SCOPED_TRACE(c.size);
        const auto dir = test_support::scratch_dir();
        auto built = test_support::build_boot_image(dir, random_kernel(c.size, c.size));
        ASSERT_EQ(built.exit_status, 0) << built.stderr_text;
        const auto r = bootsim::run_boot(boot_options(built.image));
        ASSERT_TRUE(r.symbols);
        EXPECT_TRUE(r.ok) << failures(r);
        // Built from the row's literal count, not with `kernel_area_lines`, so an error in that
        // helper cannot hide one in the boot stage. Checking `last()` first ties the count to the
        // written address.
        const bootsim::CacheLines lines{0x80001000, c.lines};
        EXPECT_EQ(lines.last(), c.last);
        EXPECT_EQ(kernel_maintenance_failure(r, lines), std::nullopt);
        // The start-up's one sync comes before boot_main; none follows the maintenance.
        EXPECT_EQ(r.syncs.size(), r.boot_main.syncs_before);
    }
}

}  // namespace
