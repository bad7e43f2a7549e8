#include "tools/bootsim/uart_model.hpp"

#include "image/memory_map.hpp"
#include "tools/bootsim/bootsim.hpp"

namespace bootsim {

UartModel::Load UartModel::load(std::uint32_t address, unsigned size) {
    if (size != 4 || address % 4 != 0) return {0, std::to_string(size) + "-byte load at " + hex32(address)};
    if (address != memory_map::uart_lsr) return {0, "load from UART register " + hex32(address)};
    if (busy_ > 0) {
        --busy_;
        return {memory_map::uart_lsr_thre, std::nullopt};  // shift register still sending
    }
    return {memory_map::uart_lsr_thre | memory_map::uart_lsr_temt, std::nullopt};
}

UartModel::Store UartModel::store(std::uint32_t address, unsigned size, std::uint64_t value) {
    if (size != 4 || address % 4 != 0) return {std::nullopt, std::to_string(size) + "-byte store at " + hex32(address)};
    if (address != memory_map::uart_thr) return {std::nullopt, "store to UART register " + hex32(address)};
    if (busy_ > 0) return {std::nullopt, "THR store while the transmitter is not empty"};
    busy_ = busy_reads_;
    return {static_cast<char>(value & 0xFF), std::nullopt};
}

std::string UartModel::cached_alias_fault(bool store, std::uint32_t address, unsigned size) {
    return access_text(size, store, address) + ", the UART's cached alias";
}

}  // namespace bootsim
