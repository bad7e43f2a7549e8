// lp_Print's output sink.
#include "console/console.h"

extern "C" std::int32_t console_write(std::uint32_t /*context*/, const char* text, std::int32_t count) {
    // The engine ends every print with a piece holding one NUL; it must not reach the line.
    if (count == 1 && text[0] == '\0') {
        return 0;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // Signed bytes, sign-extended: THR only takes the low 8 bits, so the line
        // still carries 0x80-0xFF as stored.
        const std::int32_t character = static_cast<signed char>(text[i]);
        uart_put_char(static_cast<std::uint32_t>(character));
        if (character == '\n') {
            uart_put_char('\r');
        }
    }
    return 0;
}
