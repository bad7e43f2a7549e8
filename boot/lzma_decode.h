// The decoder call: the LZMA SDK's decoder on fixed buffers, the output area
// serving as its own dictionary. Host-compilable; decode_kernel runs it over
// the boot variables, the workspace above the stack and the kernel area.
#pragma once

#include <cstdint>

#include "boot/payload_header.h"

namespace boot {

enum class decode_outcome : std::uint32_t { success = 0, data_error = 1 };

// One probability cell; the SDK is built with _LZMA_PROB32 to match.
using decoder_cell = std::uint32_t;

// Sets the 1846 + (768 << (lc + lp)) cells from workspace to 1024, then decodes
// input[0, input_size) into output[0, output_size). lc, lp and pb come from
// state; its workspace word is not read. Ends at output_size bytes or at an end
// marker; input left over is no error.
decode_outcome lzma_decode(const decoder_state_words& state, decoder_cell* workspace,
                           const std::uint8_t* input, std::uint32_t input_size,
                           std::uint8_t* output, std::uint32_t output_size);

}  // namespace boot
