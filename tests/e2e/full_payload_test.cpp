// The shared 11,799,987-byte test payload, booted once from its real boot
// image file (built by the full_payload_image fixture with the image build's
// defaults, lc 1, lp 2, pb 2), with every observer the tests need: the kernel
// area equals the payload, no stray store, the cache maintenance of the link
// range and the kernel area, and the decoder kept to its 7,990 cells with
// decoder_state as decode_kernel left it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/memory_map.hpp"
#include "tests/support/boot_report.hpp"
#include "tests/support/test_support.hpp"
#include "tools/bootsim/bootsim.hpp"

namespace {

constexpr std::uint32_t marker = 0xDEADBEEF;

TEST(FullPayload, BootsToTheKernelWithTheAreaEqualToThePayloadAndNoStrayWrite) {
    const test_support::elf32 first_link(test_support::read_file(std::string(FULL_PAYLOAD_IMAGE) + ".boot.elf"));
    const std::uint32_t workspace = first_link.symbol_value("decoder_workspace").value_or(0);
    const std::uint32_t state_address = first_link.symbol_value("decoder_state").value_or(0);
    // lc + lp = 3: 1846 + 768 * 8 cells of 4 bytes, and a marker just past them.
    const std::uint32_t workspace_end = workspace + 7'990 * 4;
    ASSERT_EQ(workspace_end, memory_map::derive_link_map(first_link.symbol_value("payload_end").value_or(0) -
                                                         memory_map::link_address)
                                 .workspace_end(3));

    bootsim::Options o;
    o.image_path = FULL_PAYLOAD_IMAGE;
    o.expect_kernel_path = FULL_PAYLOAD_KERNEL;
    o.args = {0xA0A0A0A0, 0x0B0B0B0B, 0xFFFFFFFF, 0x00000001};
    o.check_writes = true;
    o.timeout_seconds = 300;
    o.pokes = {{workspace_end, marker}};
    std::uint32_t behind = 0;
    std::vector<std::uint32_t> state;
    o.on_stop = [&](const bootsim::Machine& m) {
        behind = m.read_word(workspace_end);
        const test_support::bytes raw = m.read(state_address, 16);
        for (std::size_t i = 0; i < 4; ++i) state.push_back(test_support::le32(raw, 4 * i));
    };
    const auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.symbols);
    ASSERT_TRUE(r.ok) << test_support::failures(r);
    EXPECT_EQ(r.stop, bootsim::StopReason::kernel_entry);
    EXPECT_EQ(r.args_at_stop, o.args);
    EXPECT_EQ(r.kernel.size, 11'799'987u);
    EXPECT_EQ(r.kernel.matches_expected, std::optional<bool>(true));
    EXPECT_EQ(r.write_faults_total, 0u);

    // The decoder stayed within its cells, and decoder_state holds lc, lp,
    // pb and the workspace's address.
    EXPECT_EQ(behind, marker);
    EXPECT_EQ(state, (std::vector<std::uint32_t>{1, 2, 2, workspace}));

    // The start-up maintained the whole link range; boot_main the kernel area,
    // 0x80001000 through 0x80B41DA0.
    const auto link_lines = (r.link.relocation_end - memory_map::link_address) / memory_map::cache_line_size;
    EXPECT_EQ(r.boot_main.cache_ops_before, 2u * link_lines);
    const std::size_t kernel_lines = r.cache_ops.size() - r.boot_main.cache_ops_before;
    EXPECT_EQ(kernel_lines, 2u * 368'750u);
    EXPECT_EQ(r.cache_ops[r.boot_main.cache_ops_before].address, 0x80001000u);
    EXPECT_EQ(r.cache_ops.back().address, 0x80B41DA0u);
}

}  // namespace
