#include "image/input_checks.hpp"

#include <cstdio>

#include "image/memory_map.hpp"

namespace image_checks {

namespace {

constexpr std::uint64_t dict_size_min = LZMA_DICT_MIN;
constexpr std::uint64_t dict_size_max = LZMA_DICT_MAX;
constexpr std::uint64_t ram_size_max = 1ull << 32;

std::string hex(const char* format, std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
    return text;
}

problem refuse(std::string message, std::string advice = {}) {
    problem p{{std::move(message)}};
    if (!advice.empty()) p.lines.push_back(std::move(advice));
    return p;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::uint64_t> parse_setting(std::string_view text) {
    std::uint64_t value = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        for (char c : digits) {
            if (!is_hex_digit(c)) return std::nullopt;
            const unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
            value = value * 16 + d;
        }
        return value;
    }
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    return value;
}

std::variant<settings, problem> check_settings(const settings_text& given) {
    settings out;
    out.ram_size = memory_map::default_ram_size;
    // The SDK 9.22 encoder (LzmaEnc_SetProps) takes lc 0-8, lp 0-4, pb 0-4 each
    // on its own, with no limit on lc + lp; the .lzma format has the same ranges.
    struct field {
        const char* name;
        const std::optional<std::string>& text;
        std::uint32_t max;
        std::uint32_t& value;
    };
    for (const field& f : {field{"lc", given.lc, LZMA_LC_MAX, out.lc}, field{"lp", given.lp, LZMA_LP_MAX, out.lp},
                           field{"pb", given.pb, LZMA_PB_MAX, out.pb}}) {
        if (!f.text) continue;
        const auto v = parse_setting(*f.text);
        if (!v || *v > f.max)
            return refuse("invalid --" + std::string(f.name) + " " + *f.text +
                              ": the .lzma format and the LZMA SDK 9.22 encoder accept " + f.name + " 0 to " +
                              std::to_string(f.max),
                          "(lc 0-8, lp 0-4, pb 0-4, each on its own; lc + lp is not limited)");
        f.value = static_cast<std::uint32_t>(*v);
    }
    if (given.dict_size) {
        const auto v = parse_setting(*given.dict_size);
        if (!v || *v < dict_size_min || *v > dict_size_max)
            return refuse("invalid --dict-size " + *given.dict_size +
                          ": the LZMA SDK 9.22 encoder accepts " + std::to_string(dict_size_min) + " to " +
                          std::to_string(dict_size_max) + " bytes");
        out.dict_size = static_cast<std::uint32_t>(*v);
    }
    if (given.ram_size) {
        const auto v = parse_setting(*given.ram_size);
        if (!v || *v == 0 || *v > ram_size_max)
            return refuse("invalid --ram-size " + *given.ram_size +
                          ": give the board's RAM in bytes (at most 4 GiB), e.g. 0x4000000");
        out.ram_size = *v;
    }
    return out;
}

std::optional<problem> check_input_size(input_kind kind, std::string_view name, std::uint64_t size) {
    const std::uint64_t limit = memory_map::kernel_area_limit;
    const std::string file(name);
    if (kind == input_kind::kernel) {
        if (size > limit)
            return refuse("kernel " + file + " is " + std::to_string(size) + " bytes, larger than the kernel area's " +
                              std::to_string(limit) + " bytes (KERNEL_AREA_LIMIT)",
                          "decoded at " + hex("0x%08llX", memory_map::kernel_load_address) +
                              " it must end at or below the link address " +
                              hex("0x%08llX", memory_map::link_address) + "; use a smaller kernel");
        return std::nullopt;
    }
    if (size < memory_map::lzma_header_size)
        return refuse("stream " + file + " is " + std::to_string(size) + " bytes, shorter than the " +
                          std::to_string(memory_map::lzma_header_size) + "-byte .lzma header",
                      "the boot stage reads the whole header before it tests anything");
    if (size > limit)
        return refuse("stream " + file + " is " + std::to_string(size) + " bytes: the raw image would be larger than " +
                          std::to_string(limit) + " bytes",
                      "loaded at " + hex("0x%08llX", memory_map::kernel_load_address) + " it must end below physical " +
                          hex("0x%08llX", memory_map::physical(memory_map::link_address)) +
                          ", or the start-up copy overwrites its own source");
    return std::nullopt;
}

std::optional<problem> check_ram(std::uint64_t ram_size, std::uint32_t relocation_end, std::uint32_t stack_top,
                                 std::uint32_t properties) {
    const std::uint64_t load_end = std::uint64_t{memory_map::physical(memory_map::kernel_load_address)} +
                                   (relocation_end - std::uint64_t{memory_map::link_address});
    if (relocation_end < memory_map::link_address || load_end > ram_size)
        return refuse("the start-up copy reads up to physical " + hex("0x%08llX", load_end) + ", beyond the RAM size " +
                          hex("0x%llX", ram_size),
                      "give a larger --ram-size or a smaller kernel");
    if (properties < LZMA_PROPERTIES_LIMIT) {
        const std::uint32_t lc_lp = memory_map::lc_plus_lp(properties);
        const std::uint64_t workspace_end =
            std::uint64_t{memory_map::physical(stack_top)} + memory_map::workspace_size(lc_lp);
        if (workspace_end > ram_size)
            return refuse("the decoder workspace for lc + lp = " + std::to_string(lc_lp) + " ends at physical " +
                              hex("0x%08llX", workspace_end) + ", beyond the RAM size " + hex("0x%llX", ram_size) +
                              " (--ram-size)",
                          "give a larger --ram-size, or smaller --lc/--lp");
    }
    return std::nullopt;
}

}  // namespace image_checks
