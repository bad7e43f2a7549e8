// The reference for the boot's instruction count: the boot stage's LzmaDec.c
// decoding the linked stream into the kernel area with the one call the boot
// stage makes, then the boot stage's jump to the kernel entry with a0-a3 as
// received, where bootsim stops counting as it does for a boot. A decoder
// failure ends in a tight loop (a halt).
#include <cstdint>

#include "LzmaDec.h"
#include "boot/kernel_handoff.h"
#include "image/memory_map.h"

extern "C" {
extern const std::uint8_t harness_stream_start[];
extern const std::uint8_t harness_stream_end[];
extern CLzmaProb harness_workspace[];
[[noreturn]] void harness_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);
}

namespace {

[[noreturn]] void harness_failed() {
    for (;;) asm volatile("");
}

}  // namespace

extern "C" [[noreturn]] void harness_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                          std::uint32_t a3) {
    const std::uint8_t* const header = harness_stream_start;
    std::uint32_t properties = header[0];
    if (properties >= LZMA_PROPERTIES_LIMIT) harness_failed();
    const std::uint32_t size = std::uint32_t{header[5]} | std::uint32_t{header[6]} << 8 |
                               std::uint32_t{header[7]} << 16 | std::uint32_t{header[8]} << 24;

    CLzmaDec decoder;
    decoder.prop.lc = properties % 9;
    properties /= 9;
    decoder.prop.lp = properties % 5;
    decoder.prop.pb = properties / 5;
    // As in the boot stage: the output area is the dictionary.
    decoder.prop.dicSize = 0xFFFFFFFF;
    decoder.probs = harness_workspace;
    decoder.numProbs = LZMA_BASE_CELLS + (LZMA_LITERAL_CELLS << (decoder.prop.lc + decoder.prop.lp));
    auto* const kernel = reinterpret_cast<std::uint8_t*>(std::uintptr_t{KERNEL_LOAD_ADDRESS});
    decoder.dic = kernel;
    decoder.dicBufSize = size;
    LzmaDec_Init(&decoder);

    SizeT consumed = static_cast<SizeT>(harness_stream_end - header) - LZMA_HEADER_SIZE;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    if (LzmaDec_DecodeToDic(&decoder, size, header + LZMA_HEADER_SIZE, &consumed, LZMA_FINISH_ANY, &status) !=
            SZ_OK ||
        status == LZMA_STATUS_NEEDS_MORE_INPUT)
        harness_failed();

    jump_to_kernel(KERNEL_LOAD_ADDRESS, a0, a1, a2, a3);
}
