// The boot variables: eight 32-bit words in the BSS, zero until the boot
// sequence sets them. The link map checks that the BSS holds exactly these.
#pragma once

#include <cstdint>

#include "boot/payload_header.h"

extern "C" {
// Next unread stream byte, and how many are left; set by payload_read_header.
extern const std::uint8_t* payload_cursor;
extern std::uint32_t payload_remaining;
// lc, lp, pb from payload_read_header, the workspace address from decode_kernel.
extern boot::decoder_state_words decoder_state;
// Low half of the header's size field.
extern std::uint32_t kernel_image_size;
// KERNEL_LOAD_ADDRESS, set by boot_main.
extern std::uint32_t kernel_load_address;
}
