#include "boot/boot_variables.h"

#include "image/memory_map.h"

// Zero-initialised, constant-initialised: they land in .bss and need no constructor.
extern "C" {
constinit const std::uint8_t* payload_cursor = nullptr;
constinit std::uint32_t payload_remaining = 0;
constinit boot::decoder_state_words decoder_state = {};
constinit std::uint32_t kernel_image_size = 0;
constinit std::uint32_t kernel_load_address = 0;
}

static_assert(sizeof(payload_cursor) + sizeof(payload_remaining) + sizeof(decoder_state) +
                  sizeof(kernel_image_size) + sizeof(kernel_load_address) ==
              BSS_SIZE);
