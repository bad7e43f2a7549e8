// Records every call that reaches console_write and lp_format_number, in
// order, for tests of lp_Print. Linking console_call_recorder wraps both
// symbols at link time (ld --wrap): the engine's calls land here first and
// then go on to the real routines, so the target code carries no seam.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace console_host {

struct sink_call {
    std::uint32_t context;
    const char* text;
    std::int32_t count;
    std::string bytes;  // the piece as it was at the call (empty for counts below 1)
};

struct format_call {
    char* buffer;
    std::uint32_t value;
    std::uint32_t base;
    std::uint32_t negative;
    std::int32_t width;
    std::uint32_t left_adjust;
    char fill;
    std::uint32_t upper_case;
    std::int32_t result;
    std::string field;  // the buffer's first result characters after the call
};

using console_call = std::variant<sink_call, format_call>;

std::vector<console_call>& recorded_calls();

// What the sink puts on the line, before its line-feed rule, for the recorded
// pieces: each piece's bytes except counts below 1 and the lone NUL.
std::string recorded_sink_output();

}  // namespace console_host
