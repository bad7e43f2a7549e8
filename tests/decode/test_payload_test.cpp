// The shared test payload: exact sizes, prefixes of one sequence, real
// libraries first.
#include "tools/test_payload/test_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

TEST(TestPayload, ShorterSizesArePrefixesOfOneSequence) {
    const auto longer = make_test_payload(test_payload_library_bytes + 100'000);
    ASSERT_EQ(longer.size(), test_payload_library_bytes + 100'000);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4'097}, test_payload_library_bytes,
                             test_payload_library_bytes + 3}) {
        const auto shorter = make_test_payload(size);
        ASSERT_EQ(shorter.size(), size);
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin())) << size;
    }
    EXPECT_EQ(make_test_payload(test_payload_library_bytes + 100'000), longer);
}

// The library part opens with an archive or an ELF file; the random part
// repeats no 8-byte word in its first 100,000 bytes.
TEST(TestPayload, LibrariesThenRandomBytes) {
    const auto payload = make_test_payload(test_payload_library_bytes + 100'000);
    const bool archive = std::memcmp(payload.data(), "!<arch>\n", 8) == 0;
    const bool elf = std::memcmp(payload.data(), "\x7f" "ELF", 4) == 0;
    EXPECT_TRUE(archive || elf);
    std::vector<std::uint64_t> words((payload.size() - test_payload_library_bytes) / 8);
    std::memcpy(words.data(), payload.data() + test_payload_library_bytes, words.size() * 8);
    std::sort(words.begin(), words.end());
    EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
}

}  // namespace
