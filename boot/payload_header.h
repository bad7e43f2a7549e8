// The payload stream's 13-byte header: byte reader and header reader.
// Host-compilable; the target glue (boot_variables.cpp) runs them over the
// boot variables and the link-time stream bounds.
#pragma once

#include <cstdint>

namespace boot {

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

// Points the reader at [start, end), consumes the 13 header bytes, sets
// kernel_image_size from the size field's low half and, when the properties
// byte is below 225, stores pb, lp and lc in state. Returns whether the
// properties byte is valid; on invalid lc, lp and pb are left as they were.
bool read_header(payload_reader reader, const std::uint8_t* start, const std::uint8_t* end,
                 std::uint32_t& kernel_image_size, decoder_state_words& state);

}  // namespace boot
