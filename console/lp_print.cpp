// The formatted-output engine behind console_printf. Every literal run goes to
// the sink straight from the format, every converted field is built once in
// the frame's field buffer; a piece longer than the limit is never begun.
#include "console/console.h"
#include "console/stop.h"
#include "image/texts.h"

namespace {

constexpr std::int32_t piece_limit = 256;
// "fatal error in lp_Print!" goes out without its NUL.
constexpr std::int32_t fatal_message_length = 24;
// The closing piece: one NUL, which the sink drops.
constexpr std::int32_t closing_piece_length = 1;
constexpr std::uint32_t sink_context = 0;

[[noreturn]] void fatal_stop() {
    console_write(sink_context, text_lp_print_fatal, fatal_message_length);
    console_detail::stop_forever();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

        // Flags in this order only, each at most once; the long flag only first.
        if (*position == 'l') {
            ++position;
        }
        bool left_adjust = false;
        if (*position == '-') {
            left_adjust = true;
            ++position;
        }
        bool zero_fill = false;
        if (*position == '0') {
            zero_fill = true;
            ++position;
        }
        std::uint32_t width_digits = 0;
        while (is_digit(*position)) {
            width_digits = width_digits * 10 + static_cast<std::uint32_t>(*position - '0');
            ++position;
        }
        if (*position == '.') {
            ++position;
            while (is_digit(*position)) {
                ++position;
            }
        }
        // Widths of 2^31 and up (after wrapping) arrive negative: no width.
        const auto width = static_cast<std::int32_t>(width_digits);
        const char conversion = *position;

        std::uint32_t base = 0;
        bool is_signed = false;
        bool upper_case = false;
        switch (conversion) {
        case 'b':
            base = 2;
            break;
        case 'o':
        case 'O':
            base = 8;
            break;
        case 'u':
        case 'U':
            base = 10;
            break;
        case 'd':
        case 'D':
            base = 10;
            is_signed = true;
            break;
        case 'x':
            base = 16;
            break;
        case 'X':
            base = 16;
            upper_case = true;
            break;
        case 'c': {
            const char character = static_cast<char>(*args++);
            if (width >= 0) {
                if (width > piece_limit) {
                    fatal_stop();
                }
                const std::int32_t length = width == 0 ? 1 : width;
                fill_field(field, &character, 1, length, left_adjust);
                console_write(sink_context, field, length);
            }
            break;
        }
        case 's': {
            const auto* text = reinterpret_cast<const char*>(*args++);
            std::int32_t text_length = 0;
            while (text[text_length] != '\0') {
                ++text_length;
            }
            const std::int32_t length = text_length < width ? width : text_length;
            if (length > piece_limit) {
                fatal_stop();
            }
            fill_field(field, text, text_length, length, left_adjust);
            console_write(sink_context, field, length);
            break;
        }
        case '\0':
            // The format ends inside the specification: the next run is empty.
            continue;
        default:
            console_write(sink_context, position, 1);
            break;
        }

        if (base != 0) {
            const auto word = static_cast<std::uint32_t>(*args++);
            const bool negative = is_signed && static_cast<std::int32_t>(word) < 0;
            const std::uint32_t magnitude = negative ? 0u - word : word;
            // No number takes more than 32 characters, so only a width can push
            // the field past the limit; checked before the formatter writes.
            if (width > piece_limit) {
                fatal_stop();
            }
            const std::int32_t length =
                lp_format_number(field, magnitude, base, negative ? 1 : 0, width,
                                 left_adjust ? 1 : 0, zero_fill ? '0' : ' ', upper_case ? 1 : 0);
            console_write(sink_context, field, length);
        }
        ++position;
    }
}
