// The boot stage's rule for the header's kernel size, around the decoder
// call. Host-compilable: decode_kernel runs it over the fixed addresses, and
// the image build's stream check, the corrupted-image test's prediction and
// the decode fuzz target run the same code over host buffers.
#pragma once

#include <cstdint>

#include "boot/lzma_decode.h"
#include "image/memory_map.h"

namespace boot {

// A size of 0 would have boot_main maintain the caches over nothing and jump
// into it; one beyond the kernel area would overwrite the running boot stage.
constexpr bool kernel_size_accepted(std::uint32_t kernel_image_size) {
    return kernel_image_size != 0 && kernel_image_size <= KERNEL_AREA_LIMIT;
}

// A size the rule refuses is a data error before anything is written, the
// workspace and the kernel area included; a host caller may then pass a
// kernel area of any length, none at all among them. Otherwise lzma_decode of
// stream[0, stream_size) into kernel_area[0, kernel_image_size).
// Inline, so that the boot stage's code is the same as with the test written
// out in decode_kernel.
inline decode_outcome decode_kernel_stream(const decoder_state_words& state, decoder_cell* workspace,
                                           const std::uint8_t* stream, std::uint32_t stream_size,
                                           std::uint8_t* kernel_area, std::uint32_t kernel_image_size) {
    if (!kernel_size_accepted(kernel_image_size)) return decode_outcome::data_error;
    return lzma_decode(state, workspace, stream, stream_size, kernel_area, kernel_image_size);
}

}  // namespace boot
