// build-image's input checks (image/input_checks.cpp, the code that
// image-input-check runs for the script) on arbitrary settings, input sizes
// and link results. Each verdict is held against the rules worked out here a
// second way: a setting is accepted exactly when it is 1 to 10 decimal digits
// or 0x and 1 to 8 hex digits with a value in its range; a kernel exactly
// when it fits the kernel area, a stream when it also holds its header; the
// RAM when the start-up copy's source and the workspace for the stream's
// lc + lp end within it. A refusal always carries a message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "image/input_checks.hpp"
#include "image/memory_map.hpp"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "image_checks_fuzz: %s\n", why.c_str());
    std::abort();
}

std::optional<std::uint64_t> reference_value(const std::string& text) {
    static const std::regex hex("0[xX][0-9a-fA-F]{1,8}");
    static const std::regex dec("[0-9]{1,10}");
    if (std::regex_match(text, hex)) return std::stoull(text.substr(2), nullptr, 16);
    if (std::regex_match(text, dec)) return std::stoull(text, nullptr, 10);
    return std::nullopt;
}

// Whether the given text (or its absence) is an acceptable setting in [min, max].
bool reference_accepts(const std::optional<std::string>& text, std::uint64_t min, std::uint64_t max) {
    if (!text) return true;
    const auto v = reference_value(*text);
    return v && *v >= min && *v <= max;
}

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    return in.ConsumeRandomLengthString(16);
}

void check_settings(FuzzedDataProvider& in) {
    image_checks::settings_text given;
    given.lc = maybe_text(in);
    given.lp = maybe_text(in);
    given.pb = maybe_text(in);
    given.dict_size = maybe_text(in);
    given.ram_size = maybe_text(in);
    if (given.lc && in.ConsumeBool()) given.lc = "0x" + *given.lc;

    for (const auto* text : {&given.lc, &given.lp, &given.pb, &given.dict_size, &given.ram_size}) {
        if (*text && image_checks::parse_setting(**text) != reference_value(**text)) fail("parse of " + **text);
    }
    const bool accept = reference_accepts(given.lc, 0, 8) && reference_accepts(given.lp, 0, 4) &&
                        reference_accepts(given.pb, 0, 4) && reference_accepts(given.dict_size, 4096, 1u << 30) &&
                        reference_accepts(given.ram_size, 1, 1ull << 32);
    const auto result = image_checks::check_settings(given);
    if (const auto* p = std::get_if<image_checks::problem>(&result)) {
        if (accept) fail("acceptable settings refused: " + p->lines.at(0));
        if (p->lines.empty() || p->lines[0].empty()) fail("a refusal without a message");
        return;
    }
    if (!accept) fail("settings out of range accepted");
    const auto& s = std::get<image_checks::settings>(result);
    const auto value_or = [](const std::optional<std::string>& t, std::uint64_t d) {
        return t ? *reference_value(*t) : d;
    };
    if (s.lc != value_or(given.lc, 1) || s.lp != value_or(given.lp, 2) || s.pb != value_or(given.pb, 2) ||
        s.ram_size != value_or(given.ram_size, memory_map::default_ram_size) ||
        s.dict_size.has_value() != given.dict_size.has_value() ||
        (s.dict_size && *s.dict_size != *reference_value(*given.dict_size)))
        fail("accepted settings read as other values");
}

void check_input_size(FuzzedDataProvider& in) {
    const bool kernel = in.ConsumeBool();
    // Mostly near the limits, where the verdict changes.
    std::uint64_t size = in.ConsumeIntegral<std::uint64_t>();
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: size = memory_map::kernel_area_limit + (size % 64) - 32; break;
        case 1: size %= 64; break;
        default: break;
    }
    const bool accept = kernel ? size <= memory_map::kernel_area_limit
                               : size >= memory_map::lzma_header_size && size <= memory_map::kernel_area_limit;
    const auto p = image_checks::check_input_size(
        kernel ? image_checks::input_kind::kernel : image_checks::input_kind::stream, "input", size);
    if (p.has_value() == accept) fail("input size " + std::to_string(size) + (accept ? " refused" : " accepted"));
    if (p && (p->lines.empty() || p->lines[0].empty())) fail("a refusal without a message");
}

void check_ram(FuzzedDataProvider& in) {
    const std::uint64_t ram = in.ConsumeIntegralInRange<std::uint64_t>(1, 1ull << 32);
    const std::uint32_t relocation_end = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t stack_top = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t properties = in.ConsumeIntegralInRange<std::uint32_t>(0, 255);

    bool accept = relocation_end >= memory_map::link_address &&
                  memory_map::physical(memory_map::kernel_load_address) +
                          std::uint64_t{relocation_end - memory_map::link_address} <=
                      ram;
    if (properties < LZMA_PROPERTIES_LIMIT) {
        const std::uint32_t lc = properties % 9, lp = (properties / 9) % 5;
        const std::uint64_t cells = LZMA_BASE_CELLS + std::uint64_t{LZMA_LITERAL_CELLS} * (1ull << (lc + lp));
        accept = accept && memory_map::physical(stack_top) + LZMA_CELL_SIZE * cells <= ram;
    }
    const auto p = image_checks::check_ram(ram, relocation_end, stack_top, properties);
    if (p.has_value() == accept) fail(std::string("RAM need ") + (accept ? "refused" : "accepted"));
    if (p && (p->lines.empty() || p->lines[0].empty())) fail("a refusal without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    check_settings(in);
    check_input_size(in);
    check_ram(in);
    return 0;
}
