/*
 * Calls lp_format_number with one row of settings at a time and checks the returned length, the
 * field itself and the rest of the buffer. The buffer is filled with a marker byte before each
 * call, so a write behind the field shows up. The rows fix how sign, fill, width and adjustment
 * act together.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace {

// The sign travels apart from the magnitude: -42 is value 42 with negative set, and value 0 with
// negative set gives "-0".
struct number_row {
    std::uint32_t value;
    std::uint32_t base;
    std::uint32_t negative;
    std::int32_t width;
    std::uint32_t left_adjust;
    char fill;
    std::uint32_t upper_case;
    std::string field;
};

std::string describe(const number_row& r) {
    return "value " + std::to_string(r.value) + " base " + std::to_string(r.base) + " negative " +
           std::to_string(r.negative) + " width " + std::to_string(r.width) + " left " +
           std::to_string(r.left_adjust) + " fill '" + std::string(1, r.fill) + "' upper " +
           std::to_string(r.upper_case);
}

TEST(LpFormatNumber, BuildsTheFieldAndTouchesNothingBehindIt) {
    constexpr char untouched = '\xA5';
    // With fill '0' the sign comes first: 12345 at width 8 is '-', two zeros and five digits. With
    // another fill the sign stays at the digits, as in "**-42". Left adjustment pads with spaces
    // whatever the fill is. A width that is too small or negative never cuts the field.
    const std::vector<number_row> rows = {
        {0, 10, 0, 0, 0, ' ', 0, "0"},
        {12345, 10, 1, 8, 0, ' ', 0, "  -12345"},
        {12345, 10, 1, 8, 0, '0', 0, "-0012345"},
        {12345, 10, 1, 8, 1, ' ', 0, "-12345  "},
        {12345, 10, 1, 8, 1, '0', 0, "-12345  "},
        {12345, 10, 1, 6, 0, '0', 0, "-12345"},
        {12345, 10, 1, 7, 0, '0', 0, "-012345"},
        {12345, 10, 1, 1, 0, '0', 0, "-12345"},
        {12345, 10, 1, -1, 0, '0', 0, "-12345"},
        {12345, 10, 1, INT32_MIN, 1, ' ', 0, "-12345"},
        {42, 10, 0, 5, 0, ' ', 0, "   42"},
        {42, 10, 0, 5, 0, '0', 0, "00042"},
        {42, 10, 0, 5, 1, '0', 0, "42   "},
        {42, 10, 1, 5, 0, ' ', 0, "  -42"},
        {42, 10, 1, 5, 0, '0', 0, "-0042"},
        {0, 10, 0, 3, 0, '0', 0, "000"},
        {0, 10, 0, 3, 1, '0', 0, "0  "},
        {3735928559, 16, 0, 12, 0, '0', 1, "0000DEADBEEF"},
        {3735928559, 16, 0, 0, 0, ' ', 0, "deadbeef"},
        {255, 16, 0, 4, 1, '0', 1, "FF  "},
        {9, 10, 0, 0, 0, ' ', 1, "9"},
        {2147483648, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        {2147483648, 10, 0, 0, 0, ' ', 0, "2147483648"},
        {4294967295, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        {4294967295, 8, 0, 0, 0, ' ', 0, "37777777777"},
        {4294967295, 10, 0, 0, 0, ' ', 0, "4294967295"},
        {6, 2, 0, 12, 0, ' ', 0, "         110"},
        {64, 8, 0, 0, 0, ' ', 0, "100"},
        {7, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "7"},
        {7, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "7"},
        // Not in the engine's repertoire, but the formatter's own rules.
        {0, 10, 1, 0, 0, ' ', 0, "-0"},
        {0x0123ABCD, 16, 0, 0, 0, ' ', 0, "123abcd"},
        {42, 10, 1, 5, 0, '*', 0, "**-42"},
        {42, 10, 0, 5, 1, '*', 0, "42   "},
        {42, 10, 1, 4, 1, '0', 0, "-42 "},
        {5, 10, 0, 1, 0, '0', 0, "5"},
        {10, 10, 0, 2, 0, '0', 0, "10"},
        // Any non-zero word sets a flag.
        {42, 10, 0x100, 5, 0, '0', 0, "-0042"},
        {42, 10, 0, 5, 0x80000000, ' ', 0, "42   "},
        {0xABC, 16, 0, 0, 0, ' ', 0x200, "ABC"},
    };
    for (const number_row& row : rows) {
        SCOPED_TRACE(describe(row));
        // Larger than the widest field of 256, so marker bytes remain behind it in each row.
        std::array<char, 300> buffer;
        buffer.fill(untouched);

        const std::int32_t length = lp_format_number(buffer.data(), row.value, row.base, row.negative,
                                                     row.width, row.left_adjust, row.fill, row.upper_case);

        // Has to hold before going on, because length is used as an offset into the buffer below.
        ASSERT_EQ(length, static_cast<std::int32_t>(row.field.size()));
        EXPECT_EQ(std::string(buffer.data(), row.field.size()), row.field);
        // Compares the whole tail, so even a terminating NUL behind the field would fail.
        EXPECT_EQ(std::string(buffer.begin() + length, buffer.end()),
                  std::string(buffer.size() - row.field.size(), untouched));
    }
}

}  // namespace
