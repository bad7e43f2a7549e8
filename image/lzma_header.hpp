// The classic .lzma header's three fields, read from and written to its 13
// bytes, for host code: the tools, the tests and the fuzz targets. The boot
// stage reads its header byte by byte instead (boot::read_header); a test
// holds the two to the same offsets.
#pragma once

#include <cstdint>

#include "image/memory_map.hpp"

namespace lzma_header {

// What a size field of all ones means: the size is unknown and an end marker ends the data.
inline constexpr std::uint64_t unknown_size = ~std::uint64_t{0};

struct fields {
    std::uint8_t properties;        // lc + 9 * lp + 45 * pb
    std::uint32_t dictionary_size;
    std::uint64_t size;             // of the decoded data, or unknown_size
};

namespace detail {
template <typename Int>
constexpr Int read_le(const std::uint8_t* bytes) {
    Int value = 0;
    for (unsigned i = 0; i < sizeof(Int); ++i) value |= Int{bytes[i]} << (8 * i);
    return value;
}
template <typename Int>
constexpr void write_le(Int value, std::uint8_t* bytes) {
    for (unsigned i = 0; i < sizeof(Int); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace detail

// header points at LZMA_HEADER_SIZE readable bytes.
constexpr fields read(const std::uint8_t* header) {
    return {header[memory_map::lzma_properties_offset],
            detail::read_le<std::uint32_t>(header + memory_map::lzma_dict_size_offset),
            detail::read_le<std::uint64_t>(header + memory_map::lzma_size_offset)};
}

// header points at LZMA_HEADER_SIZE writable bytes.
constexpr void write(const fields& f, std::uint8_t* header) {
    header[memory_map::lzma_properties_offset] = f.properties;
    detail::write_le(f.dictionary_size, header + memory_map::lzma_dict_size_offset);
    detail::write_le(f.size, header + memory_map::lzma_size_offset);
}

static_assert(memory_map::lzma_size_offset + sizeof(std::uint64_t) == memory_map::lzma_header_size);
static_assert(memory_map::lzma_size_high_offset == memory_map::lzma_size_offset + sizeof(std::uint32_t));

}  // namespace lzma_header
