/*
 * Sends pieces through console_write into a modelled UART and compares what reached the line. The
 * text sits in guarded memory, so reading beyond count faults. The model is created before the
 * call and then asked for the line, the words written to THR and any stray accesses.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/host/uart_model.h"
#include "guarded_memory.h"

namespace {

struct piece_row {
    std::string bytes;
    std::int32_t count;
    std::string line;  // the bytes on the line
};

std::string show(const std::string& bytes) {
    std::string text;
    // Room for two hex digits, the space and the NUL.
    char hex[4];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        text += hex;
    }
    return text;
}

TEST(ConsoleWrite, PiecesReachTheLineWithLfThenCr) {
    using namespace std::string_literals;
    // A NUL sent alone with count 1 puts nothing on the line, while NULs in longer pieces go out.
    // LF gains a CR after it whatever came before, so "\r\n" becomes "\r\n\r".
    const std::vector<piece_row> rows = {
        {"\x00"s, 1, ""},
        {"A", 1, "A"},
        {"abc", -1, ""},
        {"abc", INT32_MIN, ""},
        {"a\nb", 3, "a\n\rb"},
        {"\n", 1, "\n\r"},
        {"\n\n", 2, "\n\r\n\r"},
        {"\r\n", 2, "\r\n\r"},
        {"\r", 1, "\r"},
        {"\x00"s "ab", 3, "\x00"s "ab"},
        {"ab\x00"s, 3, "ab\x00"s},
        {"\x00\x00"s, 2, "\x00\x00"s},
        {"\x00\n"s, 2, "\x00\n\r"s},
        {"\t\x7F", 2, "\t\x7F"},
        {"\x80\xFF", 2, "\x80\xFF"},
        {"\x8A", 1, "\x8A"},
        {"abc", 2, "ab"},
        {std::string(256, 'x'), 256, std::string(256, 'x')},
        {std::string(255, 'y') + "\n", 256, std::string(255, 'y') + "\n\r"},
    };
    for (const piece_row& row : rows) {
        SCOPED_TRACE(show(row.bytes) + "count " + std::to_string(row.count));
        console_test::guarded_memory memory;
        console_host::uart_model uart;
        // The piece ends at the last readable byte: a read past it faults.
        const char* text = memory.place(row.bytes);

        EXPECT_EQ(console_write(0, text, row.count), 0);

        EXPECT_EQ(show(uart.line()), show(row.line));
        // Bytes arrive sign-extended and THR is written with the word unchanged.
        std::vector<std::uint32_t> words;
        // The byte 0x80 is -128 as a signed char, so the expected word is 0xFFFFFF80.
        for (const char byte : row.line) {
            words.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte))));
        }
        EXPECT_EQ(uart.thr_words(), words);
        EXPECT_TRUE(uart.stray_accesses().empty());
    }
}

TEST(ConsoleWrite, NonPositiveCountsDoNotReadTheText) {
    console_test::guarded_memory memory;
    console_host::uart_model uart;
    for (const std::int32_t count : {0, -1, INT32_MIN}) {
        EXPECT_EQ(console_write(0, memory.unreadable(), count), 0) << count;
    }
    // Not a single register is touched, not even to ask for the status.
    EXPECT_TRUE(uart.accesses().empty());
}

}  // namespace
