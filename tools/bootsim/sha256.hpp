// SHA-256 of a byte range, for the kernel area digest in the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bootsim {
std::string sha256_hex(const std::uint8_t* data, std::size_t size);
}
