// The tools' ELF32 reader (tools/common/elf32.cpp, what bootsim, build-image's
// wrapper check and the tests read the image build's files with) on arbitrary
// bytes. Each accessor either answers or throws elf32::error, and every range
// of bytes it hands back lies inside the input; ASan stands behind both.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/common/elf32.hpp"

namespace {

std::span<const std::uint8_t> input;

void expect_inside(std::span<const std::uint8_t> part) {
    if (part.empty()) return;
    if (part.data() < input.data() || part.data() + part.size() > input.data() + input.size()) {
        std::fprintf(stderr, "elf32_fuzz: a range of %zu bytes outside the input\n", part.size());
        std::abort();
    }
}

// One reader call; its error ends that call only, as each user reads on past it.
template <typename Read>
void answer(Read read) {
    try {
        read();
    } catch (const elf32::error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read one past the end is a heap overflow.
    const std::vector<std::uint8_t> bytes(data, data + size);
    input = bytes;
    answer([&] {
        const elf32::file f(bytes);
        answer([&] {
            for (const elf32::segment& p : f.segments()) answer([&] { expect_inside(f.segment_bytes(p)); });
        });
        answer([&] {
            const std::vector<elf32::section> sections = f.sections();
            for (const elf32::section& s : sections) {
                answer([&] { f.section_name(s); });
                answer([&] { f.string_at(s, 1); });
                answer([&] { expect_inside(f.section_bytes(s)); });
                answer([&] { f.symbols(s); });
            }
            answer([&] { f.section_at(sections.size()); });
        });
    });
    return 0;
}
