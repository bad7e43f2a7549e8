// The message texts. On the target they live in their own non-mergeable
// section (texts.S), each on a 4-byte boundary, in texts.def's order; on the
// host texts_host.cpp defines the same names.
#pragma once

#define TEXT(name, str) extern "C" const char name[];
#include "image/texts.def"
#undef TEXT
