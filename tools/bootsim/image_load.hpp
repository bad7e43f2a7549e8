// The boot image and its first link's symbols, read and checked as the board
// needs them before anything runs: where the image goes and where it is
// entered, the link map, where the code ends and the stream's header begins.
// Anything unusable is a LoadError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/image_file.hpp"

namespace bootsim {

// What the board needs besides the report's image fields.
struct LoadedImage {
    BootImage image;  // vaddr and entry with --load-address applied
    // Bytes of the raw image that hold code (and texts): up to payload_start,
    // or a fixed scan without symbols.
    std::uint32_t code_size = 0;

    // With symbols only.
    std::optional<Symbol> halt;
    std::optional<Symbol> startup;
    std::vector<Symbol> routines;  // functions with a size, by address
    std::optional<std::uint8_t> properties;    // the stream header's
    std::optional<std::uint32_t> header_size;  // the stream header's kernel size (low 32 bits)

    std::optional<std::vector<std::uint8_t>> expected_kernel;  // --expect-kernel
};

// Fills the report's image fields (and the link map's failures) as it goes,
// so that a load error leaves what was read before it.
LoadedImage load_image(const Options& options, std::uint32_t ram_size, Report& report);

// The routine holding address, or nullptr.
const Symbol* routine_at(const std::vector<Symbol>& routines, std::uint32_t address);

}  // namespace bootsim
