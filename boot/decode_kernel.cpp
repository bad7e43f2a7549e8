#include "boot/decode_kernel.h"

#include "boot/boot_variables.h"
#include "boot/link_symbols.h"
#include "boot/payload_header.h"

namespace {
boot::payload_reader boot_reader() { return {payload_cursor, payload_remaining}; }
}  // namespace

extern "C" std::uint32_t payload_next_byte() { return boot::next_byte(boot_reader()); }

extern "C" bool payload_read_header() {
    return boot::read_header(boot_reader(), payload_start, payload_end, kernel_image_size, decoder_state);
}
