// Numbers as the host programs read them from a command line: decimal (leading
// zeros allowed, never octal) or 0x hexadecimal, and sizes that may carry a
// binary suffix. One reader, so build-image, lzma_pack and bootsim agree on
// what "010" or "64M" means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace number_text {

// "1234", "0012" (twelve), "0x1F", "0X1f". Anything else, an empty text or a
// value past 2^64 - 1 is nullopt; the caller checks the range it needs.
std::optional<std::uint64_t> parse_number(std::string_view text);

// parse_number of a value that fits 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// parse_number, optionally followed by K, M or G (either case) for 2^10, 2^20
// or 2^30: "64M", "0x40000K". A product past 2^64 - 1 is nullopt.
std::optional<std::uint64_t> parse_size(std::string_view text);

// How the image build's messages show an address or size: "0x" and upper-case
// hex digits, at least `digits` of them.
std::string hex_text(std::uint64_t value, int digits = 0);

}  // namespace number_text
