// The payload stream's 13-byte header: byte reader and header reader.
// Host-compilable; the target glue (decode_kernel.cpp) runs them over the
// boot variables and the link-time stream bounds.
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

// Where the next stream byte is and how many are left; the target passes the
// boot variables payload_cursor and payload_remaining.
struct payload_reader {
    const std::uint8_t*& cursor;
    std::uint32_t& remaining;
};

// Takes the byte at the cursor (0 to 255). Tests nothing: the caller calls it
// only while bytes remain.
std::uint32_t next_byte(payload_reader reader);

// Consumes the 13 header bytes through next (one call per byte, in stream
// order), sets kernel_image_size from the size field's low half and, when the
// properties byte is below 225, stores pb, lp and lc in state. Returns whether
// the properties byte is valid; on invalid lc, lp and pb are left as they were.
// The target passes payload_next_byte, so the boot really reads its header
// through the byte reader; host code uses read_header below.
template <typename NextByte>
bool read_header_bytes(NextByte next, std::uint32_t& kernel_image_size, decoder_state_words& state) {
    // Properties byte and dictionary size; only the first is ever consulted.
    std::uint8_t properties[5];
    for (std::uint8_t& byte : properties) byte = static_cast<std::uint8_t>(next());

    std::uint32_t size = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) size |= next() << shift;
    kernel_image_size = size;

    // The size field's high half is consumed and not used.
    for (int i = 0; i < 4; ++i) next();

    std::uint32_t rest = properties[0];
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

// Points the reader at [start, end), then reads the header as above through
// next_byte on that reader.
bool read_header(payload_reader reader, const std::uint8_t* start, const std::uint8_t* end,
                 std::uint32_t& kernel_image_size, decoder_state_words& state);

}  // namespace boot
