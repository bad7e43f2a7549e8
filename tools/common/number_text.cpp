/*
 * Turns command-line text into unsigned 64-bit numbers and formats them back as hex. parse_number
 * does the reading; parse_u32 narrows its result and parse_size scales it, each refusing a value
 * that would not fit.
 */
#include "tools/common/number_text.hpp"

#include <cstdio>
#include <limits>

namespace number_text {

namespace {

constexpr std::uint64_t max_value = std::numeric_limits<std::uint64_t>::max();

std::optional<unsigned> digit_value(char c, unsigned base) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    return d;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) {
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto d = digit_value(c, base);
        // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5
        // gives exactly 2^64 - 1 and passes; for a 6 the limit drops to 1844674407370955160 and
        // the text is refused.
        if (!d || value > (max_value - *d) / base) return std::nullopt;
        value = value * base + *d;
    }
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto v = parse_number(text);
    if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::string hex_text(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: break;
        }
    }
    // No suffix letter is a hex digit, so 0x40000K is unambiguous. A bare "K" leaves an empty
    // text, which parse_number refuses.
    if (shift != 0) text.remove_suffix(1);
    const auto value = parse_number(text);
    // Checked before the shift, which would silently drop high bits. "64M" passes and gives 64 <<
    // 20 = 67108864.
    if (!value || *value > (max_value >> shift)) return std::nullopt;
    return *value << shift;
}

}  // namespace number_text
