/*
 * Drives lp_Print and console_printf and checks their output at two levels: the recorded calls to
 * the sink and the number formatter, and the bytes that reach the modelled UART line.
 * guarded_print lays out a format and its argument words so that overreads fault, then runs the
 * print and tells whether it ended in the fatal stop. One table compares the printed text, another
 * the exact order, address and length of each call. The call record is shared, so it is cleared
 * before each run and read before the next one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "console/console.h"
#include "console/host/call_recorder.h"
#include "console/host/stop.h"
#include "console/host/uart_model.h"
#include "guarded_memory.h"
#include "image/memory_map.hpp"
#include "image/texts.h"
#include "tests/support/boot_console.hpp"

namespace {

using namespace std::string_literals;
using console_host::format_call;
using console_host::recorded_calls;
using console_host::sink_call;

// 24 characters long, the count expected of the sink call that prints it.
const std::string fatal_message = "fatal error in lp_Print!";

// One argument word: a number (all of it, which on a 64-bit host may exceed
// 32 bits) or a text whose address the word holds.
struct arg {
    std::uint64_t number = 0;
    bool is_text = false;
    std::string text;
};
arg num(std::uint64_t value) { return {value, false, {}}; }
arg txt(std::string text) { return {0, true, std::move(text)}; }

// Makes bytes readable in failure messages: anything outside printable ASCII becomes \xNN. A
// result of more than 80 characters is shortened to its first 40 and the number of original bytes,
// so 256 times 'x' ends in "...(256 bytes)".
std::string printable(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (out.size() > 80) {
        out = out.substr(0, 40) + "...(" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

// A print whose format, argument words and texts each end at the last readable
// byte of their own page: lp_Print reading past the format's NUL, past a
// text's NUL or beyond the words it was given faults.
class guarded_print {
public:
    guarded_print(const std::string& format, const std::vector<arg>& args) {
        // The size plus one takes in the NUL that c_str() guarantees, which makes the NUL the last
        // readable byte.
        format_ = memories_.emplace_back(std::make_unique<console_test::guarded_memory>())
                      ->place(std::string_view(format.c_str(), format.size() + 1));
        // Gathered in an ordinary vector first, because a text's address is known only once the
        // text is placed. The finished words then move to guarded memory as one block.
        std::vector<arg_word> words;
        for (const arg& a : args) {
            if (a.is_text) {
                const char* text = memories_.emplace_back(std::make_unique<console_test::guarded_memory>())
                                       ->place(std::string_view(a.text.c_str(), a.text.size() + 1));
                // The word carries the address of the placed copy, so the copy must live as long
                // as the print; memories_ sees to that.
                words.push_back(reinterpret_cast<arg_word>(text));
            } else {
                words.push_back(static_cast<arg_word>(a.number));
            }
        }
        // Without arguments the count is 0 and words_ points straight at the inaccessible page. A
        // row with an empty list thus proves that its format fetches no word at all.
        words_ = memories_.emplace_back(std::make_unique<console_test::guarded_memory>())
                     ->place_array(words.data(), words.size());
    }

    const char* format() const { return format_; }

    // Runs the print; true when it ended in the fatal stop.
    bool run() {
        // Drops the calls of earlier prints, so that the record holds this run alone.
        recorded_calls().clear();
        const char* const format = format_;
        const arg_word* const words = words_;
        return console_host::ends_in_stop([format, words] { lp_Print(format, words); });
    }

private:
    // guarded_memory can be neither copied nor moved, while a growing vector has to move its
    // elements; the unique_ptr makes that possible and keeps each object in place.
    std::vector<std::unique_ptr<console_test::guarded_memory>> memories_;
    const char* format_ = nullptr;
    const arg_word* words_ = nullptr;
};

struct print_row {
    std::string format;
    std::vector<arg> args;  // exactly the words the print uses
    std::string printed;    // by the sink, before its line-feed rule
    bool stops = false;     // ends in the fatal stop after printed
};

// The rows fix the order after '%': an l, a '-', zeros, the width, a '.' with digits, then the
// conversion. The first character that does not fit counts as an unknown conversion and is printed
// as itself without using a word. So "%0-5d" prints '-' and then "5d" as plain text, and "%5ld"
// prints "ld". A format that ends inside a conversion prints nothing for it.
std::vector<print_row> print_rows() {
    // Exactly the longest piece allowed. The limit holds for each piece, not for the whole print:
    // two such runs with a %d between them are fine, while one more character in a single run ends
    // in the fatal stop.
    const std::string x256(256, 'x');
    // The same limit for a text argument. Its full length counts, so 257 characters stop the print
    // even under "%5s", as the width never shortens a text.
    const std::string t256(256, 't');
    // Digits after the '.' are read but have no effect: "%.3d" prints 1234 whole. Zero fill
    // reaches numbers only, so "%08s" pads with spaces. Widths are kept in 32 bits: 4294967298 is
    // 2^32 + 2 and acts as 2, and 4294967295 acts as -1, with which %c prints nothing. A %c of 0
    // is also invisible, because the sink swallows a lone NUL, while "%2c" sends a space and the
    // NUL.
    return {
        {"[%5d] [%-5d] [%05d] [%-05d] [%05d]", {num(42), num(42), num(42), num(42), num(0xFFFFFFD6)},
         "[   42] [42   ] [00042] [42   ] [-0042]"},
        {"[%x] [%X] [%o] [%O] [%b]", {num(0xDEADBEEF), num(0xDEADBEEF), num(8), num(64), num(5)},
         "[deadbeef] [DEADBEEF] [10] [100] [101]"},
        {"[%u] [%d] [%D]", {num(0xFFFFFFFF), num(0x80000000), num(0xFFFFFFFF)},
         "[4294967295] [-2147483648] [-1]"},
        {"[%U] [%d] [%D] [%b] [%o]", {num(0), num(0), num(0x7FFFFFFF), num(0), num(0xFFFFFFFF)},
         "[0] [0] [2147483647] [0] [37777777777]"},
        {"%08x", {num(0x80001000)}, "80001000"},
        {"[%12b]", {num(6)}, "[         110]"},
        {"[%c] [%3c] [%-3c] [%03c]", {num('A'), num('B'), num('C'), num('D')}, "[A] [  B] [C  ] [  D]"},
        {"[%c]", {num(0x141)}, "[A]"},
        {"[%c] [%1c]", {num(0), num(0)}, "[] []"},
        {"[%2c] [%-2c]", {num(0), num(0)}, "[ \x00] [\x00 ]"s},
        {"[%c]", {num(0xB0)}, "[\xB0]"},
        {"[%s] [%8s] [%-8s] [%08s] [%2s]", {txt("abc"), txt("abc"), txt("abc"), txt("abc"), txt("abcdef")},
         "[abc] [     abc] [abc     ] [     abc] [abcdef]"},
        {"[%s] [%3s]", {txt(""), txt("")}, "[] [   ]"},
        {"[%s]", {txt("50%d\n")}, "[50%d\n]"},
        {"[%.3d] [%5.2s] [%5.1c]", {num(1234), txt("abcdef"), num('A')}, "[1234] [abcdef] [    A]"},
        {"[%ld] [%l5d] [%l-5d]", {num(5), num(5), num(9)}, "[5] [    5] [9    ]"},
        {"[%5ld] [%-ld] [%lld]", {}, "[ld] [ld] [ld]"},
        {"[%-l5d]", {}, "[l5d]"},
        {"[%0-5d]", {}, "[-5d]"},
        {"[%00005d] [%-00d]", {num(3), num(3)}, "[00003] [3]"},
        {"%5.3.2d", {}, ".2d"},
        {"%% %5% %l%", {}, "% % %"},
        {"[%5q] [%i] [%300q]", {}, "[q] [i] [q]"},
        {"[%+d] [% d] [%#x] [%*d]", {}, "[+d] [ d] [#x] [*d]"},
        {"%q%d", {num(1)}, "q1"},
        {"[%\xB0]", {}, "[\xB0]"},
        {"abc%", {}, "abc"},
        {"abc%-", {}, "abc"},
        {"abc%05", {}, "abc"},
        {"abc%l", {}, "abc"},
        {"abc%.", {}, "abc"},
        {"abc%300", {}, "abc"},
        {"abc%-09999999999.", {}, "abc"},
        {"a\nb%d\n", {num(7)}, "a\nb7\n"},
        {"", {}, ""},
        // Widths wrap at 2^32; from 2^31 on they are out of range.
        {"[%4294967298d]", {num(5)}, "[ 5]"},
        {"[%4294967295d] [%4294967295s] [%4294967295c]", {num(7), txt("abc"), num('A')}, "[7] [abc] []"},
        {"[%2147483648d] [%-2147483648c] [%4294967296s]", {num(7), num('A'), txt("ab")}, "[7] [] [ab]"},
        {"%2147483647d", {num(7)}, "", true},
        {"%2147483647c", {num('c')}, "", true},
        {"%2147483647s", {txt("s")}, "", true},
        // Integer conversions take the word's low 32 bits.
        {"[%d] [%x] [%c]", {num(0xABCD00000005ull), num(0x1000000FFull), num(0x4200000041ull)}, "[5] [ff] [A]"},
        // The 256-character piece limit.
        {x256, {}, x256},
        {x256 + "x", {}, "", true},
        {x256 + "%d" + x256, {num(1)}, x256 + "1" + x256},
        {"%256d", {num(7)}, std::string(255, ' ') + "7"},
        {"%-256d", {num(7)}, "7" + std::string(255, ' ')},
        {"%0256d", {num(0xFFFFFFF9)}, "-" + std::string(254, '0') + "7"},
        {"%257d", {num(7)}, "", true},
        {"%257x", {num(7)}, "", true},
        {"%256c", {num('x')}, std::string(255, ' ') + "x"},
        {"%-256c", {num('x')}, "x" + std::string(255, ' ')},
        {"%257c", {num('x')}, "", true},
        {"%s", {txt(t256)}, t256},
        {"%s", {txt(t256 + "t")}, "", true},
        {"%-256s", {txt("abc")}, "abc" + std::string(253, ' ')},
        {"%257s", {txt("abc")}, "", true},
        {"%5s", {txt(t256 + "t")}, "", true},
        // The fatal stop after earlier pieces.
        {"xy%d" + x256 + "x%d", {num(1)}, "xy1", true},
        {"ab%c%300d", {num('c'), num(1)}, "abc", true},
        {"%s\n%257c", {txt("line"), num('x')}, "line\n", true},
    };
}

TEST(LpPrint, PrintsEachFormatWithItsArgumentWords) {
    for (const print_row& row : print_rows()) {
        SCOPED_TRACE("format \"" + printable(row.format) + "\"");
        console_host::uart_model uart;
        guarded_print print(row.format, row.args);

        const bool stopped = print.run();

        EXPECT_EQ(stopped, row.stops);
        // A stopping row still shows the pieces that came before the stop, with the fatal message
        // right after them.
        const std::string printed = row.printed + (row.stops ? fatal_message : "");
        // Two views of one print: the sink's input before its line-feed rule here, and the line
        // after that rule below.
        EXPECT_EQ(printable(console_host::recorded_sink_output()), printable(printed));
        EXPECT_EQ(printable(uart.line()), printable(test_support::on_line(printed)));
        EXPECT_TRUE(uart.stray_accesses().empty());

        // back() on an empty record would be undefined, so this must hold first.
        ASSERT_FALSE(recorded_calls().empty());
        for (const auto& call : recorded_calls()) {
            // The record mixes sink calls and formatter calls; get_if returns null for the latter,
            // which carry no piece length to check.
            if (const auto* piece = std::get_if<sink_call>(&call)) {
                EXPECT_EQ(piece->context, 0u);
                EXPECT_GE(piece->count, 0);
                EXPECT_LE(piece->count, 256);
            }
        }
        // A print ends with a sink call in both outcomes: the fatal message, or else a closing
        // piece of one byte at text_empty. The sink drops that lone NUL, so the closing call never
        // shows on the line.
        const auto* last = std::get_if<sink_call>(&recorded_calls().back());
        ASSERT_NE(last, nullptr);
        if (row.stops) {
            // Compares addresses, not characters: the piece must be the constant text itself.
            EXPECT_EQ(last->text, text_lp_print_fatal);
            EXPECT_EQ(last->count, 24);
        } else {
            EXPECT_EQ(last->text, text_empty);
            EXPECT_EQ(last->count, 1);
        }
    }
}

// The calls lp_Print makes, in order. A sink piece is located in the format,
// in the field buffer, or at one of the two constant texts.
struct piece {
    enum class at { format, field, closing, fatal } where;
    // Stays 0 and unchecked for the other places.
    std::ptrdiff_t offset;  // into the format, for at::format
    std::int32_t count;
    std::string bytes;
};
// The arguments lp_format_number is expected to get, and the length it returns. The value is a
// magnitude: the word 0xFFFFFFFE under %D arrives as value 2 with negative 1.
struct number {
    std::uint32_t value, base, negative;
    std::int32_t width;
    std::uint32_t left_adjust;
    char fill;
    std::uint32_t upper_case;
    std::int32_t result;
};
using expected_call = std::variant<piece, number>;

piece run(std::ptrdiff_t offset, std::string bytes) {
    // Taken before the return statement, which moves the bytes away.
    const auto count = static_cast<std::int32_t>(bytes.size());
    return {piece::at::format, offset, count, std::move(bytes)};
}
// A piece sent from the field buffer. Its address is not known beforehand, so the test learns it
// from the first call that uses the buffer.
piece field(std::string bytes) {
    const auto count = static_cast<std::int32_t>(bytes.size());
    return {piece::at::field, 0, count, std::move(bytes)};
}
const piece closing{piece::at::closing, 0, 1, "\x00"s};
const piece fatal{piece::at::fatal, 0, 24, fatal_message};

struct sequence_row {
    std::string format;
    std::vector<arg> args;
    std::vector<expected_call> calls;
    bool stops = false;
};

TEST(LpPrint, HandsTheSinkAndTheFormatterExactlyThesePieces) {
    // One character over the piece limit, used both as a literal run and as a text argument.
    const std::string z257(257, 'z');
    // Offsets count from the start of the format. In "ab%dc" the conversion takes positions 2 and
    // 3, so the next run starts at 4. Empty runs are handed over too, with count 0, which is why
    // "%d%d" begins with run(0, ""). %c and %s fill the field without lp_format_number, and an
    // unknown conversion such as q is sent from its place in the format. A width over the limit
    // stops the print before the formatter is called.
    const std::vector<sequence_row> rows = {
        {"ab%dc", {num(5)},
         {run(0, "ab"), number{5, 10, 0, 0, 0, ' ', 0, 1}, field("5"), run(4, "c"), closing}},
        {"%d%d", {num(1), num(2)},
         {run(0, ""), number{1, 10, 0, 0, 0, ' ', 0, 1}, field("1"), run(2, ""),
          number{2, 10, 0, 0, 0, ' ', 0, 1}, field("2"), run(4, ""), closing}},
        {"", {}, {run(0, ""), closing}},
        {"abc%", {}, {run(0, "abc"), run(4, ""), closing}},
        {"%-07D|%X|%5o", {num(0xFFFFFFFE), num(0xAB), num(8)},
         {run(0, ""), number{2, 10, 1, 7, 1, '0', 0, 7}, field("-2     "), run(5, "|"),
          number{0xAB, 16, 0, 0, 0, ' ', 1, 2}, field("AB"), run(8, "|"),
          number{8, 8, 0, 5, 0, ' ', 0, 5}, field("   10"), run(12, ""), closing}},
        {"%-2147483648b", {num(1)},
         {run(0, ""), number{1, 2, 0, INT32_MIN, 1, ' ', 0, 1}, field("1"), run(13, ""), closing}},
        {"%3c%s%q", {num('c'), txt("s")},
         {run(0, ""), field("  c"), run(3, ""), field("s"), run(5, ""), run(6, "q"), run(7, ""), closing}},
        {"[%1c]", {num(0)}, {run(0, "["), field("\x00"s), run(4, "]"), closing}},
        {"xy%d" + z257 + "%d", {num(1), num(2)},
         {run(0, "xy"), number{1, 10, 0, 0, 0, ' ', 0, 1}, field("1"), fatal}, true},
        {"a%257d", {num(1)}, {run(0, "a"), fatal}, true},
        {"%300c", {num('c')}, {run(0, ""), fatal}, true},
        {"%s", {txt(z257)}, {run(0, ""), fatal}, true},
    };
    for (const sequence_row& row : rows) {
        SCOPED_TRACE("format \"" + printable(row.format) + "\"");
        console_host::uart_model uart;
        guarded_print print(row.format, row.args);

        EXPECT_EQ(print.run(), row.stops);

        const auto& calls = recorded_calls();
        // Both lists are read with the same index below, so the loop may run only when they are
        // equally long.
        ASSERT_EQ(calls.size(), row.calls.size());
        // Null until the first formatter call or field piece of this row reveals the buffer; later
        // ones must use the same address. It starts afresh for each row, so separate prints may
        // use different buffers.
        const char* field_buffer = nullptr;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            if (const auto* want = std::get_if<number>(&row.calls[i])) {
                const auto* got = std::get_if<format_call>(&calls[i]);
                ASSERT_NE(got, nullptr) << "expected lp_format_number";
                EXPECT_EQ(got->value, want->value);
                EXPECT_EQ(got->base, want->base);
                EXPECT_EQ(got->negative, want->negative);
                EXPECT_EQ(got->width, want->width);
                EXPECT_EQ(got->left_adjust, want->left_adjust);
                EXPECT_EQ(got->fill, want->fill);
                EXPECT_EQ(got->upper_case, want->upper_case);
                EXPECT_EQ(got->result, want->result);
                if (field_buffer == nullptr) {
                    field_buffer = got->buffer;
                }
                EXPECT_EQ(got->buffer, field_buffer) << "one field buffer per print";
                continue;
            }
            // The number case has already gone on to the next call, so only a piece can be left
            // here.
            const auto& want = std::get<piece>(row.calls[i]);
            const auto* got = std::get_if<sink_call>(&calls[i]);
            ASSERT_NE(got, nullptr) << "expected console_write";
            EXPECT_EQ(got->context, 0u);
            EXPECT_EQ(got->count, want.count);
            EXPECT_EQ(printable(got->bytes), printable(want.bytes));
            switch (want.where) {
            case piece::at::format:
                // A run must be sent from where it stands in the format; a copy with equal bytes
                // would have another address.
                EXPECT_EQ(got->text, print.format() + want.offset);
                break;
            case piece::at::field:
                // Reached when a %c or %s comes before any number, as in "%3c%s%q", so no
                // formatter call has shown the buffer yet.
                if (field_buffer == nullptr) {
                    field_buffer = got->text;
                }
                EXPECT_EQ(got->text, field_buffer) << "one field buffer per print";
                // The buffer must lie outside the format. The range includes the address of the
                // closing NUL, hence <= at the upper end.
                EXPECT_FALSE(got->text >= print.format() &&
                             got->text <= print.format() + row.format.size());
                break;
            case piece::at::closing:
                EXPECT_EQ(got->text, text_empty);
                break;
            case piece::at::fatal:
                EXPECT_EQ(got->text, text_lp_print_fatal);
                break;
            }
        }
    }
}

TEST(ConsolePrintf, LaysItsArgumentsOutAsConsecutiveWords) {
    struct printf_row {
        const char* name;
        // The lambdas capture nothing, so each converts to a plain function pointer and rows with
        // quite different argument lists share one type.
        void (*print)();
        std::string line;
    };
    // Arguments are widened to a word with their sign: the int8_t -1 prints as 4294967295 under
    // %u. The conversions then use the low 32 bits, so 0x1000000AB prints as "ab".
    const std::vector<printf_row> rows = {
        {"no arguments", [] { console_printf(text_banner); },
         "\n\r\n\rQuorvel kernel loader for MIPS based SoC\n\r"},
        {"the hand-off message", [] { console_printf(text_starting, memory_map::kernel_load_address); },
         "Starting kernel at 80001000...\n\r\n\r"},
        {"mixed argument types", [] { console_printf("%d %s %c %x %u", -5, "txt", 'Z', 0xBEEFu, std::int8_t{-1}); },
         "-5 txt Z beef 4294967295"},
        {"only the low 32 bits", [] { console_printf("%x|%d", std::uint64_t{0x1000000ABull}, std::int64_t{-1}); },
         "ab|-1"},
    };
    for (const printf_row& row : rows) {
        SCOPED_TRACE(row.name);
        console_host::uart_model uart;
        EXPECT_FALSE(console_host::ends_in_stop(row.print));
        EXPECT_EQ(printable(uart.line()), printable(row.line));
    }
}

// A width of 300 is over the 256 limit, so the 'a' goes out first, then the message, and the print
// ends there.
TEST(ConsolePrintf, NeverReturnsFromTheFatalStop) {
    console_host::uart_model uart;
    bool returned = false;
    EXPECT_TRUE(console_host::ends_in_stop([&returned] {
        console_printf("a%300d", 1);
        // Reached only if console_printf came back to its caller, which the check below rules out.
        returned = true;
    }));
    EXPECT_FALSE(returned);
    // The message holds no line feed, so it reaches the line without an added CR.
    EXPECT_EQ(uart.line(), "a" + fatal_message);
}

}  // namespace
