// Console output: the UART transmitter, the output sink, the number formatter,
// the formatted-output engine and the print entry. Plain C-linkage routines
// so the image's map names them as they are called.
#pragma once

#include <cstdint>
#include <type_traits>

#include "console/arg_word.h"

extern "C" {

// Sends one character (low 8 bits of the word); returns once it has left the UART.
void uart_put_char(std::uint32_t character);

// Output sink of lp_Print: sends count characters from text, LF followed by CR.
// A piece of count 1 holding only a NUL, or a count of 0 or less, sends nothing.
std::int32_t console_write(std::uint32_t context, const char* text, std::int32_t count);

// Builds one number's field in buffer and returns its length.
std::int32_t lp_format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                              std::uint32_t negative, std::int32_t width,
                              std::uint32_t left_adjust, char fill, std::uint32_t upper_case);

// Prints format, taking one argument word per conversion from args upward.
// A run or field longer than 256 characters prints "fatal error in lp_Print!"
// and never returns.
void lp_Print(const char* format, const arg_word* args);
}

namespace console_detail {
// Integers travel as their low 32 bits, texts as their address.
template <typename T>
    requires std::is_integral_v<T>
inline arg_word to_arg_word(T v) {
    return static_cast<std::uint32_t>(v);
}
inline arg_word to_arg_word(const char* text) { return reinterpret_cast<arg_word>(text); }
}  // namespace console_detail

// Print entry: lays its arguments out as consecutive argument words, the first
// at the lowest address, and hands them to lp_Print.
template <typename... Args>
inline void console_printf(const char* format, Args... args) {
    const arg_word words[sizeof...(Args) + 1] = {console_detail::to_arg_word(args)..., 0};
    lp_Print(format, words);
}
