// The image build's checks of its input, as pure functions: the settings as
// given on build-image's command line, the size of the kernel or stream file,
// and whether the board's RAM holds what the boot stage touches. build-image
// runs them through image-input-check (input_check_main.cpp); the fuzz target
// tests/fuzz/targets/image_checks_fuzz.cpp runs the same functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "image/memory_map.h"

namespace image_checks {

// Why the build refuses its input: the message, then lines of advice.
struct problem {
    std::vector<std::string> lines;
};

// A setting as build-image reads it: decimal digits (at most 10, leading
// zeros allowed and never octal) or 0x and 1 to 8 hexadecimal digits.
std::optional<std::uint64_t> parse_setting(std::string_view text);

// The settings as given; an absent one keeps build-image's default.
struct settings_text {
    std::optional<std::string> lc, lp, pb, dict_size, ram_size;
};

struct settings {
    std::uint32_t lc = DEFAULT_LZMA_LC, lp = DEFAULT_LZMA_LP, pb = DEFAULT_LZMA_PB;
    std::optional<std::uint32_t> dict_size;  // absent: the encoder chooses
    std::uint64_t ram_size = 0;              // bytes of RAM from physical 0
};

// lc 0-8, lp 0-4, pb 0-4 each on its own (the SDK 9.22 encoder's ranges),
// a dictionary of 4096 to 2^30 bytes, a RAM size from 1 to 2^32 bytes.
std::variant<settings, problem> check_settings(const settings_text& given);

enum class input_kind { kernel, stream };

// The kernel must fit the kernel area; a stream must hold its 13-byte header
// and cannot make a raw image larger than the kernel area's limit.
std::optional<problem> check_input_size(input_kind kind, std::string_view name, std::uint64_t size);

// After the first link: the start-up copy reads the link range's length from
// the load address, and the decoder workspace for the stream's lc + lp (none
// for an invalid properties byte: the boot stops before it) lies above the
// stack; both must end within ram_size bytes of physical RAM.
std::optional<problem> check_ram(std::uint64_t ram_size, std::uint32_t relocation_end, std::uint32_t stack_top,
                                 std::uint32_t properties);

}  // namespace image_checks
