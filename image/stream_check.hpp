// The check of a ready .lzma stream (build-image --stream): the boot stage's
// own header reader, size rule and decoder, host-built, run over the stream
// before it goes into an image, so that a stream the boot stage would refuse
// is refused at build time, with what the boot stage would print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "image/input_checks.hpp"

namespace image_checks {

// Nothing for a stream that the boot stage decodes to its stated size (a
// success of boot::decode_kernel_stream); otherwise why not: a properties byte
// of 225 or more, a size field whose low half is 0 or above the kernel area
// (all ones, an unknown size, with the advice to build from the raw image), or
// data that does not decode to the stated size. A stream too short for its
// header or too long for the raw image gets check_input_size's refusal.
// Decodes into host memory of the stated size: up to 33,550,336 bytes and a
// workspace of up to 12.6 MB.
std::optional<problem> check_stream(std::string_view name, const std::uint8_t* stream, std::size_t size);

}  // namespace image_checks
