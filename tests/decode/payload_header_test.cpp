// The header reader over an in-memory stream.
#include "boot/payload_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct header_run {
    bool valid;
    std::uint32_t kernel_image_size;
    boot::decoder_state_words state;
    std::ptrdiff_t consumed;
    std::uint32_t remaining;
};

// What the outputs hold before the reader runs: a field it leaves alone keeps it.
constexpr std::uint32_t marker = 0xAAAAAAAA;

// Header bytes followed by `tail` bytes of range-coded data.
header_run run_header(const std::array<std::uint8_t, 13>& header, std::size_t tail = 5) {
    std::vector<std::uint8_t> stream(header.begin(), header.end());
    stream.resize(stream.size() + tail, 0xA5);
    const std::uint8_t* cursor = nullptr;
    std::uint32_t remaining = 0;
    header_run run{false, marker, {marker, marker, marker, marker}, 0, 0};
    run.valid = boot::read_header({cursor, remaining}, stream.data(), stream.data() + stream.size(),
                                  run.kernel_image_size, run.state);
    run.consumed = cursor - stream.data();
    run.remaining = remaining;
    return run;
}

std::array<std::uint8_t, 13> header_with(std::uint8_t properties) {
    return {properties, 0x00, 0x00, 0x20, 0x00, 0xB3, 0x0D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x00};
}

TEST(PayloadHeader, ThisImagesHeader) {
    const std::array<std::uint8_t, 13> header = {0x6D, 0x00, 0x00, 0x20, 0x00, 0xB3, 0x0D,
                                                 0xB4, 0x00, 0x00, 0x00, 0x00, 0x00};
    const header_run run = run_header(header, 7'559'441);
    EXPECT_TRUE(run.valid);
    EXPECT_EQ(run.state.lc, 1u);
    EXPECT_EQ(run.state.lp, 2u);
    EXPECT_EQ(run.state.pb, 2u);
    EXPECT_EQ(run.state.workspace, marker) << "the workspace is decode_kernel's to set";
    EXPECT_EQ(run.kernel_image_size, 11'799'987u);
    EXPECT_EQ(run.consumed, 13);
    EXPECT_EQ(run.remaining, 7'559'441u);
}

struct split_row {
    std::uint8_t properties;
    std::uint32_t lc, lp, pb;
};

TEST(PayloadHeader, SplitsValidPropertiesBytes) {
    const split_row rows[] = {
        {0, 0, 0, 0},    {8, 8, 0, 0},    {9, 0, 1, 0},    {44, 8, 4, 0},
        {45, 0, 0, 1},   {0x5D, 3, 0, 2}, {0x6D, 1, 2, 2}, {0xE0, 8, 4, 4},
    };
    for (const split_row& row : rows) {
        SCOPED_TRACE(testing::Message() << "properties " << unsigned{row.properties});
        const header_run run = run_header(header_with(row.properties));
        EXPECT_TRUE(run.valid);
        EXPECT_EQ(run.state.lc, row.lc);
        EXPECT_EQ(run.state.lp, row.lp);
        EXPECT_EQ(run.state.pb, row.pb);
        EXPECT_EQ(run.kernel_image_size, 11'799'987u);
        EXPECT_EQ(run.consumed, 13);
    }
}

TEST(PayloadHeader, EveryValidByteSplitsBackToItself) {
    for (unsigned p = 0; p < 225; ++p) {
        const header_run run = run_header(header_with(static_cast<std::uint8_t>(p)));
        ASSERT_TRUE(run.valid) << p;
        EXPECT_EQ(run.state.lc + 9 * run.state.lp + 45 * run.state.pb, p);
        EXPECT_LE(run.state.lc, 8u) << p;
        EXPECT_LE(run.state.lp, 4u) << p;
    }
}

// Invalid only after all 13 reads; the size is set, the state is left as it was.
TEST(PayloadHeader, RejectsPropertiesFrom225) {
    for (unsigned p : {225u, 226u, 0xFFu}) {
        SCOPED_TRACE(testing::Message() << "properties " << p);
        const header_run run = run_header(header_with(static_cast<std::uint8_t>(p)), 9);
        EXPECT_FALSE(run.valid);
        EXPECT_EQ(run.state.lc, marker);
        EXPECT_EQ(run.state.lp, marker);
        EXPECT_EQ(run.state.pb, marker);
        EXPECT_EQ(run.state.workspace, marker);
        EXPECT_EQ(run.kernel_image_size, 11'799'987u);
        EXPECT_EQ(run.consumed, 13);
        EXPECT_EQ(run.remaining, 9u);
    }
}

TEST(PayloadHeader, IgnoresTheDictionarySize) {
    const std::array<std::uint8_t, 4> dictionaries[] = {
        {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x10, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x80}};
    for (const auto& dict : dictionaries) {
        std::array<std::uint8_t, 13> header = header_with(0x5D);
        std::copy(dict.begin(), dict.end(), header.begin() + 1);
        const header_run run = run_header(header);
        EXPECT_TRUE(run.valid);
        EXPECT_EQ(run.state.lc, 3u);
        EXPECT_EQ(run.state.lp, 0u);
        EXPECT_EQ(run.state.pb, 2u);
        EXPECT_EQ(run.kernel_image_size, 11'799'987u);
        EXPECT_EQ(run.consumed, 13);
    }
}

// Little-endian low half; every byte counts as 0 to 255; the high half is consumed, not used.
TEST(PayloadHeader, SizeFieldLowHalf) {
    struct row {
        std::array<std::uint8_t, 8> size_bytes;
        std::uint32_t expected;
    };
    const row rows[] = {
        {{0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x01112233},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {{0x80, 0x00, 0x00, 0x80, 0x12, 0x34, 0x56, 0x78}, 0x80000080},
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0},
    };
    for (const row& r : rows) {
        std::array<std::uint8_t, 13> header = header_with(0);
        std::copy(r.size_bytes.begin(), r.size_bytes.end(), header.begin() + 5);
        const header_run run = run_header(header, 2);
        EXPECT_EQ(run.kernel_image_size, r.expected);
        EXPECT_EQ(run.consumed, 13);
        EXPECT_EQ(run.remaining, 2u);
    }
}

// The target reads its header through payload_next_byte: one call per header
// byte, in stream order, whatever the properties byte says.
TEST(PayloadHeader, ReadHeaderBytesCallsItsReaderThirteenTimes) {
    struct row {
        std::uint8_t properties;
        bool valid;
    };
    for (const row& row : {row{0x00, true}, row{0x6D, true}, row{0xE0, true}, row{225, false}, row{0xFF, false}}) {
        SCOPED_TRACE(testing::Message() << "properties " << unsigned{row.properties});
        const std::array<std::uint8_t, 13> header = header_with(row.properties);
        unsigned calls = 0;
        std::uint32_t size = marker;
        boot::decoder_state_words state{marker, marker, marker, marker};
        const bool valid = boot::read_header_bytes(
            [&]() -> std::uint32_t { return calls < header.size() ? header[calls++] : (++calls, 0xFFu); }, size,
            state);
        EXPECT_EQ(valid, row.valid);
        EXPECT_EQ(calls, 13u);
        EXPECT_EQ(size, 11'799'987u);
    }
}

TEST(PayloadHeader, NextByteReadsUnsigned) {
    const std::uint8_t bytes[] = {0xFF, 0x80};
    const std::uint8_t* cursor = bytes;
    std::uint32_t remaining = 2;
    EXPECT_EQ(boot::next_byte({cursor, remaining}), 255u);
    EXPECT_EQ(cursor, bytes + 1);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(boot::next_byte({cursor, remaining}), 128u);
    EXPECT_EQ(cursor, bytes + 2);
    EXPECT_EQ(remaining, 0u);
}

// Exactly 13 header bytes and nothing behind them: the reader stays inside.
TEST(PayloadHeader, ThirteenByteStream) {
    const header_run run = run_header(header_with(0x6D), 0);
    EXPECT_TRUE(run.valid);
    EXPECT_EQ(run.consumed, 13);
    EXPECT_EQ(run.remaining, 0u);
}

}  // namespace
