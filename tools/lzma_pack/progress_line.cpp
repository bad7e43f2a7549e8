/*
 * Draws a throttled status line on stderr: the constructor decides once whether stderr is a
 * terminal, update redraws when the interval has passed, and clear, which the destructor also
 * calls, erases what was drawn.
 */
#include "tools/lzma_pack/progress_line.hpp"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(250);

std::string mib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

}  // namespace

progress_line::progress_line(std::string input_name, std::uint64_t input_size)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      input_name_(std::move(input_name)),
      input_size_(input_size),
      // A run shorter than one interval shows nothing at all.
      next_draw_(clock::now() + redraw_interval) {}

void progress_line::update(std::uint64_t in, std::uint64_t out) {
    if (!enabled_) return;
    const auto now = clock::now();
    if (now < next_draw_) return;
    next_draw_ = now + redraw_interval;
    // An empty input counts as 100 percent, which also avoids dividing by zero.
    const unsigned percent = input_size_ == 0 ? 100 : static_cast<unsigned>(in * 100 / input_size_);
    // \r and erase-to-end-of-line redraw the same line; no newline until clear().
    std::fprintf(stderr, "\rlzma_pack: compressing %s: %s of %s read (%u%%), %s of stream\033[K",
                 input_name_.c_str(), mib(in).c_str(), mib(input_size_).c_str(), percent, mib(out).c_str());
    drawn_ = true;
}

void progress_line::clear() {
    // Without a drawn line no escape codes are written, so redirected stderr stays free of them
    // and a second call does nothing.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}
