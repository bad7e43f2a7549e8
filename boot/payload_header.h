// The payload stream's 13-byte header as the boot stage reads it: one byte at
// a time, in stream order. Host-compilable; payload_read_header runs it over
// payload_next_byte, host code over a byte pointer.
#pragma once

#include <cstdint>

#include "image/memory_map.h"

namespace boot {

inline constexpr std::uint32_t properties_limit = LZMA_PROPERTIES_LIMIT;

// The decoder's parameters as boot_main hands them from the header reader to
// decode_kernel. Four 32-bit words, in this order.
struct decoder_state_words {
    std::uint32_t lc;
    std::uint32_t lp;
    std::uint32_t pb;
    std::uint32_t workspace;  // address of the probability cells, set by decode_kernel
};
static_assert(sizeof(decoder_state_words) == 16);

// A properties byte below 225 is lc + 9 * lp + 45 * pb: sets pb, lp and lc of
// state by repeated subtraction, in that order (no division on the target).
// Returns whether the byte is valid; on invalid, state is left as it was.
// The one place the byte is split: host code sizing a workspace calls it too.
constexpr bool split_properties(std::uint32_t properties, decoder_state_words& state) {
    std::uint32_t rest = properties;
    if (rest >= properties_limit) return false;

    std::uint32_t pb = 0;
    while (rest >= 45) {
        rest -= 45;
        ++pb;
    }
    state.pb = pb;
    std::uint32_t lp = 0;
    while (rest >= 9) {
        rest -= 9;
        ++lp;
    }
    state.lp = lp;
    state.lc = rest;
    return true;
}

// Consumes the 13 header bytes through next (one call per byte, in stream
// order, whatever they hold; each call returns 0 to 255), sets
// kernel_image_size from the size field's low half and splits the properties
// byte into state. Returns whether the properties byte is valid.
template <typename NextByte>
constexpr bool read_header(NextByte next, std::uint32_t& kernel_image_size, decoder_state_words& state) {
    static_assert(LZMA_PROPERTIES_OFFSET == 0 && LZMA_DICT_SIZE_OFFSET == 1 && LZMA_SIZE_OFFSET == 5 &&
                      LZMA_SIZE_HIGH_OFFSET == 9 && LZMA_HEADER_SIZE == 13,
                  "the reads below follow the header's layout");
    // Properties byte and dictionary size; only the first is ever consulted:
    // the kernel area is the whole dictionary.
    std::uint8_t properties[LZMA_SIZE_OFFSET];
    for (std::uint8_t& byte : properties) byte = static_cast<std::uint8_t>(next());

    std::uint32_t size = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) size |= next() << shift;
    kernel_image_size = size;

    // The size field's high half is consumed and not used.
    for (int i = LZMA_SIZE_HIGH_OFFSET; i < LZMA_HEADER_SIZE; ++i) next();

    return split_properties(properties[LZMA_PROPERTIES_OFFSET], state);
}

}  // namespace boot
