// Number fields for lp_Print: digits least significant first, then one
// in-place reversal. Writes nothing but the field and calls nothing.
#include "console/console.h"

namespace {

constexpr std::uint32_t decimal_digit_offset = '0';
constexpr std::uint32_t lower_letter_offset = 'a' - 10;
constexpr std::uint32_t upper_letter_offset = 'A' - 10;

void reverse(char* buffer, std::int32_t low, std::int32_t high) {
    while (low < high) {
        const char swapped = buffer[low];
        buffer[low] = buffer[high];
        buffer[high] = swapped;
        ++low;
        --high;
    }
}

}  // namespace

extern "C" std::int32_t lp_format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                                         std::uint32_t negative, std::int32_t width,
                                         std::uint32_t left_adjust, char fill,
                                         std::uint32_t upper_case) {
    std::int32_t length = 0;
    do {
        const std::uint32_t remainder = value % base;
        value /= base;
        const std::uint32_t offset = remainder < 10   ? decimal_digit_offset
                                     : upper_case != 0 ? upper_letter_offset
                                                       : lower_letter_offset;
        buffer[length++] = static_cast<char>(remainder + offset);
    } while (value != 0);
    if (negative != 0) {
        buffer[length++] = '-';
    }

    const std::int32_t field = length < width ? width : length;
    if (left_adjust != 0) {
        for (std::int32_t i = length; i < field; ++i) {
            buffer[i] = ' ';
        }
        reverse(buffer, 0, length - 1);
    } else if (negative != 0 && fill == '0') {
        // The zeros go between sign and digits: overwrite the '-', put it last, reverse all.
        for (std::int32_t i = length - 1; i < field - 1; ++i) {
            buffer[i] = '0';
        }
        buffer[field - 1] = '-';
        reverse(buffer, 0, field - 1);
    } else {
        for (std::int32_t i = length; i < field; ++i) {
            buffer[i] = fill;
        }
        reverse(buffer, 0, field - 1);
    }
    return field;
}
