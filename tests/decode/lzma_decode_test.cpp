// The decoder call over in-memory streams: header reader, then lzma_decode on
// a guarded workspace and a guarded output area, as decode_kernel runs them.
#include "boot/lzma_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LzmaDec.h"
#include "boot/payload_header.h"
#include "image/memory_map.hpp"
#include "tests/support/streams.h"
#include "tools/test_payload/test_payload.h"

namespace {

using namespace test_streams;
using boot::decode_outcome;

static_assert(sizeof(CLzmaProb) == 4, "the tests must see the decoder's 32-bit cells");

constexpr std::uint8_t area_fill = 0xCC;
constexpr std::uint32_t workspace_fill = 0xDEADBEEF;
constexpr std::size_t guard = 256;

struct decode_run {
    bool header_valid = false;
    decode_outcome outcome = decode_outcome::data_error;
    std::uint32_t kernel_image_size = 0;
    bytes area;                            // the output area and its guard behind
    std::vector<boot::decoder_cell> cells;  // the workspace and its guard behind
    std::uint32_t cell_count = 0;

    // The first n bytes of the output area.
    bytes produced(std::size_t n) const { return bytes(area.begin(), area.begin() + n); }
    bool untouched_from(std::size_t from) const {
        return std::all_of(area.begin() + from, area.end(), [](std::uint8_t b) { return b == area_fill; });
    }
};

// Runs the header reader over the stream, then the decoder over what it left,
// into an area of the header's size (or `area_size` if given).
decode_run run_decode(const bytes& stream, std::size_t area_size = SIZE_MAX) {
    decode_run run;
    const std::uint8_t* cursor = stream.data();
    boot::decoder_state_words state{};
    run.header_valid =
        boot::read_header([&cursor] { return std::uint32_t{*cursor++}; }, run.kernel_image_size, state);
    if (!run.header_valid) return run;
    const auto remaining = static_cast<std::uint32_t>(stream.data() + stream.size() - cursor);
    if (area_size == SIZE_MAX) area_size = run.kernel_image_size;
    run.area.assign(area_size + guard, area_fill);
    run.cell_count = memory_map::decoder_cells(state.lc + state.lp);
    run.cells.assign(run.cell_count + guard, workspace_fill);
    run.outcome = boot::lzma_decode(state, run.cells.data(), cursor, remaining, run.area.data(),
                                    run.kernel_image_size);
    return run;
}

void expect_guards_intact(const decode_run& run) {
    EXPECT_TRUE(run.untouched_from(run.area.size() - guard)) << "write past the output area";
    EXPECT_TRUE(std::all_of(run.cells.begin() + run.cell_count, run.cells.end(),
                            [](boot::decoder_cell c) { return c == workspace_fill; }))
        << "write past the workspace";
}

bytes sample(std::size_t size) { return make_test_payload(size); }

// Machine code from the test payload, with a copy of an earlier block far behind it.
bytes far_matches() {
    bytes data = sample(40'000);
    const bytes block(data.begin() + 1'000, data.begin() + 9'000);
    data.insert(data.end(), block.begin(), block.end());
    return data;
}

// ---- the workspace ----

struct cells_row {
    unsigned lc, lp;
    std::uint32_t cells;
};

// Fewer than 5 data bytes stop the decoder before its own set-up: what the
// workspace holds then is the fill alone.
TEST(LzmaDecode, FillsExactlyTheWorkspaceCells) {
    const cells_row rows[] = {{0, 0, 2'614}, {1, 2, 7'990}, {3, 0, 7'990}, {8, 4, 3'147'574}, {4, 4, 198'454}};
    for (const cells_row& row : rows) {
        SCOPED_TRACE(testing::Message() << "lc " << row.lc << " lp " << row.lp);
        bytes stream = header(static_cast<std::uint8_t>(row.lc + 9 * row.lp), 4096, 100);
        stream.insert(stream.end(), {0, 0, 0, 0});
        const decode_run run = run_decode(stream);
        ASSERT_TRUE(run.header_valid);
        EXPECT_EQ(run.cell_count, row.cells);
        EXPECT_EQ(run.outcome, decode_outcome::data_error);
        EXPECT_TRUE(std::all_of(run.cells.begin(), run.cells.begin() + row.cells,
                                [](boot::decoder_cell c) { return c == 1024; }));
        expect_guards_intact(run);
        EXPECT_TRUE(run.untouched_from(0));
    }
}

// ---- round trips ----

TEST(LzmaDecode, DecodesSdkStreamsForAnyProperties) {
    const bytes data = sample(60'000);
    const lzma_params rows[] = {{1, 2, 2}, {3, 0, 2}, {0, 0, 0}, {8, 0, 0}, {0, 4, 4}, {8, 4, 4}, {4, 4, 1}};
    for (const lzma_params& params : rows) {
        SCOPED_TRACE(testing::Message() << "lc " << params.lc << " lp " << params.lp << " pb " << params.pb);
        const decode_run run = run_decode(sdk_encode(data, params));
        EXPECT_EQ(run.outcome, decode_outcome::success);
        EXPECT_EQ(run.produced(data.size()), data);
        expect_guards_intact(run);
    }
}

// The same stream through liblzma, both directions, within its lc + lp <= 4.
TEST(LzmaDecode, AgreesWithLiblzma) {
    const bytes data = far_matches();
    const lzma_params rows[] = {{1, 2, 2}, {3, 0, 2}, {0, 4, 0}, {4, 0, 4}};
    for (const lzma_params& params : rows) {
        SCOPED_TRACE(testing::Message() << "lc " << params.lc << " lp " << params.lp << " pb " << params.pb);
        const bytes ours = sdk_encode(data, params);
        const decode_run run = run_decode(ours);
        EXPECT_EQ(run.outcome, decode_outcome::success);
        EXPECT_EQ(run.produced(data.size()), liblzma_decode(ours));

        // liblzma's stream closes with an end marker behind the stated size.
        const decode_run theirs = run_decode(liblzma_encode(data, params));
        EXPECT_EQ(theirs.outcome, decode_outcome::success);
        EXPECT_EQ(theirs.produced(data.size()), data);
        expect_guards_intact(theirs);
    }
}

// Matches 1.5 MiB back under a header that states 4 KiB: a decoder that took
// any dictionary below that would refuse them.
TEST(LzmaDecode, HeaderDictionarySizeDoesNotBoundDistances) {
    constexpr std::size_t block_size = 3u << 19;
    bytes block(block_size);
    std::uint32_t x = 0x2545F491;
    for (std::uint8_t& b : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    bytes stream = sdk_encode(data, {1, 2, 2, 1u << 21});
    ASSERT_LT(stream.size(), data.size() * 3 / 4) << "the repeat must be coded as matches";
    set_header_dictionary(stream, 4096);
    const decode_run run = run_decode(stream);
    EXPECT_EQ(run.outcome, decode_outcome::success);
    EXPECT_TRUE(run.produced(data.size()) == data);
}

// ---- where decoding ends ----

TEST(LzmaDecode, EndMarkerFirstWritesNothing) {
    for (std::uint64_t size : {1u, 100u, 33'550'336u}) {
        bytes stream = sdk_encode({}, {}, true);
        set_header_size(stream, size);
        const decode_run run = run_decode(stream, 64);
        EXPECT_EQ(run.outcome, decode_outcome::success) << size;
        EXPECT_TRUE(run.untouched_from(0)) << size;
    }
}

TEST(LzmaDecode, EndMarkerBeforeTheStatedSize) {
    const bytes data = sample(5'000);
    bytes stream = sdk_encode(data, {}, true);
    set_header_size(stream, 9'000);
    const decode_run run = run_decode(stream);
    EXPECT_EQ(run.outcome, decode_outcome::success);
    EXPECT_EQ(run.produced(data.size()), data);
    EXPECT_TRUE(run.untouched_from(data.size()));
}

TEST(LzmaDecode, SizeZeroReadsTheStartAndWritesNothing) {
    bytes stream = sdk_encode(sample(1'000), {});
    set_header_size(stream, 0);
    const decode_run run = run_decode(stream);
    EXPECT_EQ(run.outcome, decode_outcome::success);
    EXPECT_TRUE(run.untouched_from(0));
}

// A block repeated twice: the cut falls inside the long match that copies it.
TEST(LzmaDecode, SmallerSizeStopsThereAndCutsTheMatch) {
    bytes data = sample(3'000);
    data.insert(data.end(), data.begin(), data.end());
    const bytes stream = sdk_encode(data, {});
    for (std::uint64_t size : {1u, 3'001u, 3'100u, 5'999u}) {
        bytes cut = stream;
        set_header_size(cut, size);
        const decode_run run = run_decode(cut);
        EXPECT_EQ(run.outcome, decode_outcome::success) << size;
        EXPECT_EQ(run.produced(size), bytes(data.begin(), data.begin() + size)) << size;
        expect_guards_intact(run);
    }
}

TEST(LzmaDecode, TrailingInputIsNoError) {
    const bytes data = sample(2'000);
    for (bool end_marker : {false, true}) {
        bytes stream = sdk_encode(data, {}, end_marker);
        stream.insert(stream.end(), 1'000, 0x5A);
        const decode_run run = run_decode(stream);
        EXPECT_EQ(run.outcome, decode_outcome::success) << end_marker;
        EXPECT_EQ(run.produced(data.size()), data) << end_marker;
    }
}

// ---- data errors ----

TEST(LzmaDecode, FewerThanFiveDataBytes) {
    for (std::size_t n = 0; n < 5; ++n) {
        for (std::uint64_t size : {0u, 1u, 1000u}) {
            bytes stream = header(0x5D, 4096, size);
            stream.insert(stream.end(), n, 0);
            const decode_run run = run_decode(stream, 16);
            EXPECT_EQ(run.outcome, decode_outcome::data_error) << n << " bytes, size " << size;
            EXPECT_TRUE(run.untouched_from(0));
        }
    }
}

// Cut anywhere before the end, the data runs out while bytes are still to come.
TEST(LzmaDecode, DataShorterThanTheKernel) {
    const bytes data = sample(20'000);
    const bytes stream = sdk_encode(data, {1, 2, 2});
    for (std::size_t keep : {std::size_t{18}, std::size_t{40}, stream.size() / 2, stream.size() - 30,
                             stream.size() - 2, stream.size() - 1}) {
        const bytes cut(stream.begin(), stream.begin() + keep);
        const decode_run run = run_decode(cut);
        EXPECT_EQ(run.outcome, decode_outcome::data_error) << keep << " of " << stream.size();
        expect_guards_intact(run);
    }
}

// The SDK decides: a first range-coded byte other than 0 is a data error.
TEST(LzmaDecode, FirstDataByteMustBeZero) {
    const bytes data = sample(2'000);
    for (std::uint8_t first : {0x01, 0x80, 0xFF}) {
        bytes stream = sdk_encode(data, {});
        stream[memory_map::lzma_header_size] = first;
        EXPECT_EQ(run_decode(stream).outcome, decode_outcome::data_error) << unsigned{first};
        set_header_size(stream, 0);
        EXPECT_EQ(run_decode(stream).outcome, decode_outcome::data_error) << unsigned{first};
    }
}

// The SDK decides: at the end marker the range decoder's code must be 0. The
// marker's last byte only adds to the code, so changing it keeps every decoded
// bit and leaves a code other than 0.
TEST(LzmaDecode, EndMarkerWithCodeNotZero) {
    const bytes data = sample(2'000);
    const bytes stream = sdk_encode(data, {}, true);
    bytes bad = stream;
    bad.back() ^= 0x01;
    set_header_size(bad, 3'000);
    const decode_run run = run_decode(bad);
    EXPECT_EQ(run.outcome, decode_outcome::data_error);
    EXPECT_EQ(run.produced(data.size()), data);

    bytes good = stream;
    set_header_size(good, 3'000);
    EXPECT_EQ(run_decode(good).outcome, decode_outcome::success);
}

bytes hand_made(range_writer& w, std::uint64_t size) {
    bytes stream = header(0, 4096, size);
    const bytes data = w.finish();
    stream.insert(stream.end(), data.begin(), data.end());
    return stream;
}

// Positive control for the hand-made streams: a literal, then a match one byte back.
TEST(LzmaDecode, HandMadeLiteralAndMatch) {
    range_writer w;
    write_literal(w, 'A');
    write_short_match(w, 0);
    const decode_run run = run_decode(hand_made(w, 3));
    EXPECT_EQ(run.outcome, decode_outcome::success);
    EXPECT_EQ(run.produced(3), (bytes{'A', 'A', 'A'}));
    expect_guards_intact(run);
}

TEST(LzmaDecode, CopyFromBeforeTheFirstByte) {
    struct row {
        const char* name;
        void (*write)(range_writer&);
    };
    const row rows[] = {
        {"match first", [](range_writer& w) { write_short_match(w, 0); }},
        {"repeated match first",
         [](range_writer& w) {
             w.bit("is_match0", 1);
             w.bit("is_rep0", 1);
             w.bit("is_rep_g0_0", 0);
             w.bit("is_rep0_long0", 1);
             w.bit("rep_len_choice", 0);
             w.tree("rep_len_low", 3, 0);
         }},
        {"single repeated byte first",
         [](range_writer& w) {
             w.bit("is_match0", 1);
             w.bit("is_rep0", 1);
             w.bit("is_rep_g0_0", 0);
             w.bit("is_rep0_long0", 0);
         }},
        {"match two back after one byte",
         [](range_writer& w) {
             write_literal(w, 'A');
             write_short_match(w, 1);
         }},
        {"match four back after three bytes",
         [](range_writer& w) {
             for (std::uint8_t b : {'x', 'y', 'z'}) write_literal(w, b);
             write_short_match(w, 3);
         }},
    };
    for (const row& r : rows) {
        range_writer w;
        r.write(w);
        for (int i = 0; i < 8; ++i) write_literal(w, 'B', 7);  // data behind the bad item
        const decode_run run = run_decode(hand_made(w, 20));
        EXPECT_EQ(run.outcome, decode_outcome::data_error) << r.name;
        EXPECT_TRUE(run.untouched_from(5)) << r.name;
    }
}

// The closing step: after the last bit the range decoder normalises once more.
// Streams whose last bit leaves the range below 2^24 need that byte too, though
// no bit is decoded from it.
TEST(LzmaDecode, ClosingNormalisationNeedsItsByte) {
    int closing_cases = 0;
    for (unsigned n = 1; n <= 64; ++n) {
        range_writer w;
        bytes expected;
        for (unsigned i = 0; i < n; ++i) {
            const auto b = static_cast<std::uint8_t>(i * 37 + 11);
            write_literal(w, b);
            expected.push_back(b);
        }
        const unsigned needed = 5 + w.normalisations();
        const bool closing = w.after_last_bit() > 0;
        closing_cases += closing;
        bytes stream = hand_made(w, n);
        ASSERT_GE(stream.size(), memory_map::lzma_header_size + needed);
        stream.resize(memory_map::lzma_header_size + needed);

        const decode_run full = run_decode(stream);
        EXPECT_EQ(full.outcome, decode_outcome::success) << n;
        EXPECT_EQ(full.produced(n), expected) << n;

        stream.pop_back();
        const decode_run short_by_one = run_decode(stream);
        EXPECT_EQ(short_by_one.outcome, decode_outcome::data_error) << n << (closing ? " (closing step)" : "");
        // The SDK checks each item and its normalisations against the input
        // before it decodes the item: the bytes before the last one stay.
        EXPECT_EQ(short_by_one.produced(n - 1), bytes(expected.begin(), expected.end() - 1)) << n;
    }
    EXPECT_GT(closing_cases, 0) << "no row exercises the closing step";
}

}  // namespace
