// Shared helpers of the image build tests.
#pragma once

#include <cstdint>

#include "tests/support/test_support.hpp"

namespace image_test {

using test_support::bytes;

// Incompressible bytes, so that the stream length follows the kernel length.
inline bytes noise(std::size_t n, std::uint32_t seed) {
    bytes b(n);
    std::uint32_t x = seed | 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

using test_support::le32;

}  // namespace image_test
