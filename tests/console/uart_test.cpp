/*
 * Checks that uart_put_char stores its argument to the transmit register once, and that it polls
 * the line status both before and after the store until a value with bit 0x40 appears. Each test
 * scripts the status values on a uart_model before the first call, sends its characters, then
 * compares the accesses the model recorded with a list built in the expected order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/console.h"
#include "console/host/uart_model.h"
#include "image/memory_map.hpp"

namespace {

using console_host::mmio_access;

mmio_access lsr_read(std::uint32_t value) {
    return {mmio_access::kind::read, memory_map::uart_lsr, value};
}
mmio_access thr_write(std::uint32_t value) {
    return {mmio_access::kind::write, memory_map::uart_thr, value};
}

struct poll_row {
    const char* name;
    std::uint32_t character;
    std::vector<std::uint32_t> lsr_before;  // reads until the store; the last has TEMT
    std::vector<std::uint32_t> lsr_after;   // reads after the store; the last has TEMT
};

TEST(UartPutChar, PollsTemtBeforeAndAfterTheOneStore) {
    // Only the last value of each status list may have bit 0x40 set, because polling ends at the
    // first one that does. 0xBF is every bit except 0x40, so it must keep the loop waiting.
    const std::vector<poll_row> rows = {
        {"idle at once", 'A', {0x60}, {0x60}},
        {"TEMT alone is enough", 'A', {0x40}, {0x40}},
        {"THRE without TEMT keeps it waiting", 'B', {0x20, 0x20, 0x60}, {0x20, 0x00, 0x40}},
        {"every other status bit is ignored", 'C', {0xBF, 0x9F, 0x01, 0xFF}, {0xBF, 0x41}},
        {"the word goes out unchanged", 0xFFFFFF80, {0x60}, {0x60}},
        {"upper bits are not masked", 0x12345678, {0x00, 0x60}, {0x60}},
    };
    for (const poll_row& row : rows) {
        SCOPED_TRACE(row.name);
        console_host::uart_model uart;
        std::vector<std::uint32_t> script = row.lsr_before;
        script.insert(script.end(), row.lsr_after.begin(), row.lsr_after.end());
        // One more TEMT value that a correct transmitter never reads.
        script.push_back(0x60);
        uart.script_lsr(script);

        uart_put_char(row.character);

        std::vector<mmio_access> expected;
        for (const std::uint32_t value : row.lsr_before) {
            expected.push_back(lsr_read(value));
        }
        expected.push_back(thr_write(row.character));
        for (const std::uint32_t value : row.lsr_after) {
            expected.push_back(lsr_read(value));
        }
        EXPECT_EQ(uart.accesses(), expected);
        // Both lists are used up and just the extra 0x60 remains; 0 here would mean one poll too
        // many.
        EXPECT_EQ(uart.lsr_script_left(), 1u);
    }
}

TEST(UartPutChar, ConsecutiveCharactersNeverOverlap) {
    console_host::uart_model uart;
    // 'x' takes 0x20, 0x60 before its store and 0x20, 0x20, 0x60 after it; 'y' takes 0x60, then
    // 0x00, 0x60.
    uart.script_lsr({0x20, 0x60, 0x20, 0x20, 0x60, 0x60, 0x00, 0x60});
    uart_put_char('x');
    uart_put_char('y');
    const std::vector<mmio_access> expected = {
        lsr_read(0x20), lsr_read(0x60), thr_write('x'), lsr_read(0x20), lsr_read(0x20),
        lsr_read(0x60), lsr_read(0x60), thr_write('y'), lsr_read(0x00), lsr_read(0x60),
    };
    EXPECT_EQ(uart.accesses(), expected);
}

}  // namespace
