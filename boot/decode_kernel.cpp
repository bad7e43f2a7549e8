#include "boot/decode_kernel.h"

#include "boot/boot_variables.h"
#include "boot/decode_kernel_stream.h"
#include "boot/link_symbols.h"
#include "boot/payload_header.h"
#include "image/memory_map.h"

// Out of line: payload_read_header calls it once per header byte. Defined
// beside its caller, so that the compiler sees which registers it leaves alone
// and payload_read_header keeps its loop counters in them without saving any.
extern "C" [[gnu::noinline]] std::uint32_t payload_next_byte() {
    --payload_remaining;
    return *payload_cursor++;
}

extern "C" bool payload_read_header() {
    payload_cursor = payload_start;
    payload_remaining = static_cast<std::uint32_t>(payload_end - payload_start);
    return boot::read_header(payload_next_byte, kernel_image_size, decoder_state);
}

extern "C" boot::decode_outcome decode_kernel() {
    decoder_state.workspace = reinterpret_cast<std::uintptr_t>(decoder_workspace);
    auto* const workspace = reinterpret_cast<boot::decoder_cell*>(decoder_state.workspace);
    auto* const kernel = reinterpret_cast<std::uint8_t*>(std::uintptr_t{KERNEL_LOAD_ADDRESS});
    return boot::decode_kernel_stream(decoder_state, workspace, payload_cursor, payload_remaining, kernel,
                                      kernel_image_size);
}
