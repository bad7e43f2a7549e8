#include "console/host/uart_model.h"

#include <cstdio>
#include <cstdlib>

#include "console/mmio.h"
#include "image/memory_map.hpp"

namespace console_host {
namespace {

uart_model* installed = nullptr;

uart_model& device() {
    if (installed == nullptr) {
        std::fputs("console host: UART access with no uart_model alive\n", stderr);
        std::abort();
    }
    return *installed;
}

}  // namespace

uart_model::uart_model() {
    if (installed != nullptr) {
        std::fputs("console host: a uart_model is already alive\n", stderr);
        std::abort();
    }
    installed = this;
}

uart_model::~uart_model() { installed = nullptr; }

void uart_model::script_lsr(std::vector<std::uint32_t> values) {
    lsr_script_.assign(values.begin(), values.end());
}

std::string uart_model::line() const {
    std::string bytes;
    for (const std::uint32_t word : thr_words_) {
        bytes.push_back(static_cast<char>(word & 0xFF));
    }
    return bytes;
}

std::vector<mmio_access> uart_model::stray_accesses() const {
    std::vector<mmio_access> stray;
    for (const mmio_access& access : accesses_) {
        const bool thr_write =
            access.direction == mmio_access::kind::write && access.address == memory_map::uart_thr;
        const bool lsr_read =
            access.direction == mmio_access::kind::read && access.address == memory_map::uart_lsr;
        if (!thr_write && !lsr_read) {
            stray.push_back(access);
        }
    }
    return stray;
}

void uart_model::clear() {
    lsr_script_.clear();
    accesses_.clear();
    thr_words_.clear();
}

std::uint32_t uart_model::read32(std::uint32_t address) {
    std::uint32_t value = 0;
    if (address == memory_map::uart_lsr) {
        if (lsr_script_.empty()) {
            value = lsr_idle;
        } else {
            value = lsr_script_.front();
            lsr_script_.pop_front();
        }
    }
    accesses_.push_back({mmio_access::kind::read, address, value});
    return value;
}

void uart_model::write32(std::uint32_t address, std::uint32_t value) {
    accesses_.push_back({mmio_access::kind::write, address, value});
    if (address == memory_map::uart_thr) {
        thr_words_.push_back(value);
    }
}

}  // namespace console_host

namespace mmio {

std::uint32_t read32(std::uint32_t address) { return console_host::device().read32(address); }

void write32(std::uint32_t address, std::uint32_t value) {
    console_host::device().write32(address, value);
}

}  // namespace mmio
