// The deterministic test payload: a stand-in for the real kernel that the
// emulator tests and the benchmark compress and boot.
//
// Its first 5,000,000 bytes are real MIPS machine code and data: the
// cross toolchain's libraries under /usr/mipsel-linux-gnu/lib (every file whose
// name ends in .a or .so or holds ".so.", in any subdirectory), taken in sorted
// path order, each resolved through its symlinks and taken once (a later name
// that resolves to a file already taken is skipped), concatenated. The rest is
// splitmix64 output from a fixed seed, 8 little-endian bytes per step. At the
// full 11,799,987 bytes the .lzma stream comes out at about the real kernel's
// 7.5 MB. Shorter sizes give a prefix of the full payload. The bytes depend on
// the installed libc6-dev-mipsel-cross/libstdc++ cross packages, and on nothing
// else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t test_payload_full_size = 11'799'987;
inline constexpr std::size_t test_payload_library_bytes = 5'000'000;

// Throws std::runtime_error when a library file cannot be read.
std::vector<std::uint8_t> make_test_payload(std::size_t size = test_payload_full_size);
