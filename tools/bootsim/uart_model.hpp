// The board's UART as the boot stage may use it: LSR loads and THR stores,
// 32 bits wide, through KSEG1 only, and a THR store only once the transmitter
// is empty. Whatever else reaches the UART's page is a fault that ends the
// run. No Unicorn in here: the board hands each access over and acts on the
// answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bootsim {

// The registers the boot stage may reach, from UART_BASE: the model checks
// every access there itself.
inline constexpr std::uint32_t uart_register_span = 0x20;

class UartModel {
public:
    // busy_reads: LSR loads that still see the shift register sending after a THR store.
    explicit UartModel(unsigned busy_reads) : busy_reads_(busy_reads) {}

    struct Load {
        std::uint32_t value = 0;
        std::optional<std::string> fault;
    };
    // An access at a KSEG1 address of the UART's page.
    Load load(std::uint32_t address, unsigned size);
    // The stored character, or the fault.
    struct Store {
        std::optional<char> sent;
        std::optional<std::string> fault;
    };
    Store store(std::uint32_t address, unsigned size, std::uint64_t value);

    // A load or store through the page's KSEG0 alias, which the uncached-only
    // rule forbids: the fault to report.
    static std::string cached_alias_fault(bool store, std::uint32_t address, unsigned size);

    // The transmitter has sent its last character (LSR.TEMT would read 1).
    bool idle() const { return busy_ == 0; }

private:
    unsigned busy_reads_;
    unsigned busy_ = 0;
};

}  // namespace bootsim
