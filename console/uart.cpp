// Polled 16550 transmitter. TEMT (holding and shift register both empty) is
// polled rather than THRE so that a character has left the line when the
// call returns, and the UART never holds more than one of ours.
#include "console/console.h"
#include "console/mmio.h"
#include "image/memory_map.hpp"

namespace {

void wait_transmitter_empty() {
    while ((mmio::read32(memory_map::uart_lsr) & memory_map::uart_lsr_temt) == 0) {
    }
}

}  // namespace

extern "C" void uart_put_char(std::uint32_t character) {
    wait_transmitter_empty();
    mmio::write32(memory_map::uart_thr, character);
    wait_transmitter_empty();
}
