// Streams for every test that needs one: the SDK's encoder, liblzma in both
// directions, and a small range encoder for streams that no encoder writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_streams {

using bytes = std::vector<std::uint8_t>;

struct lzma_params {
    unsigned lc = 3, lp = 0, pb = 2;
    std::uint32_t dictionary = 1u << 20;
};

// A classic .lzma stream from the SDK encoder: the 13-byte header with the
// exact size, the range-coded data, an end marker when asked.
bytes sdk_encode(const bytes& data, const lzma_params& params, bool end_marker = false);

// liblzma's .lzma encoder (lc + lp at most 4): it always writes the unknown
// size and an end marker; the size field is patched to data.size().
bytes liblzma_encode(const bytes& data, const lzma_params& params);

// What liblzma's .lzma decoder makes of a stream whose header states its size.
bytes liblzma_decode(const bytes& stream);

void set_header_size(bytes& stream, std::uint64_t size);
void set_header_dictionary(bytes& stream, std::uint32_t dictionary);
bytes header(std::uint8_t properties, std::uint32_t dictionary, std::uint64_t size);

// The range encoder of the LZMA format with adaptive cells named by the test,
// for hand-made range-coded data. Cells start at 1024 as in the decoder.
class range_writer {
public:
    void bit(const std::string& cell, unsigned value);
    // A bit tree of `bits` bits, most significant first, in cells prefix+index.
    void tree(const std::string& prefix, unsigned bits, unsigned symbol);
    bytes finish();

    // Range-decoder normalisations so far, and how many of them followed the
    // last bit: a decoder that reads 5 + normalisations() bytes has read every
    // byte the data holds, the closing step's among them.
    unsigned normalisations() const { return normalisations_; }
    unsigned after_last_bit() const { return after_last_bit_; }

private:
    void shift_low();
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
    unsigned normalisations_ = 0;
    unsigned after_last_bit_ = 0;
    std::map<std::string, std::uint32_t> cells_;
    bytes out_;
};

// lc = lp = pb = 0: a literal in state 0 (no matched-literal coding) and a
// match of length 2 with a distance slot below 4 (distance = slot + 1).
void write_literal(range_writer& w, std::uint8_t byte, unsigned state = 0);
void write_short_match(range_writer& w, unsigned slot, unsigned state = 0);

}  // namespace test_streams
