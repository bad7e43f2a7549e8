// The payload steps that boot_main runs, over the boot variables and the
// link-time addresses. Target only.
#pragma once

#include <cstdint>

#include "boot/lzma_decode.h"

extern "C" {

// The byte at payload_cursor (0 to 255); counts payload_remaining down and
// moves payload_cursor up. Only payload_read_header calls it, 13 times.
std::uint32_t payload_next_byte();

// Reads the 13-byte header from payload_start; sets payload_cursor,
// payload_remaining and kernel_image_size, and on a valid properties byte
// (below 225) lc, lp and pb of decoder_state. Returns whether it is valid.
bool payload_read_header();

// Fills the workspace at decoder_workspace (above the stack) and decodes the
// range-coded data (payload_remaining bytes from payload_cursor) into the
// kernel area at KERNEL_LOAD_ADDRESS, kernel_image_size bytes at most. Runs
// after a valid header. Only the addresses are fixed here: the size rule and
// the decoder call are boot::decode_kernel_stream's.
boot::decode_outcome decode_kernel();

}
