// The host programs' header helper against the boot stage's reader: both
// find the same properties byte and size in the same 13 bytes, and the
// helper's write is the layout the reader takes apart.
#include "image/lzma_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "boot/payload_header.h"
#include "image/memory_map.hpp"

namespace {

using header_bytes = std::array<std::uint8_t, memory_map::lzma_header_size>;

// The same pair serves both directions: reading bytes must give fields, and writing fields must
// give bytes back exactly.
struct row {
    const char* name;
    header_bytes bytes;
    lzma_header::fields fields;
};

// Byte 0 is the properties, bytes 1 to 4 the dictionary size and bytes 5 to 12 the size, both
// little-endian: B3 0D B4 gives 0xB40DB3, which is 11'799'987. Distinct bytes in the third row
// expose any swapped position.
const row rows[] = {
    {"this image's header",
     {0x6D, 0x00, 0x00, 0x20, 0x00, 0xB3, 0x0D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x6D, 0x200000, 11'799'987}},
    {"unknown size",
     {0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0x5D, 0x800000, lzma_header::unknown_size}},
    {"every byte its own",
     {0xE0, 0x01, 0x02, 0x03, 0x84, 0x05, 0x06, 0x07, 0x88, 0x09, 0x0A, 0x0B, 0x8C},
     {0xE0, 0x84030201, 0x8C0B0A0988070605}},
    {"high half only",
     {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
     {0x00, 0xFFFFFFFF, 1ull << 32}},
    {"invalid properties",
     {0xFF, 0x00, 0x10, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0xFF, 0x1000, 0x80}},
};

TEST(LzmaHeader, ReadsAndWritesTheFields) {
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const lzma_header::fields f = lzma_header::read(r.bytes.data());
        EXPECT_EQ(f.properties, r.fields.properties);
        EXPECT_EQ(f.dictionary_size, r.fields.dictionary_size);
        EXPECT_EQ(f.size, r.fields.size);
        header_bytes written{};
        lzma_header::write(r.fields, written.data());
        EXPECT_EQ(written, r.bytes);
    }
}

TEST(LzmaHeader, AgreesWithTheBootStagesReader) {
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const lzma_header::fields f = lzma_header::read(r.bytes.data());
        // Counts the bytes the reader pulls. The at() call throws on a 14th, and the check below
        // catches a reader that stops early, even when the properties are invalid.
        std::size_t taken = 0;
        std::uint32_t kernel_image_size = 0;
        boot::decoder_state_words state{};
        const bool valid =
            boot::read_header([&] { return std::uint32_t{r.bytes.at(taken++)}; }, kernel_image_size, state);
        EXPECT_EQ(taken, memory_map::lzma_header_size);
        // For the row with only the high half set, 1ull << 32 narrows to 0.
        EXPECT_EQ(kernel_image_size, static_cast<std::uint32_t>(f.size)) << "the size field's low half";
        EXPECT_EQ(valid, f.properties < LZMA_PROPERTIES_LIMIT);
        if (valid) {
            // Recombines the split properties byte: 0x6D is 109, which is lc 1, lp 2, pb 2, since
            // 1 + 18 + 90 = 109. Skipped for an invalid byte such as 0xFF, where only the verdict,
            // size and byte count are compared.
            EXPECT_EQ(state.lc + 9 * state.lp + 45 * state.pb, f.properties);
        }
    }
}

}  // namespace
