// Device register access: one aligned 32-bit load or store per call. On the
// target a plain volatile access at the register's KSEG1 address; host builds
// route the same calls to a device model (console/host/uart_model.h).
#pragma once

#include <cstdint>

namespace mmio {

#if defined(__mips__)
inline std::uint32_t read32(std::uint32_t address) {
    return *reinterpret_cast<const volatile std::uint32_t*>(address);
}

inline void write32(std::uint32_t address, std::uint32_t value) {
    *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}
#else
std::uint32_t read32(std::uint32_t address);
void write32(std::uint32_t address, std::uint32_t value);
#endif

}  // namespace mmio
