#include "boot/payload_header.h"

#include "image/memory_map.h"

namespace boot {

std::uint32_t next_byte(payload_reader reader) {
    --reader.remaining;
    const std::uint32_t byte = *reader.cursor;
    ++reader.cursor;
    return byte;
}

bool read_header(payload_reader reader, const std::uint8_t* start, const std::uint8_t* end,
                 std::uint32_t& kernel_image_size, decoder_state_words& state) {
    reader.cursor = start;
    reader.remaining = static_cast<std::uint32_t>(end - start);

    // Properties byte and dictionary size; only the first is ever consulted.
    std::uint8_t properties[5];
    for (std::uint8_t& byte : properties) byte = static_cast<std::uint8_t>(next_byte(reader));

    std::uint32_t size = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) size |= next_byte(reader) << shift;
    kernel_image_size = size;

    // The size field's high half is consumed and not used.
    for (int i = 0; i < 4; ++i) next_byte(reader);

    std::uint32_t rest = properties[0];
    if (rest >= LZMA_PROPERTIES_LIMIT) return false;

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

}  // namespace boot
