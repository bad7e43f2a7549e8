// What the first link's tools say, read as data: ld's messages with the
// sections it dropped sorted out, and nm's symbol values. Pure functions, so
// the host tests hold them to the binutils output they read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace link_output {

struct ld_messages {
    std::string other;                    // every line but the "removing unused section" ones
    std::vector<std::string> unexpected;  // sections dropped that the link does not know
};

// ld --print-gc-sections' stderr. Unreferenced code may go, and what every
// program of ours discards (DISCARDED_INPUT_SECTIONS of sections.ld.h); any
// other dropped section is one the link would lose unasked.
ld_messages read_ld_messages(const std::string& stderr_text);

// True for a section the first link may drop unasked (see above).
bool may_drop(const std::string& section);

// nm's "VALUE TYPE NAME" lines as name -> value. nm sign-extends 32-bit MIPS
// values to 64 bits; the low 32 bits are the address.
std::map<std::string, std::uint32_t> read_nm(const std::string& stdout_text);

// The last line of a tool's message that is not empty, for one error line.
std::string last_line(const std::string& text);

}  // namespace link_output
