/*
 * Judges RAM sizes and addresses against the emulated board's limits and words the refusals. Each
 * check returns nullopt for a usable value, or a phrase without a subject that callers put after
 * the value they name. The address checks test alignment first, then the segment, then the end of
 * RAM, and the first that fails is the one reported.
 */
#include "tools/bootsim/board_rules.hpp"

#include "tools/bootsim/bootsim.hpp"

namespace bootsim {

namespace {

using memory_map::in_kseg0_or_kseg1;  // anything else needs a TLB the board never sets up
const std::string outside_kseg = "lies outside KSEG0 and KSEG1 (0x80000000-0xbfffffff)";

}  // namespace

std::string size_text(std::uint64_t bytes) {
    // Zero would pass every remainder test, so it is kept out and prints as "0 bytes"; 0x5000
    // gives "20 KiB".
    if (bytes != 0 && bytes % (1u << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::optional<std::string> ram_size_problem(std::uint64_t size) {
    if (size == 0 || size % ram_page_size != 0 || size > ram_size_limit)
        return "must be a non-zero multiple of " + size_text(ram_page_size) + " and at most " + hex32(uart_page) +
               " (" + size_text(ram_size_limit) + ", where the UART's page begins)";
    return std::nullopt;
}

std::optional<std::string> load_address_problem(std::uint32_t address, std::uint32_t ram_size) {
    if (address % 4 != 0) return "is not a multiple of 4";
    if (!in_kseg0_or_kseg1(address)) return outside_kseg;
    if (memory_map::physical(address) >= ram_size)
        return "lies beyond the end of RAM (" + size_text(ram_size) + ", --ram)";
    return std::nullopt;
}

std::optional<std::string> poke_problem(std::uint32_t address, std::uint32_t ram_size) {
    if (address % 4 != 0) return "is not a multiple of 4";
    if (!in_kseg0_or_kseg1(address)) return outside_kseg;
    // Widened to 64 bits so that adding the word's four bytes cannot wrap.
    if (std::uint64_t{memory_map::physical(address)} + 4 > ram_size)
        return "lies beyond the end of RAM (" + size_text(ram_size) + ", --ram)";
    return std::nullopt;
}

}  // namespace bootsim
