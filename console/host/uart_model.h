// Host stand-in for the SoC UART behind mmio::read32 / mmio::write32. While a
// uart_model lives it is the only device: it logs every access in order, keeps
// the words written to THR and answers LSR reads from a script, then with an
// idle transmitter once the script is used up. Any other address is logged as
// a stray access and reads 0.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "image/memory_map.h"

namespace console_host {

struct mmio_access {
    enum class kind { read, write };
    kind direction;
    std::uint32_t address;
    std::uint32_t value;  // the word written, or the word the read returned

    bool operator==(const mmio_access&) const = default;
};

class uart_model {
public:
    // LSR when the script is exhausted: THRE and TEMT set.
    static constexpr std::uint32_t lsr_idle = UART_LSR_THRE | UART_LSR_TEMT;

    uart_model();
    ~uart_model();
    uart_model(const uart_model&) = delete;
    uart_model& operator=(const uart_model&) = delete;

    // The values the next LSR reads return, in order.
    void script_lsr(std::vector<std::uint32_t> values);
    std::size_t lsr_script_left() const { return lsr_script_.size(); }

    const std::vector<mmio_access>& accesses() const { return accesses_; }
    const std::vector<std::uint32_t>& thr_words() const { return thr_words_; }
    // What reached the line: the low 8 bits of each THR word.
    std::string line() const;
    // Accesses to anything but THR writes and LSR reads.
    std::vector<mmio_access> stray_accesses() const;
    void clear();

    std::uint32_t read32(std::uint32_t address);
    void write32(std::uint32_t address, std::uint32_t value);

private:
    std::deque<std::uint32_t> lsr_script_;
    std::vector<mmio_access> accesses_;
    std::vector<std::uint32_t> thr_words_;
};

}  // namespace console_host
