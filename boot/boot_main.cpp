// The boot from the start-up's jump to the jump into the kernel.
#include "boot/boot_main.h"

#include "boot/boot_variables.h"
#include "boot/cache.h"
#include "boot/decode_kernel.h"
#include "boot/kernel_handoff.h"
#include "boot/line_walk.h"
#include "console/console.h"
#include "image/memory_map.hpp"
#include "image/texts.h"

extern "C" [[noreturn]] void halt() {
    console_printf(text_halted);
    // Interrupts stay off (startup cleared IE); nothing is touched from here on.
    for (;;) asm volatile("");
}

extern "C" [[noreturn]] void boot_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                       std::uint32_t a3) {
    // Into the frame before anything else runs; read back only for the jump.
    volatile std::uint32_t boot_args[4] = {a0, a1, a2, a3};

    console_printf(text_banner);
    console_printf(text_banner_detail);
    kernel_load_address = memory_map::kernel_load_address;

    if (!payload_read_header()) {
        console_printf(text_bad_properties);
        halt();
    }

    console_printf(text_decompressing);
    if (decode_kernel() != boot::decode_outcome::success) {
        console_printf(text_failed);
        console_printf(text_data_error);
        halt();
    }
    console_printf(text_done);

    // The whole header size, also when an end marker stopped the decoder early.
    // No sync: the start message and the jump come next.
    for_each_cache_line(kernel_load_address, kernel_image_size, [](std::uint32_t line) {
        cache::writeback_invalidate_dcache_line(line);
        cache::invalidate_icache_line(line);
    });

    console_printf(text_starting, kernel_load_address);
    jump_to_kernel(kernel_load_address, boot_args[0], boot_args[1], boot_args[2], boot_args[3]);
}
