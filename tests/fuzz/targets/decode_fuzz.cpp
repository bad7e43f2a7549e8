// The header reader and the decoder call on arbitrary streams, as boot_main
// runs them: read_header over the whole stream, then, on a valid properties
// byte, lzma_decode of the rest into the kernel area.
//
// The stream, the workspace (exactly 1846 + 768 << (lc + lp) cells) and the
// kernel area (exactly the header's size) are heap blocks of their exact
// size, so ASan reports any access outside the input, the workspace or the
// kernel area. The outcome must be success or data error. Bounds that keep
// each input fast: the kernel area is the header's size taken modulo 4 MiB
// + 1 (a size of 0 is asked for as it stands), and lc + lp above 8 is left
// out (a workspace of up to 12 MB to fill for each input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/lzma_decode.h"
#include "boot/payload_header.h"
#include "image/memory_map.hpp"

namespace {
constexpr std::uint32_t kernel_area_cap = 4u << 20;
constexpr std::uint32_t lc_lp_cap = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The image build refuses a stream shorter than its header: the boot
    // stage reads all 13 bytes before it tests anything.
    if (size < memory_map::lzma_header_size) return -1;
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[size]);
    std::memcpy(stream.get(), data, size);

    const std::uint8_t* cursor = nullptr;
    std::uint32_t remaining = 0;
    std::uint32_t kernel_size = 0;
    boot::decoder_state_words state{};
    if (!boot::read_header({cursor, remaining}, stream.get(), stream.get() + size, kernel_size, state)) return 0;
    if (cursor != stream.get() + memory_map::lzma_header_size || cursor + remaining != stream.get() + size) {
        std::fputs("decode_fuzz: the reader does not stand behind the header\n", stderr);
        std::abort();
    }
    if (state.lc + state.lp > lc_lp_cap) return -1;

    kernel_size %= kernel_area_cap + 1;
    std::unique_ptr<boot::decoder_cell[]> workspace(
        new boot::decoder_cell[memory_map::decoder_cells(state.lc + state.lp)]);
    std::unique_ptr<std::uint8_t[]> kernel(new std::uint8_t[kernel_size]);
    const boot::decode_outcome outcome =
        boot::lzma_decode(state, workspace.get(), cursor, remaining, kernel.get(), kernel_size);
    if (outcome != boot::decode_outcome::success && outcome != boot::decode_outcome::data_error) {
        std::fputs("decode_fuzz: an outcome other than success and data error\n", stderr);
        std::abort();
    }
    return 0;
}
