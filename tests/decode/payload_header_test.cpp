// The header reader over an in-memory stream. On the target it reads through
// payload_next_byte, which the emulator tests (tests/decode_emu) hold to the
// same bytes, cursor and count.
#include "boot/payload_header.h"
#include "image/memory_map.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "image/memory_map.hpp"

namespace {

struct header_run {
    bool valid;
    std::uint32_t kernel_image_size;
    boot::decoder_state_words state;
    std::size_t consumed;  // bytes taken, in stream order
};

// What the outputs hold before the reader runs: a field it leaves alone keeps it.
constexpr std::uint32_t marker = 0xAAAAAAAA;

// Header bytes followed by `tail` bytes of range-coded data; a read past the
// stream's end throws.
header_run run_header(const std::array<std::uint8_t, memory_map::lzma_header_size>& header, std::size_t tail = 5) {
    std::vector<std::uint8_t> stream(header.begin(), header.end());
    stream.resize(stream.size() + tail, 0xA5);
    header_run run{false, marker, {marker, marker, marker, marker}, 0};
    run.valid = boot::read_header([&] { return std::uint32_t{stream.at(run.consumed++)}; },
                                  run.kernel_image_size, run.state);
    return run;
}

std::array<std::uint8_t, memory_map::lzma_header_size> header_with(std::uint8_t properties) {
    return {properties, 0x00, 0x00, 0x20, 0x00, 0xB3, 0x0D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x00};
}

TEST(PayloadHeader, ThisImagesHeader) {
    const std::array<std::uint8_t, memory_map::lzma_header_size> header = {0x6D, 0x00, 0x00, 0x20, 0x00, 0xB3, 0x0D,
                                                 0xB4, 0x00, 0x00, 0x00, 0x00, 0x00};
    const header_run run = run_header(header, 7'559'441);
    EXPECT_TRUE(run.valid);
    EXPECT_EQ(run.state.lc, 1u);
    EXPECT_EQ(run.state.lp, 2u);
    EXPECT_EQ(run.state.pb, 2u);
    EXPECT_EQ(run.state.workspace, marker) << "the workspace is decode_kernel's to set";
    EXPECT_EQ(run.kernel_image_size, 11'799'987u);
    EXPECT_EQ(run.consumed, 13u);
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
        EXPECT_EQ(run.consumed, 13u);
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

// The split on its own, as host code sizing a workspace calls it: an invalid
// byte leaves the state as it was.
TEST(PayloadHeader, SplitPropertiesOnItsOwn) {
    struct row {
        std::uint32_t properties;
        bool valid;
        std::uint32_t lc, lp, pb;
    };
    const row rows[] = {
        {0, true, 0, 0, 0},       {0x5D, true, 3, 0, 2},   {0x6D, true, 1, 2, 2},
        {224, true, 8, 4, 4},     {225, false, marker, marker, marker},
        {255, false, marker, marker, marker},              {0x1000, false, marker, marker, marker},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "properties " << r.properties);
        boot::decoder_state_words state{marker, marker, marker, marker};
        EXPECT_EQ(boot::split_properties(r.properties, state), r.valid);
        EXPECT_EQ(state.lc, r.lc);
        EXPECT_EQ(state.lp, r.lp);
        EXPECT_EQ(state.pb, r.pb);
        EXPECT_EQ(state.workspace, marker);
    }
}

// The image build and bootsim size the workspace with memory_map::lc_plus_lp:
// the same lc + lp as the boot stage's reader for every valid byte.
TEST(PayloadHeader, LcPlusLpIsTheReadersSplit) {
    for (unsigned p = 0; p < 225; ++p) {
        const header_run run = run_header(header_with(static_cast<std::uint8_t>(p)));
        ASSERT_TRUE(run.valid) << p;
        EXPECT_EQ(memory_map::lc_plus_lp(p), run.state.lc + run.state.lp) << p;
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
        EXPECT_EQ(run.consumed, 13u);
    }
}

TEST(PayloadHeader, IgnoresTheDictionarySize) {
    const std::array<std::uint8_t, 4> dictionaries[] = {
        {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x10, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x80}};
    for (const auto& dict : dictionaries) {
        std::array<std::uint8_t, memory_map::lzma_header_size> header = header_with(0x5D);
        std::copy(dict.begin(), dict.end(), header.begin() + memory_map::lzma_dict_size_offset);
        const header_run run = run_header(header);
        EXPECT_TRUE(run.valid);
        EXPECT_EQ(run.state.lc, 3u);
        EXPECT_EQ(run.state.lp, 0u);
        EXPECT_EQ(run.state.pb, 2u);
        EXPECT_EQ(run.kernel_image_size, 11'799'987u);
        EXPECT_EQ(run.consumed, 13u);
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
        std::array<std::uint8_t, memory_map::lzma_header_size> header = header_with(0);
        std::copy(r.size_bytes.begin(), r.size_bytes.end(), header.begin() + memory_map::lzma_size_offset);
        const header_run run = run_header(header, 2);
        EXPECT_EQ(run.kernel_image_size, r.expected);
        EXPECT_EQ(run.consumed, 13u);
    }
}

// The target reads its header through payload_next_byte: one call per header
// byte, in stream order, whatever the properties byte says.
TEST(PayloadHeader, CallsItsReaderThirteenTimes) {
    struct row {
        std::uint8_t properties;
        bool valid;
    };
    for (const row& row : {row{0x00, true}, row{0x6D, true}, row{0xE0, true}, row{225, false}, row{0xFF, false}}) {
        SCOPED_TRACE(testing::Message() << "properties " << unsigned{row.properties});
        const std::array<std::uint8_t, memory_map::lzma_header_size> header = header_with(row.properties);
        unsigned calls = 0;
        std::uint32_t size = marker;
        boot::decoder_state_words state{marker, marker, marker, marker};
        const bool valid = boot::read_header(
            [&]() -> std::uint32_t { return calls < header.size() ? header[calls++] : (++calls, 0xFFu); }, size,
            state);
        EXPECT_EQ(valid, row.valid);
        EXPECT_EQ(calls, 13u);
        EXPECT_EQ(size, 11'799'987u);
    }
}

// Exactly 13 header bytes and nothing behind them: the reader stays inside.
TEST(PayloadHeader, ThirteenByteStream) {
    const header_run run = run_header(header_with(0x6D), 0);
    EXPECT_TRUE(run.valid);
    EXPECT_EQ(run.consumed, 13u);
}

}  // namespace
