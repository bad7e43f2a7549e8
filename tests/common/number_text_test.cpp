/*
 * Runs parse_number and parse_size over one table of texts, so each row shows side by side where
 * the two agree and where only the size parser accepts a suffix. An empty optional stands for a
 * refused text.
 */
#include "tools/common/number_text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using number_text::parse_number;
using number_text::parse_size;

struct row {
    const char* text;
    std::optional<std::uint64_t> number;  // parse_number's answer
    std::optional<std::uint64_t> size;    // parse_size's answer
};

TEST(NumberText, ReadsDecimalHexAndBinarySuffixes) {
    const auto none = std::nullopt;
    // 18446744073709551615 is 2^64 - 1, the largest value taken; one more is refused and does not
    // wrap to 0. A suffix scales hex too: 0x10K is 16 * 1024 = 0x4000.
    const row rows[] = {
        {"0", 0, 0},
        {"010", 10, 10},  // never octal
        {"08", 8, 8},
        {"4294967296", 4294967296ull, 4294967296ull},
        {"0x100000000", 0x100000000ull, 0x100000000ull},  // no digit limit below 2^64
        {"0X1f", 0x1F, 0x1F},
        {"18446744073709551615", 18446744073709551615ull, 18446744073709551615ull},
        {"18446744073709551616", none, none},
        {"0x10000000000000000", none, none},
        {"64M", none, 64ull << 20},
        {"64m", none, 64ull << 20},
        {"4k", none, 4096},
        {"1G", none, 1ull << 30},
        {"0x10K", none, 0x4000},
        {"17179869184G", none, none},  // 2^34 * 2^30 overflows
        {"", none, none},
        {"M", none, none},
        {"0x", none, none},
        {"0xK", none, none},
        {"-1", none, none},
        {"+1", none, none},
        {" 1", none, none},
        {"1 ", none, none},
        {"1.5M", none, none},
        {"64MB", none, none},
        {"64MiB", none, none},
        {"12a", none, none},
        {"0b101", none, none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_number(r.text), r.number);
        EXPECT_EQ(parse_size(r.text), r.size);
    }
}

}  // namespace
