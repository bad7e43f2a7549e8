// The kernel-area line walk: which lines boot_main maintains for a kernel size.
#include <gtest/gtest.h>

#include <vector>

#include "boot/line_walk.h"

namespace {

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
        std::vector<std::uint32_t> seen;
        for_each_cache_line(c.start, c.size, [&](std::uint32_t line) { seen.push_back(line); });
        ASSERT_EQ(seen.size(), c.lines);
        EXPECT_EQ(seen.front(), c.start & ~31u);
        EXPECT_EQ(seen.back(), c.last);
        for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 32);
    }
}

}  // namespace
