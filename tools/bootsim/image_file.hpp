// Reading the boot image file (as the previous boot stage would) and the first
// link's symbols. Errors are LoadError with a message naming the file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bootsim {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BootImage {
    std::vector<std::uint8_t> bytes;  // the raw image: the PT_LOAD segment's file bytes
    std::uint32_t vaddr = 0;          // where the segment asks to be placed
    std::uint32_t entry = 0;
};

// An ELF boot image: 32-bit LE MIPS ET_EXEC with one PT_LOAD, entry inside it.
BootImage read_boot_image(const std::string& path);
// A raw image to be entered at its first byte at load_address.
BootImage read_raw_image(const std::string& path, std::uint32_t load_address);

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    bool function = false;
};
std::vector<Symbol> read_symbols(const std::string& path);

// The bytes an ELF file's PT_LOAD segments hold in the file (empty ones left out).
struct LoadSegment {
    std::uint32_t vaddr = 0;
    std::vector<std::uint8_t> bytes;
};
std::vector<LoadSegment> read_load_segments(const std::string& path);

// The whole file; LoadError for a missing file, a directory or an unreadable one.
std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace bootsim
