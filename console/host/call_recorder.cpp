#include "console/host/call_recorder.h"

#include "console/console.h"

extern "C" {
std::int32_t __real_console_write(std::uint32_t context, const char* text, std::int32_t count);
std::int32_t __real_lp_format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                                     std::uint32_t negative, std::int32_t width,
                                     std::uint32_t left_adjust, char fill,
                                     std::uint32_t upper_case);
std::int32_t __wrap_console_write(std::uint32_t context, const char* text, std::int32_t count);
std::int32_t __wrap_lp_format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                                     std::uint32_t negative, std::int32_t width,
                                     std::uint32_t left_adjust, char fill,
                                     std::uint32_t upper_case);
}

namespace console_host {

std::vector<console_call>& recorded_calls() {
    static std::vector<console_call> calls;
    return calls;
}

std::string recorded_sink_output() {
    std::string output;
    for (const console_call& call : recorded_calls()) {
        if (const auto* piece = std::get_if<sink_call>(&call)) {
            if (!(piece->count == 1 && piece->bytes[0] == '\0')) {
                output += piece->bytes;
            }
        }
    }
    return output;
}

}  // namespace console_host

std::int32_t __wrap_console_write(std::uint32_t context, const char* text, std::int32_t count) {
    console_host::recorded_calls().push_back(console_host::sink_call{
        context, text, count,
        count > 0 ? std::string(text, static_cast<std::size_t>(count)) : std::string()});
    return __real_console_write(context, text, count);
}

std::int32_t __wrap_lp_format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                                     std::uint32_t negative, std::int32_t width,
                                     std::uint32_t left_adjust, char fill,
                                     std::uint32_t upper_case) {
    const std::int32_t result = __real_lp_format_number(buffer, value, base, negative, width,
                                                        left_adjust, fill, upper_case);
    console_host::recorded_calls().push_back(console_host::format_call{
        buffer, value, base, negative, width, left_adjust, fill, upper_case, result,
        result > 0 ? std::string(buffer, static_cast<std::size_t>(result)) : std::string()});
    return result;
}
