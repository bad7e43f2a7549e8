// The second link's output, checked as the previous boot stage and bootsim
// read it. ld's output depends on its version (symbol order, extra sections),
// so a wrapper that is not exactly the expected one is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrapper_check {

// The boot image file `elf` must hold the raw image `raw` as its one loadable
// segment at ELF_SEGMENT_OFFSET, placed at KERNEL_LOAD_ADDRESS, with only the
// sections .text .symtab .strtab .shstrtab and the symbols objcopy and the
// wrapper script give. Returns what differs, one line each, or nothing.
std::vector<std::string> check(const std::vector<std::uint8_t>& elf, const std::vector<std::uint8_t>& raw);

}  // namespace wrapper_check
