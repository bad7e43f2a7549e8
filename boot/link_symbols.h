// Addresses that only the link fixes (image/ link map, listed in
// image/link_symbols.def): the payload stream's bounds and the decoder
// workspace, which begins at the top of the boot stack.
// Target only; declared as arrays so that their addresses are the values.
#pragma once

extern "C" {
extern const unsigned char payload_start[];
extern const unsigned char payload_end[];
extern unsigned char decoder_workspace[];
}
