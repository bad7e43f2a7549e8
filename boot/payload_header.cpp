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
    return read_header_bytes([reader] { return next_byte(reader); }, kernel_image_size, state);
}

}  // namespace boot
