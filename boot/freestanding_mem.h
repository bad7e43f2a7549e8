// memcpy and memset for the boot stage, which links no C library: the LZMA
// SDK's decoder calls memcpy, and GCC may emit calls to either.
#pragma once

#include <cstddef>

extern "C" {
void* memcpy(void* destination, const void* source, std::size_t count);
void* memset(void* destination, int value, std::size_t count);
}
