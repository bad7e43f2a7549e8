// The header reader and the decoder call on arbitrary streams, as boot_main
// runs them: read_header over the stream's first 13 bytes, then, on a valid
// properties byte, decode_kernel_stream (the boot stage's size rule around
// lzma_decode) of the rest into the kernel area.
//
// The stream, the workspace (exactly 1846 + 768 << (lc + lp) cells) and the
// kernel area (exactly the header's size) are heap blocks of their exact
// size, so ASan reports any access outside the input, the workspace or the
// kernel area. The outcome must be success or data error. A size the rule
// refuses is passed as it stands with no kernel area at all, and must leave
// the workspace untouched. Bounds that keep each input fast: an accepted size
// is folded into 1 to 4 MiB, and lc + lp above 8 is left out (a workspace of
// up to 12 MB to fill for each input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boot/decode_kernel_stream.h"
#include "boot/payload_header.h"
#include "image/memory_map.hpp"

namespace {
constexpr std::uint32_t kernel_area_cap = 4u << 20;
constexpr std::uint32_t lc_lp_cap = 8;
constexpr boot::decoder_cell untouched = 0xA5A5A5A5;

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "decode_fuzz: %s\n", why);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The image build refuses a stream shorter than its header: the boot
    // stage reads all 13 bytes before it tests anything.
    if (size < memory_map::lzma_header_size) return -1;
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[size]);
    std::memcpy(stream.get(), data, size);

    const std::uint8_t* cursor = stream.get();
    std::uint32_t kernel_size = 0;
    boot::decoder_state_words state{};
    if (!boot::read_header([&cursor] { return std::uint32_t{*cursor++}; }, kernel_size, state)) return 0;
    if (cursor != stream.get() + memory_map::lzma_header_size) fail("the reader does not stand behind the header");
    const auto remaining = static_cast<std::uint32_t>(stream.get() + size - cursor);
    if (state.lc + state.lp > lc_lp_cap) return -1;

    const std::uint32_t cells = memory_map::decoder_cells(state.lc + state.lp);
    std::unique_ptr<boot::decoder_cell[]> workspace(new boot::decoder_cell[cells]);
    if (!boot::kernel_size_accepted(kernel_size)) {
        for (std::uint32_t i = 0; i < cells; ++i) workspace[i] = untouched;
        if (boot::decode_kernel_stream(state, workspace.get(), cursor, remaining, nullptr, kernel_size) !=
            boot::decode_outcome::data_error)
            fail("a refused size is not a data error");
        for (std::uint32_t i = 0; i < cells; ++i)
            if (workspace[i] != untouched) fail("a refused size touched the workspace");
        return 0;
    }

    kernel_size = 1 + (kernel_size - 1) % kernel_area_cap;
    std::unique_ptr<std::uint8_t[]> kernel(new std::uint8_t[kernel_size]);
    const boot::decode_outcome outcome =
        boot::decode_kernel_stream(state, workspace.get(), cursor, remaining, kernel.get(), kernel_size);
    if (outcome != boot::decode_outcome::success && outcome != boot::decode_outcome::data_error)
        fail("an outcome other than success and data error");
    return 0;
}
