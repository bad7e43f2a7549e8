// lp_Print on arbitrary formats and argument words, sink and formatter calls
// recorded (console_call_recorder), characters through the host UART model.
//
// Input: the format up to the first NUL byte (the whole input when there is
// none), then 5 bytes per argument word: a selector and a 32-bit value. A
// word that a "%s" takes is the address of one of the texts below, chosen by
// the selector; any other word is the value. Missing bytes read as 0.
//
// The format, the argument words and every text sit in heap blocks of exactly
// their size, so ASan reports any read past the format's NUL, past the last
// argument word the format takes, or past a text's NUL; the field buffer is
// an array in lp_Print's frame, so a write past it is a stack overflow. What
// the target checks itself: every piece is at most 256 characters, every
// sink call has the context word 0, a print ends either with the closing
// piece or with the fatal message as its very last call, and the UART line
// carries exactly the pieces' characters with each LF followed by CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "console/console.h"
#include "console/host/call_recorder.h"
#include "console/host/stop.h"
#include "console/host/uart_model.h"
#include "image/texts.h"
#include "tests/support/boot_console.hpp"

namespace {

constexpr std::int32_t piece_limit = 256;

const std::string& text_choice(unsigned selector) {
    static const std::vector<std::string> texts = {
        "",
        "abc",
        "line\nfeed\n",
        std::string(255, 'x'),
        std::string(256, 'y'),
        std::string(257, 'z'),
        "%d%s%c",
        "\x80\xFF\x7F",
    };
    return texts[selector % texts.size()];
}

// Which argument words the format takes, and which of them are "%s" words: a
// second reading of the conversion grammar ("l", "-", "0", width digits,
// "." and precision digits, each at most once and in this order). If
// lp_Print took a word as a text where this reading does not, it would read
// through an integer and ASan would say so.
std::vector<bool> text_words(const char* format) {
    std::vector<bool> words;
    const char* p = format;
    while (*p != '\0') {
        if (*p++ != '%') continue;
        if (*p == 'l') ++p;
        if (*p == '-') ++p;
        if (*p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        const char c = *p;
        if (c == '\0') break;
        if (std::strchr("boOuUdDxXcs", c) != nullptr) words.push_back(c == 's');
        ++p;
    }
    return words;
}

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "lp_print_fuzz: %s\n", why);
    std::abort();
}

struct print_call {
    const char* format;
    const arg_word* args;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t format_length = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::size_t words_at = nul ? format_length + 1 : size;

    // Exact-size blocks: one byte past the NUL is outside the allocation.
    std::unique_ptr<char[]> format(new char[format_length + 1]);
    std::memcpy(format.get(), data, format_length);
    format[format_length] = '\0';

    const std::vector<bool> kinds = text_words(format.get());
    std::vector<std::unique_ptr<char[]>> texts;
    std::unique_ptr<arg_word[]> args(new arg_word[kinds.size()]);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        std::uint8_t word[5] = {};
        for (std::size_t b = 0; b < 5; ++b) {
            const std::size_t at = words_at + 5 * i + b;
            if (at < size) word[b] = data[at];
        }
        if (kinds[i]) {
            const std::string& text = text_choice(word[0]);
            texts.emplace_back(new char[text.size() + 1]);
            std::memcpy(texts.back().get(), text.c_str(), text.size() + 1);
            args[i] = reinterpret_cast<arg_word>(texts.back().get());
        } else {
            args[i] = std::uint32_t{word[1]} | std::uint32_t{word[2]} << 8 | std::uint32_t{word[3]} << 16 |
                      std::uint32_t{word[4]} << 24;
        }
    }

    console_host::uart_model uart;
    auto& calls = console_host::recorded_calls();
    calls.clear();
    print_call call{format.get(), args.get()};
    const bool stopped =
        console_host::ends_in_stop([](void* c) {
            const auto* p = static_cast<const print_call*>(c);
            lp_Print(p->format, p->args);
        }, &call);

    const console_host::sink_call* last = nullptr;
    for (const console_host::console_call& c : calls) {
        const auto* piece = std::get_if<console_host::sink_call>(&c);
        if (piece == nullptr) continue;
        if (piece->context != 0) fail("a sink call with a context word other than 0");
        if (piece->count > piece_limit) fail("a piece longer than 256 characters");
        last = piece;
    }
    if (last == nullptr) fail("no sink call at all");
    if (stopped) {
        if (last->text != text_lp_print_fatal || last->count != 24) fail("a stop without the fatal message last");
    } else if (last->text != text_empty || last->count != 1) {
        fail("a print that returned without the closing piece last");
    }
    for (const console_host::console_call& c : calls) {
        const auto* piece = std::get_if<console_host::sink_call>(&c);
        if (piece && piece != last && piece->text == text_lp_print_fatal) fail("the fatal message before the end");
    }
    if (uart.line() != test_support::on_line(console_host::recorded_sink_output())) fail("the line differs from the pieces");
    if (!uart.stray_accesses().empty()) fail("a UART access other than THR writes and LSR reads");
    calls.clear();
    return 0;
}
