#include "boot/lzma_decode.h"

#include "LzmaDec.h"
#include "image/memory_map.hpp"

namespace boot {

static_assert(sizeof(CLzmaProb) == sizeof(decoder_cell), "LzmaDec.h must see _LZMA_PROB32");
static_assert(sizeof(CLzmaProb) == LZMA_CELL_SIZE);

decode_outcome lzma_decode(const decoder_state_words& state, decoder_cell* workspace,
                           const std::uint8_t* input, std::uint32_t input_size,
                           std::uint8_t* output, std::uint32_t output_size) {
    const std::uint32_t cells = memory_map::decoder_cells(state.lc + state.lp);
    for (std::uint32_t i = 0; i < cells; ++i) workspace[i] = LZMA_CELL_INIT;

    // Filled by hand: the SDK's allocating set-up is not used. The output area
    // is the whole dictionary, so the header's dictionary size must not bound
    // match distances: the SDK refuses a distance at or beyond prop.dicSize.
    CLzmaDec decoder;
    decoder.prop.lc = state.lc;
    decoder.prop.lp = state.lp;
    decoder.prop.pb = state.pb;
    decoder.prop.dicSize = 0xFFFFFFFF;
    decoder.probs = workspace;
    decoder.numProbs = cells;
    decoder.dic = output;
    decoder.dicBufSize = output_size;
    LzmaDec_Init(&decoder);

    SizeT consumed = input_size;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result =
        LzmaDec_DecodeToDic(&decoder, output_size, input, &consumed, LZMA_FINISH_ANY, &status);
    if (result != SZ_OK) return decode_outcome::data_error;
    switch (status) {
        case LZMA_STATUS_NOT_FINISHED:
        case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK:
        case LZMA_STATUS_FINISHED_WITH_MARK:
            return decode_outcome::success;
        default:
            // NEEDS_MORE_INPUT: the data ended while the range decoder needed a
            // byte, at its start, mid-stream or in its closing normalisation.
            return decode_outcome::data_error;
    }
}

}  // namespace boot
