// Addresses that only the link fixes (image/ link map): the payload stream's
// bounds and the top of the boot stack, where the decoder workspace begins.
// Target only; declared as arrays so that their addresses are the values.
#pragma once

extern "C" {
extern const unsigned char payload_start[];
extern const unsigned char payload_end[];
extern unsigned char stack_top[];
}
