// What the serial line carries: the output sink follows every LF with a CR.
// Also the three console transcripts a boot can end with, the system's own
// texts written out here rather than taken from texts.def, so a wrong text in
// the image shows.
#pragma once

#include <string>
#include <string_view>

#include "image/texts.h"

namespace test_support {

inline std::string on_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += '\r';
    }
    return out;
}

// The two banner lines; the second is this image's own choice of text.
inline std::string banner_console() {
    return on_line("\n\nQuorvel kernel loader for MIPS based SoC\n") + on_line(text_banner_detail);
}

// Up to the kernel-area maintenance of a successful boot.
inline std::string decoded_console() { return banner_console() + on_line("Decompressing kernel... done!\n"); }

inline std::string complete_boot_console() {
    return decoded_console() + on_line("Starting kernel at 80001000...\n\n");
}

inline std::string data_error_console() {
    return banner_console() + on_line("Decompressing kernel... failed, data error!\n") +
           on_line("\nSystem halted!\n");
}

inline std::string bad_properties_console() {
    return banner_console() + on_line("Incorrect LZMA stream properties!\n") + on_line("\nSystem halted!\n");
}

}  // namespace test_support
