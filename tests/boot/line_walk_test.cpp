// The kernel-area line walk: which lines boot_main maintains for a kernel size,
// against the table below and against bootsim's own reckoning of the lines.
#include <gtest/gtest.h>

#include <vector>

#include "boot/line_walk.h"
#include "tools/bootsim/kernel_area_lines.hpp"

namespace {

std::vector<std::uint32_t> walked(std::uint32_t start, std::uint32_t size) {
    std::vector<std::uint32_t> seen;
    for_each_cache_line(start, size, [&](std::uint32_t line) { seen.push_back(line); });
    return seen;
}

TEST(LineWalk, FirstThroughLastLineOfTheAreaEachOnceAscending) {
    struct row {
        std::uint32_t start, size, lines, last;
    };
    for (const row& c : {
             row{0x80001000, 1, 1, 0x80001000},
             row{0x80001000, 32, 1, 0x80001000},
             row{0x80001000, 33, 2, 0x80001020},
             row{0x80001000, 11'799'987, 368'750, 0x80B41DA0},
             // The largest kernel area ends at the link address.
             row{0x80001000, 33'550'336, 1'048'448, 0x81FFFFE0},
             // Partial first and last lines are maintained whole.
             row{0x80001010, 32, 2, 0x80001020},
         }) {
        SCOPED_TRACE(c.size);
        const std::vector<std::uint32_t> seen = walked(c.start, c.size);
        ASSERT_EQ(seen.size(), c.lines);
        EXPECT_EQ(seen.front(), c.start & ~31u);
        EXPECT_EQ(seen.back(), c.last);
        for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 32);

        const bootsim::CacheLines oracle = bootsim::kernel_area_lines(c.start, c.size);
        EXPECT_EQ(oracle.first, c.start & ~31u);
        EXPECT_EQ(oracle.count, c.lines);
        EXPECT_EQ(oracle.last(), c.last);
    }
}

// Every start within two lines and every size up to a few lines, where an
// off-by-one at either end would show.
TEST(LineWalk, AgreesWithBootsimsLinesNearEveryLineBoundary) {
    for (std::uint32_t start = 0x80001000; start < 0x80001040; ++start)
        for (std::uint32_t size = 1; size <= 160; ++size) {
            const bootsim::CacheLines oracle = bootsim::kernel_area_lines(start, size);
            std::vector<std::uint32_t> expected;
            for (std::uint32_t i = 0; i < oracle.count; ++i) expected.push_back(oracle.first + 32 * i);
            ASSERT_EQ(walked(start, size), expected) << "start " << start << ", size " << size;
        }
}

}  // namespace
