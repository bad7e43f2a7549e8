// lzma_pack's streams: liblzma decodes them back to the kernel, the header
// states the exact size, and no end marker follows the data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LzmaDec.h"
#include "image/memory_map.hpp"
#include "tests/decode/streams.h"
#include "tests/image/image_fixture.hpp"

namespace {

namespace ts = test_support;
using image_test::bytes;
using image_test::le32;

void* sdk_alloc(void*, size_t n) { return std::malloc(n); }
void sdk_free(void*, void* p) { std::free(p); }

// Decodes exactly the header's size with the SDK decoder (the boot stage's);
// gives back the bytes only if the data ended there, with every input byte
// consumed and no end marker.
bytes sdk_decode_without_marker(const bytes& stream) {
    ISzAlloc alloc{sdk_alloc, sdk_free};
    const std::uint32_t size = le32(stream, 5);
    bytes out(size);
    SizeT out_len = size;
    SizeT in_len = stream.size() - memory_map::lzma_header_size;
    ELzmaStatus status;
    const SRes res = LzmaDecode(out.data(), &out_len, stream.data() + memory_map::lzma_header_size, &in_len, stream.data(), LZMA_PROPS_SIZE,
                                LZMA_FINISH_ANY, &status, &alloc);
    const bool ended = res == SZ_OK && out_len == size && in_len == stream.size() - memory_map::lzma_header_size &&
                       status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
    return ended ? out : bytes{};
}

struct settings_row {
    const char* args;
    std::uint8_t properties;
};

// Kernels: incompressible, highly compressible, and a single byte.
TEST(LzmaPack, StreamsDecodeBackWithExactSizeAndNoEndMarker) {
    const auto dir = ts::scratch_dir();
    bytes text(20000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = "boot stage kernel "[i % 18] + (i / 997 % 3);
    const bytes kernels[] = {image_test::noise(4096, 1), text, bytes{0x42}};
    const settings_row rows[] = {
        {"", 0x6D},  // defaults: lc 1, lp 2, pb 2
        {"--lc 0 --lp 0 --pb 0", 0x00},
        {"--lc 3 --lp 0 --pb 2", 0x5D},
        {"--lc 8 --lp 4 --pb 4", 0xE0},  // lc + lp = 12: this encoder puts no limit on the sum
    };
    for (const settings_row& row : rows) {
        for (const bytes& kernel : kernels) {
            SCOPED_TRACE(std::string("args '") + row.args + "', kernel of " + std::to_string(kernel.size()) + " bytes");
            const bytes stream = ts::lzma_pack(dir, kernel, row.args);
            ASSERT_GE(stream.size(), 18u);
            EXPECT_EQ(stream[0], row.properties);
            EXPECT_EQ(le32(stream, 5), kernel.size());
            EXPECT_EQ(le32(stream, 9), 0u) << "high half of the size field";
            EXPECT_EQ(sdk_decode_without_marker(stream), kernel);
            // liblzma's .lzma decoder refuses lc + lp > 4 (the SDK's does not).
            if (memory_map::lc_plus_lp(stream[0]) <= 4) {
                EXPECT_EQ(decode_test::liblzma_decode(stream), kernel);
            }
        }
    }
}

TEST(LzmaPack, DictionaryCoversTheKernelOrFollowsTheSetting) {
    const auto dir = ts::scratch_dir();
    struct row {
        std::size_t kernel_size;
        const char* args;
        std::uint32_t dictionary;
    } rows[] = {
        {10, "", 4096},             // the smallest the format states
        {100000, "", 131072},       // 3 * 2^15 = 98,304 is too small
        {98304, "", 98304},         // exactly 3 * 2^15
        {5000, "--dict-size 1048576", 1048576},
        {5000, "--dict-size 5000", 6144},  // the header rounds up to 2^n or 3 * 2^n
    };
    for (const row& r : rows) {
        const bytes stream = ts::lzma_pack(dir, image_test::noise(r.kernel_size, 8), r.args);
        ASSERT_GE(stream.size(), 13u);
        EXPECT_EQ(le32(stream, 1), r.dictionary) << r.kernel_size << " bytes, args '" << r.args << "'";
    }
}

TEST(LzmaPack, SameInputGivesSameBytes) {
    const auto dir = ts::scratch_dir();
    const bytes kernel = image_test::noise(30000, 21);
    EXPECT_EQ(ts::lzma_pack(dir, kernel), test_support::lzma_pack(dir, kernel));
}

TEST(LzmaPack, RejectsSettingsOutsideTheFormat) {
    const auto dir = ts::scratch_dir();
    ts::write_file(dir / "k", bytes{1, 2, 3});
    for (const char* args : {"--lc 9", "--lp 5", "--pb 5", "--lc -1", "--dict-size 100", "--dict-size 2147483648"}) {
        std::string err;
        const int status = ts::run_command(ts::lzma_pack_command(args, dir / "k", dir / "out") + " 2>&1", &err);
        EXPECT_NE(status, 0) << args;
        EXPECT_NE(err.find("out of range"), std::string::npos) << args << ": " << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << args;
    }
}

}  // namespace
