// The message texts. On the target they live in their own non-mergeable
// section (texts.S), each on a 4-byte boundary, in texts.def's order; on the
// host texts_host.cpp defines the same names.
#pragma once

#define TEXT(name, str) extern "C" const char name[];
#include "image/texts.def"
#undef TEXT

// Each text's length without its NUL, worked out from texts.def at compile
// time: sizeof of the literal emits no second copy of it.
namespace text_length {
#define TEXT(name, str) inline constexpr unsigned name = sizeof(str) - 1;
#include "image/texts.def"
#undef TEXT
}  // namespace text_length
