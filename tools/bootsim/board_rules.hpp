// What the emulated board takes whatever the image is: the RAM it can have and
// where an image or a poked word can go. The CLI refuses an option that breaks
// one of these before anything runs (exit 2); run_boot applies the same rules
// to what it is given (a load error), so the two never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/memory_map.hpp"

namespace bootsim {

// RAM is mapped from physical 0 up to the UART's 4 KiB page, in whole pages.
inline constexpr std::uint32_t ram_page_size = 0x1000;
inline constexpr std::uint32_t uart_page = memory_map::physical(memory_map::uart_base) & ~(ram_page_size - 1);
inline constexpr std::uint64_t ram_size_limit = uart_page;

// Why a RAM size cannot be used ("must be ..."), or nullopt.
std::optional<std::string> ram_size_problem(std::uint64_t size);

// Why an image cannot be placed (and entered) at address in ram_size bytes
// of RAM, whatever its size, or nullopt.
std::optional<std::string> load_address_problem(std::uint32_t address, std::uint32_t ram_size);

// Why a word cannot be stored at address before entry, or nullopt.
std::optional<std::string> poke_problem(std::uint32_t address, std::uint32_t ram_size);

// The size as a person reads it: "64 MiB", "4 KiB", "5000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace bootsim
