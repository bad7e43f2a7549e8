// The formatted-output engine behind console_printf. Every literal run goes to
// the sink straight from the format, every converted field is built once in
// the frame's field buffer; a piece longer than the limit is never begun.
#include "console/console.h"
#include "console/stop.h"
#include "image/texts.h"

namespace {

constexpr std::int32_t piece_limit = 256;
// The fatal message goes out without its NUL.
constexpr auto fatal_message_length = static_cast<std::int32_t>(text_length::text_lp_print_fatal);
// The closing piece: one NUL, which the sink drops.
constexpr std::int32_t closing_piece_length = 1;
constexpr std::uint32_t sink_context = 0;

[[noreturn]] void fatal_stop() {
    console_write(sink_context, text_lp_print_fatal, fatal_message_length);
    console_detail::stop_forever();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct field_options {
    bool left_adjust;
    bool zero_fill;
    // Widths of 2^31 and up (after wrapping) are negative: out of range.
    std::int32_t width;
};

struct numeric_conversion {
    std::uint32_t base;  // 0: not a numeric conversion
    bool is_signed;
    bool upper_case;
};

numeric_conversion numeric_conversion_of(char conversion) {
    switch (conversion) {
    case 'b':
        return {2, false, false};
    case 'o':
    case 'O':
        return {8, false, false};
    case 'u':
    case 'U':
        return {10, false, false};
    case 'd':
    case 'D':
        return {10, true, false};
    case 'x':
        return {16, false, false};
    case 'X':
        return {16, false, true};
    default:
        return {0, false, false};
    }
}

// Spaces around a text of text_length characters, up to field_length.
void fill_field(char* field, const char* text, std::int32_t text_length,
                std::int32_t field_length, bool left_adjust) {
    const std::int32_t pad = field_length - text_length;
    char* out = field;
    if (!left_adjust) {
        for (std::int32_t i = 0; i < pad; ++i) {
            *out++ = ' ';
        }
    }
    for (std::int32_t i = 0; i < text_length; ++i) {
        *out++ = text[i];
    }
    if (left_adjust) {
        for (std::int32_t i = 0; i < pad; ++i) {
            *out++ = ' ';
        }
    }
}

void print_number(char* field, std::uint32_t word, numeric_conversion kind, field_options options) {
    const bool negative = kind.is_signed && static_cast<std::int32_t>(word) < 0;
    const std::uint32_t magnitude = negative ? 0u - word : word;
    // No number takes more than 32 characters, so only the width can carry
    // the field past the limit; refused before the formatter writes.
    if (options.width > piece_limit) {
        fatal_stop();
    }
    const std::int32_t length =
        lp_format_number(field, magnitude, kind.base, negative ? 1 : 0, options.width,
                         options.left_adjust ? 1 : 0, options.zero_fill ? '0' : ' ',
                         kind.upper_case ? 1 : 0);
    console_write(sink_context, field, length);
}

void print_character(char* field, char character, field_options options) {
    // An out-of-range width prints nothing; the word is used all the same.
    if (options.width < 0) {
        return;
    }
    if (options.width > piece_limit) {
        fatal_stop();
    }
    const std::int32_t length = options.width == 0 ? 1 : options.width;
    fill_field(field, &character, 1, length, options.left_adjust);
    console_write(sink_context, field, length);
}

void print_string(char* field, const char* text, field_options options) {
    std::int32_t text_length = 0;
    while (text[text_length] != '\0') {
        ++text_length;
    }
    const std::int32_t length = text_length < options.width ? options.width : text_length;
    if (length > piece_limit) {
        fatal_stop();
    }
    fill_field(field, text, text_length, length, options.left_adjust);
    console_write(sink_context, field, length);
}

}  // namespace

extern "C" void lp_Print(const char* format, const arg_word* args) {
    char field[piece_limit];
    const char* position = format;

    for (;;) {
        const char* run = position;
        while (*position != '%' && *position != '\0') {
            ++position;
        }
        const auto run_length = position - run;
        if (run_length > piece_limit) {
            fatal_stop();
        }
        console_write(sink_context, run, static_cast<std::int32_t>(run_length));
        if (*position == '\0') {
            console_write(sink_context, text_empty, closing_piece_length);
            return;
        }
        ++position;

        // Each part at most once and in this order: an "l" or "-" anywhere else
        // is the conversion character, a later "0" a width digit.
        field_options options{false, false, 0};
        if (*position == 'l') {
            ++position;
        }
        if (*position == '-') {
            options.left_adjust = true;
            ++position;
        }
        if (*position == '0') {
            options.zero_fill = true;
            ++position;
        }
        std::uint32_t width = 0;
        while (is_digit(*position)) {
            width = width * 10 + static_cast<std::uint32_t>(*position - '0');
            ++position;
        }
        options.width = static_cast<std::int32_t>(width);
        if (*position == '.') {
            ++position;
            while (is_digit(*position)) {
                ++position;
            }
        }

        const char conversion = *position;
        const numeric_conversion numeric = numeric_conversion_of(conversion);
        if (numeric.base != 0) {
            print_number(field, static_cast<std::uint32_t>(*args++), numeric, options);
        } else if (conversion == 'c') {
            print_character(field, static_cast<char>(*args++), options);
        } else if (conversion == 's') {
            print_string(field, reinterpret_cast<const char*>(*args++), options);
        } else if (conversion == '\0') {
            // The format ends inside a conversion: stay on the NUL, whose
            // run is empty, and end there.
            continue;
        } else {
            console_write(sink_context, position, 1);
        }
        ++position;
    }
}
