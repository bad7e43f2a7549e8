#include "boot/decode_kernel_stream.h"

namespace boot {

decode_outcome decode_kernel_stream(const decoder_state_words& state, decoder_cell* workspace,
                                    const std::uint8_t* stream, std::uint32_t stream_size,
                                    std::uint8_t* kernel_area, std::uint32_t kernel_image_size) {
    if (!kernel_size_accepted(kernel_image_size)) return decode_outcome::data_error;
    return lzma_decode(state, workspace, stream, stream_size, kernel_area, kernel_image_size);
}

}  // namespace boot
