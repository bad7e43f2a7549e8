// The boot stage's size rule around the decoder, over whole streams as
// boot_main reads them: the header's 64-bit size field, of which the boot
// stage keeps the low half, decides whether the decoder runs at all.
#include "boot/decode_kernel_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "boot/payload_header.h"
#include "image/memory_map.hpp"
#include "tests/support/streams.h"
#include "tools/test_payload/test_payload.h"

namespace {

using namespace test_streams;
using boot::decode_outcome;

constexpr std::uint8_t area_fill = 0xCC;
constexpr boot::decoder_cell workspace_fill = 0xDEADBEEF;
constexpr std::size_t guard = 256;
constexpr std::uint64_t limit = memory_map::kernel_area_limit;
constexpr std::uint32_t data_size = 4096;

enum class expect {
    refused,     // a data error before the workspace or the kernel area is touched
    decoded,     // success, the kernel area holds the data up to the low half
    ran_short,   // the decoder runs and the data ends before the stated size
};

struct size_row {
    const char* name;
    std::uint64_t size_field;
    expect result;
};

TEST(DecodeKernelStream, SizeRuleDecidesWhetherTheDecoderRuns) {
    const bytes data = make_test_payload(data_size);
    const bytes base = sdk_encode(data, lzma_params{});
    const size_row rows[] = {
        {"size 0", 0, expect::refused},
        {"size 1", 1, expect::decoded},
        {"the data's size", data_size, expect::decoded},
        {"the kernel area limit", limit, expect::ran_short},
        {"one past the limit", limit + 1, expect::refused},
        {"0xFFFFFFFF", 0xFFFFFFFF, expect::refused},
        {"unknown size (all ones)", ~0ull, expect::refused},
        {"high half 1, low half 0", 1ull << 32, expect::refused},
        {"high half 1, low half the data's size", (1ull << 32) | data_size, expect::decoded},
        {"high half 0x80000000, low half 1", (0x80000000ull << 32) | 1, expect::decoded},
        {"high half 1, low half one past the limit", (1ull << 32) | (limit + 1), expect::refused},
    };
    for (const size_row& row : rows) {
        SCOPED_TRACE(row.name);
        bytes stream = base;
        set_header_size(stream, row.size_field);

        const std::uint8_t* cursor = stream.data();
        std::uint32_t size = 0;
        boot::decoder_state_words state{};
        ASSERT_TRUE(boot::read_header([&cursor] { return std::uint32_t{*cursor++}; }, size, state));
        const auto remaining = static_cast<std::uint32_t>(stream.data() + stream.size() - cursor);
        ASSERT_EQ(size, static_cast<std::uint32_t>(row.size_field));

        // A refused size gets only the guard: nothing may be written there either.
        const std::size_t area_size = row.result == expect::refused ? 0 : size;
        bytes area(area_size + guard, area_fill);
        const std::uint32_t cells = memory_map::decoder_cells(state.lc + state.lp);
        std::vector<boot::decoder_cell> workspace(cells + guard, workspace_fill);

        const decode_outcome outcome =
            boot::decode_kernel_stream(state, workspace.data(), cursor, remaining, area.data(), size);

        EXPECT_EQ(outcome, row.result == expect::decoded ? decode_outcome::success : decode_outcome::data_error);
        const bool workspace_touched = std::any_of(workspace.begin(), workspace.begin() + cells,
                                                   [](boot::decoder_cell c) { return c != workspace_fill; });
        EXPECT_EQ(workspace_touched, row.result != expect::refused);
        EXPECT_TRUE(std::all_of(workspace.begin() + cells, workspace.end(),
                                [](boot::decoder_cell c) { return c == workspace_fill; }))
            << "write past the workspace";
        EXPECT_TRUE(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(area_size), area.end(),
                                [](std::uint8_t b) { return b == area_fill; }))
            << "write past the kernel area";
        if (row.result != expect::refused) {
            const std::size_t decoded = std::min<std::size_t>(size, data_size);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(decoded), area.begin()))
                << "the kernel area does not hold the data";
        }
    }
}

}  // namespace
