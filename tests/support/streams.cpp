/*
 * Makes and decodes .lzma streams for the tests. The two encoder functions compress real data and
 * then patch the exact size into the header, so their results have the same layout whichever
 * library wrote them. liblzma_decode goes the other way and relies on that size for its output
 * buffer. range_writer builds coded data bit by bit: its adaptive cells, range and pending bytes
 * carry over from call to call, so bits must be written in the order a decoder reads them, and
 * finish comes last. It writes no header; header() supplies one.
 */
#include "tests/support/streams.h"

#include <cstdlib>
#include <stdexcept>

#include <lzma.h>

extern "C" {
#include "LzmaEnc.h"
}

#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"

namespace test_streams {

namespace {
// The SDK takes its memory functions through a table. These ignore the table pointer and need no
// state, so one shared table serves each encoder.
void* sdk_alloc(void*, size_t size) { return std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};
}  // namespace

// Reads the header, changes one field and writes it back, so the properties and dictionary stay as
// they were. The stream must already hold a whole header.
void set_header_size(bytes& stream, std::uint64_t size) {
    lzma_header::fields h = lzma_header::read(stream.data());
    h.size = size;
    lzma_header::write(h, stream.data());
}

// Changes only what the header claims; the coded data stays as it was encoded, so the two can be
// made to disagree.
void set_header_dictionary(bytes& stream, std::uint32_t dictionary) {
    lzma_header::fields h = lzma_header::read(stream.data());
    h.dictionary_size = dictionary;
    lzma_header::write(h, stream.data());
}

// A header with no coded data behind it. The values go in as given, so a test can also ask for
// properties that no encoder would write.
bytes header(std::uint8_t properties, std::uint32_t dictionary, std::uint64_t size) {
    bytes h(memory_map::lzma_header_size);
    lzma_header::write({properties, dictionary, size}, h.data());
    return h;
}

bytes sdk_encode(const bytes& data, const lzma_params& params, bool end_marker) {
    CLzmaEncProps props;
    // Must come before the assignments, since it resets each field to its default.
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = params.dictionary;
    props.lc = static_cast<int>(params.lc);
    props.lp = static_cast<int>(params.lp);
    props.pb = static_cast<int>(params.pb);
    props.fb = 273;
    props.writeEndMark = end_marker ? 1 : 0;
    props.numThreads = 1;
    CLzmaEncHandle enc = LzmaEnc_Create(&sdk_allocator);
    if (!enc || LzmaEnc_SetProps(enc, &props) != SZ_OK) throw std::runtime_error("LzmaEnc_SetProps");
    // Room for data that does not shrink: 6000 bytes get 13 + 6000 + 3000 + 1024 = 10037. The
    // constant part leaves space for the coder's closing bytes when the data is empty.
    bytes out(memory_map::lzma_header_size + data.size() + data.size() / 2 + 1024);
    SizeT props_size = LZMA_PROPS_SIZE;
    if (LzmaEnc_WriteProperties(enc, out.data(), &props_size) != SZ_OK)
        throw std::runtime_error("LzmaEnc_WriteProperties");
    // Has to follow LzmaEnc_WriteProperties, which writes only the properties byte and the
    // dictionary size; this call reads those back and adds the size field.
    set_header_size(out, data.size());
    // In: the space behind the header. Out: the number of coded bytes, to which the buffer is cut
    // below.
    SizeT coded = out.size() - memory_map::lzma_header_size;
    const SRes res = LzmaEnc_MemEncode(enc, out.data() + memory_map::lzma_header_size, &coded, data.data(), data.size(),
                                       end_marker ? 1 : 0, nullptr, &sdk_allocator, &sdk_allocator);
    // Released before the result is checked, so a failed encode does not leak the encoder.
    LzmaEnc_Destroy(enc, &sdk_allocator, &sdk_allocator);
    if (res != SZ_OK) throw std::runtime_error("LzmaEnc_MemEncode");
    out.resize(memory_map::lzma_header_size + coded);
    return out;
}

bytes liblzma_encode(const bytes& data, const lzma_params& params) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma_lzma_preset");
    options.dict_size = params.dictionary;
    options.lc = params.lc;
    options.lp = params.lp;
    options.pb = params.pb;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &options) != LZMA_OK) throw std::runtime_error("lzma_alone_encoder");
    bytes out(data.size() + data.size() / 2 + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    // The whole input and the whole output buffer are given at once, so one call must end the
    // stream. LZMA_OK here would mean that the output ran full, and it counts as a failure.
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(strm.total_out);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code (encode)");
    set_header_size(out, data.size());
    return out;
}

// The buffer is sized from the header, so the stream must state its real size. The unknown-size
// value, all ones, would ask for an impossible vector and throw.
bytes liblzma_decode(const bytes& stream) {
    const std::uint64_t size = lzma_header::read(stream.data()).size;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) throw std::runtime_error("lzma_alone_decoder");
    bytes out(size);
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(strm.total_out);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code (decode): " + std::to_string(ret));
    return out;
}

// A later addition can still carry into bytes already produced, so the last byte and any run of
// 0xFF behind it are held back until the carry is known. With cache_ 0x12, cache_size_ 3 and a
// carry, the output is 0x13 0x00 0x00.
void range_writer::shift_low() {
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        std::uint8_t temp = cache_;
        do {
            out_.push_back(static_cast<std::uint8_t>(temp + static_cast<std::uint8_t>(low_ >> 32)));
            temp = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(low_) >> 24);
    }
    ++cache_size_;
    low_ = static_cast<std::uint32_t>(low_) << 8;
}

// Splits the range in proportion to the cell's chance of a 0 and then moves the cell towards the
// bit written. A fresh cell at 1024 goes to 1056 after a 0 and to 992 after a 1. Calls that use
// the same name share one cell.
void range_writer::bit(const std::string& cell, unsigned value) {
    auto [it, fresh] = cells_.try_emplace(cell, 1024u);
    std::uint32_t& prob = it->second;
    const std::uint32_t bound = (range_ >> 11) * prob;
    if (value == 0) {
        range_ = bound;
        prob += (2048 - prob) >> 5;
    } else {
        low_ += bound;
        range_ -= bound;
        prob -= prob >> 5;
    }
    after_last_bit_ = 0;
    while (range_ < (1u << 24)) {
        range_ <<= 8;
        shift_low();
        ++normalisations_;
        ++after_last_bit_;
    }
}

// The leading 1 in m keeps cells of different depths apart. Three bits of symbol 5 (binary 101)
// use cells 1, 3 and 6.
void range_writer::tree(const std::string& prefix, unsigned bits, unsigned symbol) {
    unsigned m = 1;
    for (unsigned i = bits; i-- > 0;) {
        const unsigned b = (symbol >> i) & 1;
        bit(prefix + std::to_string(m), b);
        m = (m << 1) | b;
    }
}

// Four shifts empty the low 32 bits, and the fifth pushes out what is still held back.
bytes range_writer::finish() {
    for (int i = 0; i < 5; ++i) shift_low();
    return out_;
}

// The state only selects the is_match cell; the caller keeps track of it, as nothing here advances
// it.
void write_literal(range_writer& w, std::uint8_t byte, unsigned state) {
    w.bit("is_match" + std::to_string(state), 0);
    w.tree("literal", 8, byte);
}

// A zero in len_low means the shortest length, 2. Slots 0 to 3 need no further distance bits,
// which is why the match can end after the slot.
void write_short_match(range_writer& w, unsigned slot, unsigned state) {
    w.bit("is_match" + std::to_string(state), 1);
    w.bit("is_rep" + std::to_string(state), 0);
    w.bit("len_choice", 0);
    w.tree("len_low", 3, 0);
    w.tree("pos_slot0_", 6, slot);
}

}  // namespace test_streams
