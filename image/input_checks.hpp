// The image build's checks of its input, as pure functions: the settings as
// given on build-image's command line, the kind and size of the kernel or
// stream file, the raw image's size after the first link, and whether the
// board's RAM holds what the boot stage touches. build-image links them; the fuzz target
// tests/fuzz/targets/image_checks_fuzz.cpp runs the same functions. The stream
// check, which runs the boot stage's own decoder, is in stream_check.hpp.
#pragma once

#include <cstddef>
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

// The settings as given; an absent one keeps build-image's default.
struct settings_text {
    std::optional<std::string> lc, lp, pb, dict_size, ram_size;
};

struct settings {
    std::uint32_t lc = DEFAULT_LZMA_LC, lp = DEFAULT_LZMA_LP, pb = DEFAULT_LZMA_PB;
    std::optional<std::uint32_t> dict_size;  // absent: the encoder chooses
    std::uint64_t ram_size = 0;              // bytes of RAM from physical 0
};

// Read through tools/common's number_text: lc, lp, pb and the dictionary as
// numbers (decimal, leading zeros allowed and never octal, or 0x hex), the RAM
// size as a size (a number, or one with K, M or G). lc 0-8, lp 0-4, pb 0-4 each
// on its own (the SDK 9.22 encoder's ranges), a dictionary of 4096 to 2^30
// bytes, a RAM size from 1 to 2^32 bytes. An empty value is refused.
std::variant<settings, problem> check_settings(const settings_text& given);

enum class input_kind { kernel, stream };

// The kernel must fit the kernel area; a stream must hold its 13-byte header
// and cannot make a raw image larger than the kernel area's limit.
std::optional<problem> check_input_size(input_kind kind, std::string_view name, std::uint64_t size);

// A kernel file that is a MIPS ELF executable (32- or 64-bit, either byte
// order, e_type ET_EXEC: a vmlinux) is refused with the objcopy line that
// makes its raw image. head holds the file's first size bytes (20 are enough);
// anything else, other ELF files among them, passes.
std::optional<problem> check_kernel_kind(const std::uint8_t* head, std::size_t size);

// After the first link: the raw image, LINK_ADDRESS up to payload_end, is
// loaded at KERNEL_LOAD_ADDRESS and must end at or below the physical link
// address, or the start-up copy overwrites its own source.
std::optional<problem> check_raw_image_size(std::uint64_t raw_size);

// After the first link: the start-up copy reads the link range's length from
// the load address, and the decoder workspace for the stream's lc + lp (none
// for an invalid properties byte: the boot stops before it) lies from
// decoder_workspace, above the stack, up; both must end within ram_size bytes of physical RAM. A refusal names
// the smallest --ram-size that holds both, and, for a kernel build only, the
// smaller lc + lp that would fit this RAM when that alone would do.
std::optional<problem> check_ram(input_kind kind, std::uint64_t ram_size, std::uint32_t relocation_end,
                                 std::uint32_t decoder_workspace, std::uint32_t properties);

}  // namespace image_checks
