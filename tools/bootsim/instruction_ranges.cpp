/*
 * Keeps one table from symbol name to range; the lookup and the list of names both walk it, so
 * they cannot disagree. The views handed out point at string literals and stay valid for the whole
 * run.
 */
#include "tools/bootsim/instruction_ranges.hpp"

#include <utility>

namespace bootsim {

namespace {

namespace range = instruction_range;

// Symbol names as the first link writes them (C++ names mangled).
constexpr std::pair<std::string_view, std::string_view> routine_ranges[] = {
    {"startup", range::startup},
    {"uart_put_char", range::console},
    {"console_write", range::console},
    {"lp_format_number", range::console},
    {"lp_Print", range::console},
    {"payload_next_byte", range::header},
    {"payload_read_header", range::header},
    {"decode_kernel", range::decoding},
    {"_ZN4boot11lzma_decodeERKNS_19decoder_state_wordsEPjPKhjPhj", range::decoding},  // boot::lzma_decode
    {"LzmaDec_Init", range::decoding},
    {"LzmaDec_DecodeToDic", range::decoding},
    {"LzmaDec_DecodeReal2", range::decoding},
    {"LzmaDec_TryDummy", range::decoding},
    {"LzmaDec_WriteRem", range::decoding},
    {"memcpy", range::decoding},
    {"boot_main", range::other},
    {"halt", range::other},
    {"_ZN12_GLOBAL__N_110fatal_stopEv", range::other},  // lp_print.cpp's fatal_stop
};

}  // namespace

std::vector<std::string_view> listed_routines() {
    std::vector<std::string_view> names;
    for (const auto& [name, range] : routine_ranges) names.push_back(name);
    return names;
}

// Matches the whole name exactly, so a C++ routine is found by its mangled symbol and not as
// boot::lzma_decode. A row that says other still differs from nullopt here; only
// InstructionCounter::slot folds the two together.
std::optional<std::string_view> listed_range_of_routine(std::string_view routine) {
    for (const auto& [name, range] : routine_ranges)
        if (name == routine) return range;
    return std::nullopt;
}

}  // namespace bootsim
