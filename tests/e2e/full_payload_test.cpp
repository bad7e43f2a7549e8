// The shared 11,799,987-byte test payload, booted from its real boot image file
// (built once by the full_payload_image fixture).
#include <gtest/gtest.h>

#include "image/memory_map.hpp"
#include "tests/support/boot_report.hpp"
#include "tools/bootsim/bootsim.hpp"

namespace {

TEST(FullPayload, BootsToTheKernelWithTheAreaEqualToThePayloadAndNoStrayWrite) {
    bootsim::Options o;
    o.image_path = FULL_PAYLOAD_IMAGE;
    o.expect_kernel_path = FULL_PAYLOAD_KERNEL;
    o.args = {0xA0A0A0A0, 0x0B0B0B0B, 0xFFFFFFFF, 0x00000001};
    o.check_writes = true;
    o.timeout_seconds = 300;
    const auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.symbols);
    ASSERT_TRUE(r.ok) << test_support::failures(r);
    EXPECT_EQ(r.stop, bootsim::StopReason::kernel_entry);
    EXPECT_EQ(r.args_at_stop, o.args);
    EXPECT_EQ(r.kernel.size, 11'799'987u);
    EXPECT_EQ(r.kernel.matches_expected, std::optional<bool>(true));
    EXPECT_EQ(r.write_faults_total, 0u);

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
