// Corrupted boot images in bootsim: bit flips over the range-coded data,
// truncations, every properties byte from 220 up, header sizes in and out of
// the kernel area's range and dictionary sizes, applied to the stream of a
// real image. Each variant boots with every store checked and an instruction
// budget, and must end in exactly the outcome that the host build of the same
// header reader, size rule and decoder predicts for its stream: the kernel entry after
// "done!" with the kernel area as decoded, or the properties or data-error
// message and the halt in `halt`, nothing after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "boot/decode_kernel_stream.h"
#include "boot/payload_header.h"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "image/texts.h"
#include "tests/support/streams.h"
#include "tests/support/boot_console.hpp"
#include "tests/support/boot_report.hpp"
#include "tests/support/test_support.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/test_payload/test_payload.h"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::failures;

// A few hundred KB of the shared payload: library code, so it compresses
// with matches and literals like a kernel.
constexpr std::size_t small_payload_size = 300'000;

enum class change { bit_flip, truncate, properties, header_size, dict_size };

struct variant {
    std::string name;
    bool full = false;  // of the full-size image, else of the small one
    change kind = change::bit_flip;
    // bit_flip, truncate: where, as a fraction of the range-coded data.
    double fraction = 0;
    // bit_flip: the bit; truncate: a length to use instead of the fraction
    // (0: none); properties: the byte; header_size: the 64-bit field;
    // dict_size: the 32-bit field.
    std::uint64_t value = 0;
    bool or_exact_size = false;  // header_size: the real size ORed into value
};

void PrintTo(const variant& v, std::ostream* os) { *os << v.name; }

std::string hex(std::uint64_t v) {
    char s[24];
    std::snprintf(s, sizeof s, "%llx", static_cast<unsigned long long>(v));
    return s;
}

std::vector<variant> header_size_rows(bool full) {
    constexpr std::uint64_t limit = memory_map::kernel_area_limit;
    // The real size is known only at run time: `exact` ORs it in.
    struct row {
        const char* name;
        std::uint64_t size;
        bool exact;
    };
    const row rows[] = {
        {"size_0", 0, false},
        {"size_1", 1, false},
        {"size_limit", limit, false},
        {"size_limit_plus_1", limit + 1, false},
        {"size_ffffffff", 0xFFFFFFFF, false},
        {"size_unknown_marker", ~0ull, false},
        {"size_exact_high_1", 1ull << 32, true},
        {"size_exact_high_ffffffff", 0xFFFFFFFFull << 32, true},
        {"size_1_high_80000000", (0x80000000ull << 32) | 1, false},
    };
    std::vector<variant> out;
    for (const row& r : rows) {
        if (full && std::string(r.name) == "size_exact_high_ffffffff") continue;
        out.push_back({r.name, full, change::header_size, 0, r.size, r.exact});
    }
    return out;
}

std::vector<variant> small_variants() {
    std::vector<variant> out;
    std::mt19937 rng(20270101);
    std::uniform_real_distribution<double> jitter(0, 1);
    // Stratified: one flip in each of 120 equal slices of the data.
    constexpr int flips = 120;
    for (int i = 0; i < flips; ++i)
        out.push_back({"flip_" + std::to_string(i), false, change::bit_flip, (i + jitter(rng)) / flips, rng() % 8});
    // The first range-coded byte (the SDK wants 0 there) and the last one.
    for (unsigned bit = 0; bit < 8; ++bit)
        out.push_back({"flip_first_byte_bit" + std::to_string(bit), false, change::bit_flip, 0, bit});
    for (unsigned bit : {0u, 7u})
        out.push_back({"flip_last_byte_bit" + std::to_string(bit), false, change::bit_flip, 1, bit});

    constexpr int cuts = 36;
    for (int i = 0; i < cuts; ++i)
        out.push_back({"truncate_" + std::to_string(i), false, change::truncate, (i + jitter(rng)) / cuts, 0});
    // The header alone, then 1, 4 and 5 range-coded bytes (the decoder starts on 5).
    for (std::uint64_t length : {13, 14, 17, 18})
        out.push_back({"truncate_to_" + std::to_string(length), false, change::truncate, 0, length});
    out.push_back({"truncate_last_byte", false, change::truncate, 1, 0});

    for (unsigned p = 220; p <= 255; ++p)
        out.push_back({"properties_" + std::to_string(p), false, change::properties, 0, p});

    for (const variant& v : header_size_rows(false)) out.push_back(v);

    // Ignored by the boot stage, however small (matches reach further back).
    for (std::uint64_t dict : {0ull, 4096ull, 0xFFFFFFFFull})
        out.push_back({"dict_size_" + hex(dict), false, change::dict_size, 0, dict});
    return out;
}

std::vector<variant> full_variants() {
    std::vector<variant> out;
    std::mt19937 rng(11799987);
    std::uniform_real_distribution<double> jitter(0, 1);
    constexpr int flips = 5;
    for (int i = 0; i < flips; ++i)
        out.push_back({"flip_" + std::to_string(i), true, change::bit_flip, (i + jitter(rng)) / flips, rng() % 8});
    out.push_back({"truncate_to_18", true, change::truncate, 0, 18});
    out.push_back({"truncate_middle", true, change::truncate, 0.5, 0});
    out.push_back({"truncate_last_byte", true, change::truncate, 1, 0});
    out.push_back({"properties_224", true, change::properties, 0, 224});
    out.push_back({"properties_225", true, change::properties, 0, 225});
    for (const variant& v : header_size_rows(true))
        if (v.name == "size_1" || v.name == "size_limit_plus_1" || v.name == "size_ffffffff" ||
            v.name == "size_exact_high_1")
            out.push_back(v);
    return out;
}

// The image a variant starts from, and where its stream lies.
struct base_image {
    fs::path image, symbols;
    bytes file;                  // the boot image file
    bytes raw;                   // its .text: the raw image
    std::size_t stream_in_raw = 0;
    std::size_t text_offset = 0;  // of .text in the file
    bytes stream;
};

base_image load_base(const fs::path& image) {
    base_image b;
    b.image = image;
    b.symbols = image.string() + ".boot.elf";
    b.file = test_support::read_file(image);
    const test_support::elf32 elf(b.file);
    const auto text = elf.find_section(".text");
    if (!text) throw std::runtime_error(image.string() + ": no .text");
    b.raw = elf.section_bytes(*text);
    b.text_offset = elf.sections()[*text].offset;
    const test_support::elf32 syms(test_support::read_file(b.symbols));
    const auto start = syms.symbol_value("payload_start");
    const auto end = syms.symbol_value("payload_end");
    if (!start || !end) throw std::runtime_error(b.symbols.string() + ": no payload_start/payload_end");
    b.stream_in_raw = *start - memory_map::link_address;
    b.stream.assign(b.raw.begin() + static_cast<std::ptrdiff_t>(b.stream_in_raw),
                    b.raw.begin() + static_cast<std::ptrdiff_t>(*end - memory_map::link_address));
    return b;
}

const base_image& small_base() {
    static const base_image base = [] {
        const fs::path dir = test_support::scratch_dir();
        const auto built = test_support::build_boot_image(dir, make_test_payload(small_payload_size));
        if (built.exit_status != 0) throw std::runtime_error("build-image: " + built.stderr_text);
        return load_base(built.image);
    }();
    return base;
}

const base_image& full_base() {
    static const base_image base = load_base(FULL_PAYLOAD_IMAGE);
    return base;
}

enum class outcome { kernel, bad_properties, data_error };

const char* to_string(outcome o) {
    switch (o) {
        case outcome::kernel: return "kernel entry";
        case outcome::bad_properties: return "properties halt";
        case outcome::data_error: return "data-error halt";
    }
    return "?";
}

struct prediction {
    outcome result = outcome::data_error;
    bool decoder_runs = false;   // false: the kernel area must stay as loaded
    std::uint32_t kernel_size = 0;
    bytes kernel_area;           // for outcome::kernel
};

// What the boot stage must do with `stream` inside `raw`: the host build of
// its header reader, size rule and decoder on the same bytes, over the kernel area as
// bootsim's RAM holds it before decoding (the loaded raw image, then bootsim's
// fill pattern up to the link range's length, then zeros).
prediction predict(const bytes& stream, const bytes& raw) {
    prediction p;
    const std::uint8_t* cursor = stream.data();
    boot::decoder_state_words state{};
    if (!boot::read_header([&cursor] { return std::uint32_t{*cursor++}; }, p.kernel_size, state)) {
        p.result = outcome::bad_properties;
        return p;
    }
    // The boot stage's own rule says whether the decoder runs; a refused size
    // needs no kernel area, and gets none.
    p.decoder_runs = boot::kernel_size_accepted(p.kernel_size);
    const std::uint32_t area_size = p.decoder_runs ? p.kernel_size : 0;
    const std::uint32_t link_length =
        memory_map::derive_link_map(static_cast<std::uint32_t>(raw.size())).relocation_end - memory_map::link_address;
    bytes area(area_size, 0);
    for (std::uint32_t i = 0; i < area_size && i < link_length; ++i)
        area[i] = i < raw.size() ? raw[i] : bootsim::fill_pattern_byte(static_cast<std::uint32_t>(i - raw.size()));
    std::vector<boot::decoder_cell> cells(memory_map::decoder_cells(state.lc + state.lp));
    const auto remaining = static_cast<std::uint32_t>(stream.data() + stream.size() - cursor);
    const auto r =
        boot::decode_kernel_stream(state, cells.data(), cursor, remaining, area.data(), p.kernel_size);
    p.result = r == boot::decode_outcome::success ? outcome::kernel : outcome::data_error;
    if (p.result == outcome::kernel) p.kernel_area = std::move(area);
    return p;
}

std::string expected_console(outcome o) {
    switch (o) {
        case outcome::kernel: return test_support::complete_boot_console();
        case outcome::bad_properties: return test_support::bad_properties_console();
        case outcome::data_error: return test_support::data_error_console();
    }
    return {};
}

// A variant's boot image file, with what the test needs to know about it.
struct built_variant {
    fs::path image, symbols;
    bytes raw, stream;
    std::string detail;  // what was changed, in stream offsets
};

built_variant build_variant(const variant& v, const base_image& base, const fs::path& dir) {
    built_variant out;
    out.stream = base.stream;
    const std::size_t header = memory_map::lzma_header_size;
    const std::size_t data = base.stream.size() - header;
    const auto at = [&](double f) { return header + std::min(data - 1, static_cast<std::size_t>(f * data)); };
    switch (v.kind) {
        case change::bit_flip: {
            const std::size_t offset = at(v.fraction);
            out.stream[offset] ^= static_cast<std::uint8_t>(1u << v.value);
            out.detail = "bit " + std::to_string(v.value) + " of stream byte " + std::to_string(offset);
            break;
        }
        case change::truncate: {
            const std::size_t length = v.value ? v.value : at(v.fraction);
            out.stream.resize(length);
            out.detail = "stream cut to " + std::to_string(length) + " of " + std::to_string(base.stream.size()) +
                         " bytes";
            break;
        }
        case change::properties:
            out.stream[0] = static_cast<std::uint8_t>(v.value);
            out.detail = "properties byte " + std::to_string(v.value);
            break;
        case change::header_size: {
            std::uint64_t size = v.value;
            if (v.or_exact_size) size |= lzma_header::read(base.stream.data()).size;
            test_streams::set_header_size(out.stream, size);
            out.detail = "size field 0x" + hex(size);
            break;
        }
        case change::dict_size:
            test_streams::set_header_dictionary(out.stream, static_cast<std::uint32_t>(v.value));
            out.detail = "dictionary size 0x" + hex(v.value);
            break;
    }

    if (out.stream.size() == base.stream.size()) {
        // Same length: the image's bytes patched in place keep every ELF size
        // and symbol valid, so the base image's symbols serve once the first
        // link's copy of the raw image carries the same patch (bootsim refuses
        // a .boot.elf whose loadable bytes are not the image's).
        const auto patched = [&](bytes file, std::size_t raw_offset) {
            std::copy(out.stream.begin(), out.stream.end(),
                      file.begin() + static_cast<std::ptrdiff_t>(raw_offset + base.stream_in_raw));
            return file;
        };
        out.image = dir / (v.name + ".elf");
        test_support::write_file(out.image, patched(base.file, base.text_offset));
        const bytes symbols = test_support::read_file(base.symbols);
        const test_support::elf32 first_link(symbols);
        out.symbols = dir / (v.name + ".elf.boot.elf");
        test_support::write_file(out.symbols, patched(symbols, first_link.segments().at(0).offset));
        out.raw = base.raw;
        std::copy(out.stream.begin(), out.stream.end(), out.raw.begin() + static_cast<std::ptrdiff_t>(base.stream_in_raw));
        return out;
    }
    const fs::path stream_file = dir / (v.name + ".lzma");
    test_support::write_file(stream_file, out.stream);
    test_support::image_settings settings;
    settings.allow_bad_stream = true;  // most variants are streams the boot stage refuses
    const auto built = test_support::build_boot_image_from(test_support::input_kind::stream, stream_file,
                                                           dir / (v.name + ".elf"), settings);
    if (built.exit_status != 0) throw std::runtime_error("build-image --stream: " + built.stderr_text);
    out.image = built.image;
    out.symbols = built.boot_elf;
    const test_support::elf32 elf(test_support::read_file(out.image));
    out.raw = elf.section_bytes(*elf.find_section(".text"));
    return out;
}

class CorruptImage : public testing::TestWithParam<variant> {};

TEST_P(CorruptImage, EndsInTheOutcomeItsStreamCalls) {
    const variant& v = GetParam();
    const base_image& base = v.full ? full_base() : small_base();
    const fs::path dir = test_support::scratch_dir();
    const built_variant b = build_variant(v, base, dir);
    const prediction p = predict(b.stream, b.raw);
    SCOPED_TRACE(b.detail + ", expected: " + to_string(p.result) + ", image " + b.image.string());
    RecordProperty("outcome", to_string(p.result));

    bootsim::Options o;
    o.image_path = b.image.string();
    o.symbols_path = b.symbols.string();
    o.args = {0x0A0B0C0D, 0xFFFFFFFF, 0x80001000, 0x00000001};
    o.check_writes = true;
    // A hang detector only: start-up, workspace fill and printing take a few
    // million instructions, decoding well under 200 per byte of kernel area.
    o.budget = 50'000'000 + 200ull * (p.decoder_runs ? p.kernel_size : 0);
    o.timeout_seconds = 240;
    o.expect = p.result == outcome::kernel ? bootsim::Expect::kernel : bootsim::Expect::halt;
    if (p.result == outcome::kernel) {
        const fs::path expected = dir / (v.name + ".kernel");
        test_support::write_file(expected, p.kernel_area);
        o.expect_kernel_path = expected.string();
    }
    bytes loaded_area;
    if (!p.decoder_runs) {
        o.on_stop = [&](const bootsim::Machine& m) {
            loaded_area = m.read(memory_map::kernel_load_address, static_cast<std::uint32_t>(b.raw.size()));
        };
    }

    const bootsim::Report r = bootsim::run_boot(o);

    ASSERT_TRUE(r.symbols);
    EXPECT_TRUE(r.ok) << failures(r);
    EXPECT_EQ(r.write_faults_total, 0u);
    EXPECT_TRUE(r.uart_faults.empty());
    EXPECT_EQ(r.console, expected_console(p.result));
    if (p.result == outcome::kernel) {
        EXPECT_EQ(r.stop, bootsim::StopReason::kernel_entry) << r.stop_detail;
        EXPECT_EQ(r.stop_pc, memory_map::kernel_load_address);
        EXPECT_EQ(r.args_at_stop, o.args);
        EXPECT_EQ(r.kernel.matches_expected, std::optional<bool>(true));
    } else {
        EXPECT_EQ(r.stop, bootsim::StopReason::halt) << r.stop_detail;
        EXPECT_TRUE(r.halt_in_halt_routine) << r.stop_detail;
        // No kernel-area maintenance on a failed boot.
        EXPECT_EQ(r.cache_ops.size(), r.boot_main.cache_ops_before);
    }
    // Refused before decoding: not one byte of the kernel area written (the
    // write check allows the whole size field's area, which may be huge).
    if (!p.decoder_runs) {
        EXPECT_TRUE(loaded_area == b.raw) << "the kernel area changed";
    }
}

std::string variant_name(const testing::TestParamInfo<variant>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Small, CorruptImage, testing::ValuesIn(small_variants()), variant_name);
INSTANTIATE_TEST_SUITE_P(Full, CorruptImage, testing::ValuesIn(full_variants()), variant_name);

}  // namespace
