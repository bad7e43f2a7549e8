// Kernel decoding in the real boot image, booted in bootsim: where the
// workspace lies and how far it reaches, what decode_kernel leaves in
// decoder_state, and the kernel sizes that it refuses before decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/memory_map.hpp"
#include "tests/support/streams.h"
#include "tests/support/boot_report.hpp"
#include "tests/support/test_support.hpp"
#include "tools/bootsim/bootsim.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::failures;

constexpr std::uint32_t marker = 0xDEADBEEF;
const std::string data_error = "Decompressing kernel... failed, data error!\n";

struct built_image {
    fs::path image;
    std::uint32_t workspace = 0;
    std::uint32_t decoder_state = 0;
    bytes raw;  // the loaded segment: what the kernel area holds before decoding
};

built_image image_from_stream(const bytes& stream) {
    const fs::path dir = test_support::scratch_dir();
    test_support::write_file(dir / "s.lzma", stream);
    // Some streams here are bad on purpose: what the boot stage makes of them is the test.
    test_support::image_settings settings;
    settings.allow_bad_stream = true;
    const auto r = test_support::build_boot_image_from(test_support::input_kind::stream, dir / "s.lzma",
                                                       dir / "boot.elf", settings);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    built_image b;
    b.image = r.image;
    const test_support::elf32 first_link(test_support::read_file(r.boot_elf));
    b.workspace = first_link.symbol_value("decoder_workspace").value_or(0);
    b.decoder_state = first_link.symbol_value("decoder_state").value_or(0);
    b.raw = test_support::elf32(test_support::read_file(r.image)).segment_bytes(0);
    return b;
}

bootsim::Options options_for(const built_image& b, bootsim::Expect expect) {
    bootsim::Options o;
    o.image_path = b.image.string();
    o.expect = expect;
    o.check_writes = true;
    o.timeout_seconds = 120;
    return o;
}

std::vector<std::uint32_t> words(const bootsim::Machine& m, std::uint32_t address, std::uint32_t count) {
    const bytes raw = m.read(address, count * 4);
    std::vector<std::uint32_t> out(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = test_support::le32(raw, 4 * i);
    return out;
}


// The header goes through payload_next_byte, 13 calls of its straight-line
// code: each byte read as 0 to 255 (size bytes from 0x80 up would spread their
// sign over the size), the cursor moved to the data and the bytes left
// counted down.
TEST(DecodeEmu, HeaderThroughPayloadNextByte) {
    const std::uint32_t size = 0x01FF80FF;  // below the kernel area's limit
    bytes stream = test_streams::header(0x5D, 0x1000, size);
    stream.insert(stream.end(), {0x01, 0x00, 0x00, 0x00, 0x00});
    const built_image b = image_from_stream(stream);
    const test_support::elf32 first_link(test_support::read_file(b.image.string() + ".boot.elf"));
    const auto reader = first_link.symbol("payload_next_byte");
    const auto payload_start = first_link.symbol_value("payload_start");
    const auto cursor = first_link.symbol_value("payload_cursor");
    const auto remaining = first_link.symbol_value("payload_remaining");
    const auto kernel_size = first_link.symbol_value("kernel_image_size");
    ASSERT_TRUE(reader && payload_start && cursor && remaining && kernel_size);

    bootsim::Options o = options_for(b, bootsim::Expect::halt);
    o.count_instructions = true;
    std::vector<std::uint32_t> after;
    o.on_stop = [&](const bootsim::Machine& m) {
        after = {m.read_word(*cursor), m.read_word(*remaining), m.read_word(*kernel_size)};
    };
    const auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.symbols);
    ASSERT_TRUE(r.ok) << failures(r);
    EXPECT_NE(r.console.find(data_error), std::string::npos) << r.console;
    EXPECT_EQ(after, (std::vector<std::uint32_t>{*payload_start + memory_map::lzma_header_size,
                                                 static_cast<std::uint32_t>(stream.size()) - memory_map::lzma_header_size,
                                                 size}));
    const auto counted = r.instructions_by_routine.find("payload_next_byte");
    ASSERT_NE(counted, r.instructions_by_routine.end());
    EXPECT_EQ(counted->second, 13u * (reader->size / 4)) << "one pass through payload_next_byte per header byte";
}

// A first data byte other than 0 stops the SDK before its own set-up, so the
// workspace holds decode_kernel's fill alone. Markers poked over the first
// cell, the last cell and the word behind show where the fill begins and ends.
TEST(DecodeEmu, WorkspaceFillAboveTheStack) {
    struct row {
        std::uint8_t properties;
        std::uint32_t lc, lp, pb;
        std::uint32_t cells;
    };
    const row rows[] = {{0x00, 0, 0, 0, 2'614}, {0x6D, 1, 2, 2, 7'990}, {0xE0, 8, 4, 4, 3'147'574}};
    for (const row& c : rows) {
        SCOPED_TRACE(testing::Message() << "properties " << unsigned{c.properties});
        bytes stream = test_streams::header(c.properties, 0x1000, 1000);
        stream.insert(stream.end(), {0x01, 0x00, 0x00, 0x00, 0x00});
        const built_image b = image_from_stream(stream);
        ASSERT_NE(b.workspace, 0u);
        const std::uint32_t end = b.workspace + c.cells * 4;
        bootsim::Options o = options_for(b, bootsim::Expect::halt);
        o.pokes = {{b.workspace, marker}, {end - 4, marker}, {end, marker}};
        std::vector<std::uint32_t> cells, state;
        std::uint32_t behind = 0;
        o.on_stop = [&](const bootsim::Machine& m) {
            cells = words(m, b.workspace, c.cells);
            behind = m.read_word(end);
            state = words(m, b.decoder_state, 4);
        };
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        ASSERT_TRUE(r.ok) << failures(r);
        EXPECT_NE(r.console.find(data_error), std::string::npos) << r.console;
        EXPECT_EQ(r.link.decoder_workspace(), b.workspace);
        ASSERT_EQ(cells.size(), c.cells);
        EXPECT_EQ(std::count(cells.begin(), cells.end(), 1024u), static_cast<std::ptrdiff_t>(c.cells));
        EXPECT_EQ(behind, marker);
        EXPECT_EQ(state, (std::vector<std::uint32_t>{c.lc, c.lp, c.pb, b.workspace}));
        EXPECT_EQ(r.write_faults_total, 0u);
    }
}

// Sizes outside the kernel area are refused before the fill: the workspace
// keeps its marker and the kernel area still holds the loaded image.
TEST(DecodeEmu, RefusesKernelSizesOutsideTheArea) {
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{memory_map::kernel_area_limit} + 1, std::uint64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        // Valid range-coded data for a kernel of 0 bytes: 5 start bytes, code 0.
        bytes stream = test_streams::header(0x5D, 0x1000, size);
        stream.insert(stream.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        const built_image b = image_from_stream(stream);
        bootsim::Options o = options_for(b, bootsim::Expect::halt);
        o.pokes = {{b.workspace, marker}};
        std::uint32_t first_cell = 0;
        bytes area;
        std::vector<std::uint32_t> state;
        o.on_stop = [&](const bootsim::Machine& m) {
            first_cell = m.read_word(b.workspace);
            area = m.read(memory_map::kernel_load_address, 256);
            state = words(m, b.decoder_state, 4);
        };
        const auto r = bootsim::run_boot(o);
        ASSERT_TRUE(r.symbols);
        ASSERT_TRUE(r.ok) << failures(r);
        EXPECT_NE(r.console.find(data_error), std::string::npos) << r.console;
        EXPECT_EQ(first_cell, marker);
        EXPECT_EQ(area, bytes(b.raw.begin(), b.raw.begin() + 256));
        EXPECT_EQ(state, (std::vector<std::uint32_t>{3, 0, 2, b.workspace}));
    }
}

// The largest kernel area is accepted: a stream that opens with the end marker
// decodes without writing and the boot goes on to the kernel.
TEST(DecodeEmu, AcceptsTheWholeKernelArea) {
    bytes stream = test_streams::header(0x5D, 0x1000, memory_map::kernel_area_limit);
    // liblzma's range-coded data for no bytes and an end marker (lc 3, lp 0, pb 2).
    const bytes end_marker_first = {0x00, 0x83, 0xFF, 0xFB, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00};
    stream.insert(stream.end(), end_marker_first.begin(), end_marker_first.end());
    const built_image b = image_from_stream(stream);
    bootsim::Options o = options_for(b, bootsim::Expect::kernel);
    bytes area;
    o.on_stop = [&](const bootsim::Machine& m) { area = m.read(memory_map::kernel_load_address, 256); };
    const auto r = bootsim::run_boot(o);
    ASSERT_TRUE(r.symbols);
    ASSERT_TRUE(r.ok) << failures(r);
    EXPECT_NE(r.console.find("Decompressing kernel... done!\n"), std::string::npos) << r.console;
    EXPECT_EQ(area, bytes(b.raw.begin(), b.raw.begin() + 256));
}

}  // namespace
