// The reference for the boot's instruction count: the boot stage's own header
// reader and decoder call with its size rule (boot::read_header,
// boot::decode_kernel_stream, with the LzmaDec.c object under measurement) on
// the linked stream into the kernel area, then the boot stage's jump to the
// kernel entry with a0-a3 as received, where bootsim stops counting as it
// does for a boot. A bad header or a decoder failure ends in a tight loop (a
// halt).
#include <cstdint>

#include "boot/decode_kernel_stream.h"
#include "boot/kernel_handoff.h"
#include "boot/link_symbols.h"
#include "boot/payload_header.h"
#include "image/memory_map.h"

extern "C" {
extern const std::uint8_t harness_stream_start[];
extern const std::uint8_t harness_stream_end[];
[[noreturn]] void harness_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);
}

namespace {

[[noreturn]] void harness_failed() {
    for (;;) asm volatile("");
}

}  // namespace

extern "C" [[noreturn]] void harness_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                          std::uint32_t a3) {
    const std::uint8_t* cursor = harness_stream_start;
    std::uint32_t size = 0;
    boot::decoder_state_words state{};
    if (!boot::read_header([&cursor] { return std::uint32_t{*cursor++}; }, size, state)) harness_failed();

    auto* const workspace = reinterpret_cast<boot::decoder_cell*>(decoder_workspace);
    auto* const kernel = reinterpret_cast<std::uint8_t*>(std::uintptr_t{KERNEL_LOAD_ADDRESS});
    const auto input_size = static_cast<std::uint32_t>(harness_stream_end - cursor);
    if (boot::decode_kernel_stream(state, workspace, cursor, input_size, kernel, size) !=
        boot::decode_outcome::success)
        harness_failed();

    jump_to_kernel(KERNEL_LOAD_ADDRESS, a0, a1, a2, a3);
}
