// One line on stderr that follows the encoder while it works, for a person at
// a terminal: bytes read of the input, bytes of stream so far, percent of the
// input. Redrawn in place at most four times a second, and only when stderr is
// a terminal, so logs and tests see nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class progress_line {
public:
    progress_line(std::string input_name, std::uint64_t input_size);
    ~progress_line() { clear(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // From the encoder's progress callback.
    void update(std::uint64_t in, std::uint64_t out);
    // Wipes the line, so whatever comes next (a message, the prompt) starts clean.
    void clear();

private:
    using clock = std::chrono::steady_clock;

    bool enabled_;
    bool drawn_ = false;
    std::string input_name_;
    std::uint64_t input_size_;
    clock::time_point next_draw_;
};
