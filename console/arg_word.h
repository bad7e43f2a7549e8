// One argument word of a print: an integer, a character in its low 8 bits, or
// the address of a text. On the target it is exactly 32 bits; on a 64-bit host
// it is pointer-sized so that tests can pass text addresses for "%s".
#pragma once

#include <cstdint>

using arg_word = std::uintptr_t;

#if defined(__mips__)
static_assert(sizeof(arg_word) == 4, "argument words are 32 bits on the target");
#endif
