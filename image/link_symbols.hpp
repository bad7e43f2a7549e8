// The first link's values by name (link_symbols.def), for the host programs
// and tests that read them from a .boot.elf.
#pragma once

#include <string_view>

namespace link_symbols {

#define LINK_SYMBOL(name) std::string_view{#name},
inline constexpr std::string_view names[] = {
#include "image/link_symbols.def"
};
#undef LINK_SYMBOL

}  // namespace link_symbols
