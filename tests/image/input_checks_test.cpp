// The image build's input checks as the build links them: the settings read
// through the shared number reader, the RAM refusal's figures and advice, the
// raw image's size, the kind of kernel file, and the stream check that runs
// the boot stage's own decoder. Pure functions, so each table runs in
// microseconds; the build's own refusals are in bad_input_test.cpp.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/input_checks.hpp"
#include "image/memory_map.hpp"
#include "image/stream_check.hpp"
#include "image/texts.h"
#include "tests/support/streams.h"
#include "tools/test_payload/test_payload.h"

namespace {

namespace ic = image_checks;
namespace mm = memory_map;
using bytes = std::vector<std::uint8_t>;

// Ends each line with a newline, so a fragment that itself ends in "\n" also pins where the line
// stops. The RAM table uses this to show that a sentence ends after "load area", with no workspace
// named.
std::string joined(const ic::problem& p) {
    std::string text;
    for (const std::string& line : p.lines) text += line + "\n";
    return text;
}

// Matches a plain substring of the joined lines. The fragment is a std::string, so a null `const
// char*` must not reach this function.
bool says(const ic::problem& p, const std::string& fragment) { return joined(p).find(fragment) != std::string::npos; }

// A console text as the refusals quote it: on one line.
std::string one_line(const char* text) {
    std::string line = text;
    // Removes the newlines anywhere in the text, not just at its end, so several console texts can
    // be joined into one quoted sentence.
    std::erase(line, '\n');
    return line;
}

// ---- settings ----

struct settings_row {
    // One command line and its outcome. A row either fills `read` or leaves it empty and gives
    // `refusal`; the loop picks its branch by `read` alone.
    const char* name;
    std::vector<std::pair<std::string, std::string>> given;  // option, value
    // Accepted: the values read. Refused: a fragment of the message.
    std::optional<ic::settings> read;
    // Has to be set when `read` is empty, because the loop then hands it to says() as a
    // std::string, which cannot be made from null.
    const char* refusal = nullptr;
};

// Builds the input of check_settings. An option that is not listed leaves its field untouched,
// which differs from one given as "": the first row gets the defaults, while the empty values are
// refused.
ic::settings_text as_given(const std::vector<std::pair<std::string, std::string>>& options) {
    ic::settings_text given;
    for (const auto& [option, value] : options) {
        // The last branch takes every other name, so a new option needs a branch of its own here
        // or its value lands in ram_size.
        auto* field = option == "--lc" ? &given.lc : option == "--lp" ? &given.lp : option == "--pb" ? &given.pb
                    : option == "--dict-size" ? &given.dict_size : &given.ram_size;
        *field = value;
    }
    return given;
}

// Relies on the member order of ic::settings: lc, lp, pb, dictionary, RAM. A `{}` passed for
// `dict` means no dictionary size was set.
ic::settings values(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, std::optional<std::uint32_t> dict,
                    std::uint64_t ram) {
    return {lc, lp, pb, dict, ram};
}

TEST(InputChecks, SettingsReadThroughTheSharedReader) {
    const std::uint64_t ram = mm::default_ram_size;
    // Rows without an option expect its default: lc 1, lp 2, pb 2, no dictionary size and the
    // default RAM. Limits are tried from both sides where it matters: 0x100000000 is read,
    // 0x100000001 is refused. Suffixes multiply by powers of 1024, so 0x40000k is 2^18 * 2^10 =
    // 2^28 bytes, and 4097M is one MiB past the limit. "010" tells the number bases apart: as
    // octal it would be 8, a valid lc, but as decimal ten it is refused.
    const settings_row rows[] = {
        {"defaults", {}, values(1, 2, 2, std::nullopt, ram)},
        {"decimal with leading zeros, never octal", {{"--lc", "08"}, {"--lp", "0004"}, {"--pb", "00"}}, values(8, 4, 0, {}, ram)},
        {"hex", {{"--lc", "0x8"}, {"--lp", "0X4"}, {"--dict-size", "0x1000"}}, values(8, 4, 2, 0x1000, ram)},
        {"dictionary at 1 GiB", {{"--dict-size", "1073741824"}}, values(1, 2, 2, 1u << 30, ram)},
        {"RAM in MiB", {{"--ram-size", "64M"}}, values(1, 2, 2, {}, 64ull << 20)},
        {"RAM in lower-case KiB of hex", {{"--ram-size", "0x40000k"}}, values(1, 2, 2, {}, 1ull << 28)},
        {"RAM of 4G", {{"--ram-size", "4G"}}, values(1, 2, 2, {}, 1ull << 32)},
        {"RAM of 0x100000000, the stated limit", {{"--ram-size", "0x100000000"}}, values(1, 2, 2, {}, 1ull << 32)},
        {"RAM of 4294967296, the same limit", {{"--ram-size", "4294967296"}}, values(1, 2, 2, {}, 1ull << 32)},
        {"RAM of 1 byte", {{"--ram-size", "1"}}, values(1, 2, 2, {}, 1)},
        {"lc 010 is ten", {{"--lc", "010"}}, std::nullopt, "invalid --lc 010"},
        {"lc 9", {{"--lc", "9"}}, std::nullopt, "accept lc 0 to 8"},
        {"lp 5", {{"--lp", "0x5"}}, std::nullopt, "accept lp 0 to 4"},
        {"pb with a suffix", {{"--pb", "1K"}}, std::nullopt, "invalid --pb 1K"},
        {"empty lc", {{"--lc", ""}}, std::nullopt, "invalid --lc \"\""},
        {"empty dictionary", {{"--dict-size", ""}}, std::nullopt, "invalid --dict-size \"\""},
        {"empty RAM size", {{"--ram-size", ""}}, std::nullopt, "invalid --ram-size \"\""},
        {"a bare suffix", {{"--ram-size", "M"}}, std::nullopt, "invalid --ram-size M"},
        {"a bare 0x", {{"--lc", "0x"}}, std::nullopt, "invalid --lc 0x"},
        {"dictionary below 4096", {{"--dict-size", "4095"}}, std::nullopt, "accepts 4096 to 1073741824 bytes"},
        {"dictionary with a suffix", {{"--dict-size", "4K"}}, std::nullopt, "invalid --dict-size 4K"},
        {"RAM of 0", {{"--ram-size", "0"}}, std::nullopt, "invalid --ram-size 0"},
        {"RAM one past 4 GiB", {{"--ram-size", "0x100000001"}}, std::nullopt, "1 byte to 4 GiB (0x100000000)"},
        {"RAM of 4097M", {{"--ram-size", "4097M"}}, std::nullopt, "invalid --ram-size 4097M"},
        {"RAM past 2^64", {{"--ram-size", "18446744073709551616"}}, std::nullopt, "invalid --ram-size"},
        {"RAM suffix past 2^64", {{"--ram-size", "0xFFFFFFFFFFFFFFFFK"}}, std::nullopt, "invalid --ram-size"},
        {"RAM with a space", {{"--ram-size", "64 M"}}, std::nullopt, "invalid --ram-size 64 M"},
    };
    for (const settings_row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = ic::check_settings(as_given(row.given));
        if (row.read) {
            // ASSERT leaves the test at once, so the std::get below cannot throw. The streamed
            // text is evaluated only on failure, which is why asking for the problem here does no
            // harm when settings were read.
            ASSERT_TRUE(std::holds_alternative<ic::settings>(result)) << joined(std::get<ic::problem>(result));
            const auto& s = std::get<ic::settings>(result);
            EXPECT_EQ(s.lc, row.read->lc);
            EXPECT_EQ(s.lp, row.read->lp);
            EXPECT_EQ(s.pb, row.read->pb);
            // Compares two optionals: with no --dict-size the result must stay empty, and a
            // computed size in its place would fail the row.
            EXPECT_EQ(s.dict_size, row.read->dict_size);
            EXPECT_EQ(s.ram_size, row.read->ram_size);
        } else {
            ASSERT_TRUE(std::holds_alternative<ic::problem>(result));
            EXPECT_TRUE(says(std::get<ic::problem>(result), row.refusal)) << joined(std::get<ic::problem>(result));
        }
    }
}

// ---- the RAM ----

// A real link: a raw image of 0x736F3A bytes (decoder_workspace 0x827B8F60). The load
// area ends at physical 0x007B7F40; the workspace ends at physical 0x027BB838
// for lc + lp = 0, 0x027BDC38 for 2, 0x027C0C38 for 3, 0x02ABACF8 for 10,
// 0x02DBAC38 for 11 and 0x033BAC38 for 12.
constexpr mm::link_map link = mm::derive_link_map(0x736F3A);
// Ties the figures in the table to the link map at compile time. The load area's end is 0x1000 +
// (0x827B6F40 - 0x82000000) = 0x007B7F40, as the raw image is loaded at physical 0x1000. The
// workspace starts at physical 0x027B8F60; for lc + lp = 3 it takes 0x7CD8 bytes and so ends at
// 0x027C0C38. If the map's layout changes, the numbers in the rows have to be worked out again.
static_assert(link.relocation_end == 0x827B6F40 && link.decoder_workspace() == 0x827B8F60);

// One call of check_ram and what its message must and must not contain. The defaults describe an
// accepted row on the real link, so such a row needs just the first four values.
struct ram_row {
    const char* name;
    // Decides whether smaller --lc/--lp may be advised: a kernel is still to be compressed, while
    // a stream already carries its lc and lp in its header.
    ic::input_kind kind;
    std::uint64_t ram;
    // The .lzma properties byte, (pb * 5 + lp) * 9 + lc. 0x6D is 109 = (2 * 5 + 2) * 9 + 1, so lc
    // + lp = 3; 224 is (4 * 5 + 4) * 9 + 8, so lc + lp = 12, the largest sum; 225 is the first
    // invalid value.
    std::uint32_t properties;
    std::uint32_t relocation_end = link.relocation_end;
    std::vector<std::string> says = {};  // empty: accepted
    // Looked at only in refused rows, since the loop moves on as soon as an accepted row is
    // checked. Null means nothing is forbidden.
    const char* never_says = nullptr;
};

TEST(InputChecks, RamRefusalNamesWhatWouldSuffice) {
    const auto kernel = ic::input_kind::kernel, stream = ic::input_kind::stream;
    // Ends are exclusive: a RAM size equal to the workspace's end is accepted and one byte less is
    // refused. The advised size is exact first, then rounded up to whole MiB: 0x27C0C38 is about
    // 39.8 MiB, hence 40M. In the row for lc + lp = 12, the RAM of 0x2C00000 is below the
    // 0x2DBAC38 that 11 needs, so the advice stops at 10. With the load area itself beyond RAM,
    // the advised size still covers the workspace, but smaller lc/lp would not help and must not
    // be mentioned.
    const ram_row rows[] = {
        {"the default RAM", kernel, mm::default_ram_size, 0x6D},
        {"exactly the workspace's end", kernel, 0x27C0C38, 0x6D},
        {"one byte short of the workspace, kernel",
         kernel, 0x27C0C37, 0x6D, link.relocation_end,
         {"the decoder workspace for lc + lp = 3 ends at physical 0x027C0C38, beyond the RAM size 0x27C0C37 (--ram-size)",
          "--ram-size 0x27C0C38 (or, rounded up, --ram-size 40M) would suffice: the smallest RAM that holds the "
          "start-up copy's load area and the decoder workspace",
          "or keep this RAM and build with smaller --lc/--lp: the workspace for lc + lp = 2 or less fits"}},
        {"one byte short of the workspace, stream: no lc/lp advice",
         stream, 0x27C0C37, 0x6D, link.relocation_end,
         {"--ram-size 0x27C0C38 (or, rounded up, --ram-size 40M) would suffice"}, "--lc"},
        {"largest workspace, kernel", kernel, 0x2C00000, 224, link.relocation_end,
         {"decoder workspace for lc + lp = 12", "--ram-size 0x33BAC38 (or, rounded up, --ram-size 52M)",
          "the workspace for lc + lp = 10 or less fits"}},
        {"lc + lp = 0 alone fits", kernel, 0x27BB838, 224, link.relocation_end,
         {"the workspace for lc + lp = 0 fits"}},
        {"not even lc + lp = 0 fits: no lc/lp advice", kernel, 0x27BB837, 224, link.relocation_end,
         {"--ram-size 0x33BAC38 (or, rounded up, --ram-size 52M)"}, "--lc"},
        {"load area beyond RAM: no lc/lp advice", kernel, 0x10000, 0x6D, link.relocation_end,
         {"the start-up copy reads up to physical 0x007B7F40, beyond the RAM size 0x10000 (--ram-size)",
          "--ram-size 0x27C0C38 (or, rounded up, --ram-size 40M)"},
         "--lc"},
        {"invalid properties: the load area alone counts", kernel, 0x7B7F40, 225},
        {"invalid properties, load area beyond RAM", kernel, 0x7B7F3F, 225, link.relocation_end,
         {"--ram-size 0x7B7F40 (or, rounded up, --ram-size 8M) would suffice: the smallest RAM that holds the "
          "start-up copy's load area\n"},
         "workspace"},
        {"a link ending below the link address", kernel, 1ull << 32, 0x6D, mm::link_address - 1,
         {"below the link address 0x82000000: no RAM size holds it"}, "would suffice"},
    };
    for (const ram_row& row : rows) {
        SCOPED_TRACE(row.name);
        // The workspace address comes from the real link in each row; `relocation_end` is the only
        // address a row can replace, as the last one does.
        const auto p =
            ic::check_ram(row.kind, row.ram, row.relocation_end, link.decoder_workspace(), row.properties);
        if (row.says.empty()) {
            EXPECT_FALSE(p) << joined(*p);
            continue;
        }
        ASSERT_TRUE(p);
        // EXPECT rather than ASSERT, so one run reports each missing fragment together with the
        // full message.
        for (const std::string& fragment : row.says) EXPECT_TRUE(says(*p, fragment)) << fragment << "\n" << joined(*p);
        if (row.never_says) {
            EXPECT_FALSE(says(*p, row.never_says)) << joined(*p);
        }
    }
}

// ---- the raw image ----

TEST(InputChecks, RawImageSizeAtTheLimit) {
    // The limit itself is accepted: 0x1FFF000 bytes loaded at physical 0x1000 end at exactly
    // 0x02000000, touching the boot stage's destination without overlapping it.
    EXPECT_FALSE(ic::check_raw_image_size(mm::kernel_area_limit));
    EXPECT_FALSE(ic::check_raw_image_size(1));
    // Sixteen bytes over the limit gives 0x1FFF010, so the stated end must be 0x1000 + 0x1FFF010 =
    // 0x02000010.
    const auto p = ic::check_raw_image_size(mm::kernel_area_limit + 0x10ull);
    ASSERT_TRUE(p);
    // Holds the whole message, not a fragment, so a change to its wording or line breaks must be
    // made here too.
    EXPECT_EQ(joined(*p),
              "raw image too large: 33550352 bytes (0x1FFF010), more than the kernel area's 33550336 bytes "
              "(KERNEL_AREA_LIMIT)\n"
              "loaded at 0x80001000 it would end at physical 0x02000010, past physical 0x02000000 where the "
              "start-up copy writes the boot stage: it would overwrite its own source\n"
              "use a smaller kernel or stream\n");
    // Past 4 GiB the end is still stated as it is, not wrapped.
    EXPECT_TRUE(says(*ic::check_raw_image_size(1ull << 40), "it would end at physical 0x10000001000,"));
}

// ---- the kind of kernel file ----

// An ELF identification and header up to e_machine, in the given byte order.
bytes elf_head(std::uint8_t elf_class, std::uint8_t data, std::uint16_t type, std::uint16_t machine) {
    // 64 bytes hold a full 64-bit ELF header and more than a 32-bit one; fields not set below stay
    // zero.
    bytes b(64, 0);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[EI_CLASS] = elf_class;
    b[EI_DATA] = data;
    b[EI_VERSION] = EV_CURRENT;
    // Any value but ELFDATA2MSB is written low byte first, including ELFDATANONE in the row
    // without a byte order.
    const bool big = data == ELFDATA2MSB;
    // Stores a 16-bit value byte by byte, so the result does not depend on the host. EM_MIPS (8)
    // becomes 08 00 in little-endian order and 00 08 in big-endian order.
    const auto put = [&](std::size_t at, std::uint16_t v) {
        b[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
        b[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    };
    // e_type and e_machine directly follow the 16 identification bytes, so offsets 16 and 18 hold
    // for both ELF classes.
    put(16, type);
    put(18, machine);
    return b;
}

TEST(InputChecks, OnlyAMipsElfExecutableIsTheWrongKindOfKernel) {
    struct row {
        const char* name;
        bytes head;
        bool refused;
    };
    const bytes mips32 = elf_head(ELFCLASS32, ELFDATA2LSB, ET_EXEC, EM_MIPS);
    // e_machine ends at offset 20, so 20 bytes are enough for a refusal and 19 are not. The row
    // with shifted values stores 02 00 and 08 00 under a big-endian mark: a reader that ignored
    // EI_DATA would see ET_EXEC and EM_MIPS and refuse it wrongly. The last row passes size 0,
    // perhaps with a null pointer, so the size has to be checked before a byte is read.
    const row rows[] = {
        {"32-bit little-endian vmlinux", mips32, true},
        {"32-bit big-endian vmlinux", elf_head(ELFCLASS32, ELFDATA2MSB, ET_EXEC, EM_MIPS), true},
        {"64-bit little-endian vmlinux", elf_head(ELFCLASS64, ELFDATA2LSB, ET_EXEC, EM_MIPS), true},
        {"64-bit big-endian vmlinux", elf_head(ELFCLASS64, ELFDATA2MSB, ET_EXEC, EM_MIPS), true},
        {"just its first 20 bytes", bytes(mips32.begin(), mips32.begin() + 20), true},
        {"19 bytes of it", bytes(mips32.begin(), mips32.begin() + 19), false},
        {"a MIPS shared library", elf_head(ELFCLASS32, ELFDATA2LSB, ET_DYN, EM_MIPS), false},
        {"a MIPS object", elf_head(ELFCLASS32, ELFDATA2LSB, ET_REL, EM_MIPS), false},
        {"an x86-64 executable", elf_head(ELFCLASS64, ELFDATA2LSB, ET_EXEC, EM_X86_64), false},
        {"byte order read the wrong way round", elf_head(ELFCLASS32, ELFDATA2MSB, ET_EXEC << 8, EM_MIPS << 8), false},
        {"no class", elf_head(ELFCLASSNONE, ELFDATA2LSB, ET_EXEC, EM_MIPS), false},
        {"no byte order", elf_head(ELFCLASS32, ELFDATANONE, ET_EXEC, EM_MIPS), false},
        {"raw code", bytes(64, 0x27), false},
        {"nothing", {}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto p = ic::check_kernel_kind(r.head.data(), r.head.size());
        EXPECT_EQ(p.has_value(), r.refused);
        if (p) {
            EXPECT_TRUE(says(*p, "objcopy -O binary vmlinux kernel.bin")) << joined(*p);
        }
    }
}

// The shared test payload begins with a library's ELF header: it must still build.
TEST(InputChecks, TheSharedTestPayloadIsAKernel) {
    const bytes head = make_test_payload(64);
    // These four assertions are the premise of the last line. If the payload stopped being a MIPS
    // shared library, its acceptance would no longer show that such a header is let through.
    ASSERT_TRUE(std::equal(head.begin(), head.begin() + SELFMAG, ELFMAG)) << "the payload no longer starts with ELF";
    ASSERT_EQ(head[EI_DATA], ELFDATA2LSB);
    // Low byte first, which the EI_DATA assertion above has just established.
    ASSERT_EQ(head[16] | head[17] << 8, ET_DYN);
    ASSERT_EQ(head[18] | head[19] << 8, EM_MIPS);
    EXPECT_FALSE(ic::check_kernel_kind(head.data(), head.size()));
}

// ---- the stream ----

struct stream_row {
    // `stream` is the complete .lzma file, header included. Each fragment in `says` must occur in
    // the refusal.
    const char* name;
    bytes stream;
    std::vector<std::string> says = {};  // empty: accepted
};

TEST(StreamCheck, RefusesWhatTheBootStageWouldRefuse) {
    const bytes kernel = make_test_payload(20'000);
    const bytes good = test_streams::sdk_encode(kernel, {.lc = 1, .lp = 2, .pb = 2});
    // Changes a copy of the good stream, so each row differs from an accepted one only by its own
    // edit and rows cannot affect each other.
    const auto with = [&](auto change) {
        bytes s = good;
        change(s);
        return s;
    };
    // Rewrites only the size stated in the header; the compressed data still holds 20000 bytes.
    const auto sized = [&](std::uint64_t size) { return with([&](bytes& s) { test_streams::set_header_size(s, size); }); };
    // Composed from the boot stage's own console texts, so the refusal has to quote what the
    // device would print, even after those texts are reworded.
    const std::string properties_halt = "the boot stage would print \"" + one_line(text_bad_properties) + "\" and halt";
    const std::string data_error_halt = "the boot stage would print \"" + one_line(text_decompressing) +
                                        one_line(text_failed) + one_line(text_data_error) + "\" and halt";
    const std::string anyway = "--allow-bad-stream builds the image anyway";
    const std::uint64_t limit = mm::kernel_area_limit;

    // The low 32 bits of the size field decide: 2^32 + 20000 counts as 20000 and is accepted,
    // while 2^32 alone counts as 0. All ones has a message of its own, as it is the format's mark
    // for an unknown size. Stating 10000 bytes passes because decoding may stop early, but 40000
    // asks for more than the data holds. An LZMA stream's first data byte must be 0, so setting it
    // to 1 breaks decoding.
    const stream_row rows[] = {
        {"as the encoder wrote it", good},
        {"with an end marker", test_streams::sdk_encode(kernel, {}, true)},
        {"size field's high half not zero", sized((1ull << 32) | kernel.size())},
        {"a dictionary size of 0 (the boot stage ignores it)",
         with([](bytes& s) { test_streams::set_header_dictionary(s, 0); })},
        {"a shorter stated size (the boot stage stops there)", sized(kernel.size() / 2)},
        {"properties byte 225", with([](bytes& s) { s[0] = 225; }),
         {"stream s.lzma has the properties byte 225, which the boot stage rejects", properties_halt, anyway}},
        {"properties byte 255", with([](bytes& s) { s[0] = 255; }), {"properties byte 255", properties_halt}},
        {"size 0", sized(0), {"stream s.lzma states a kernel size of 0 bytes; the boot stage takes 1 to 33550336 bytes",
                              data_error_halt, anyway}},
        {"one past the kernel area", sized(limit + 1), {"states a kernel size of 33550337 bytes", data_error_halt}},
        {"low half 0, high half not", sized(1ull << 32),
         {"states a kernel size of 0 bytes (the low half of the size field 4294967296, all the boot stage reads)"}},
        {"unknown size", sized(~0ull),
         {"stream s.lzma states an unknown size (all ones in the header's size field)", data_error_halt,
          "build from the raw image with --kernel instead", anyway}},
        {"a larger stated size than the data holds", sized(kernel.size() * 2),
         {"stream s.lzma does not decode to its stated size of 40000 bytes", data_error_halt, anyway}},
        {"cut short", with([](bytes& s) { s.resize(s.size() / 2); }), {"does not decode", data_error_halt}},
        {"the header alone", with([](bytes& s) { s.resize(mm::lzma_header_size); }), {"does not decode"}},
        {"a first data byte not zero", with([](bytes& s) { s[mm::lzma_header_size] = 1; }), {"does not decode"}},
        {"shorter than the header", bytes(12, 0), {"shorter than the 13-byte .lzma header"}},
    };
    for (const stream_row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name is passed only to be quoted; the messages in the table expect "s.lzma".
        const auto p = ic::check_stream("s.lzma", row.stream.data(), row.stream.size());
        if (row.says.empty()) {
            EXPECT_FALSE(p) << joined(*p);
            continue;
        }
        // Guards the dereferences below: an accepted stream would leave `p` empty.
        ASSERT_TRUE(p);
        for (const std::string& fragment : row.says) EXPECT_TRUE(says(*p, fragment)) << fragment << "\n" << joined(*p);
    }
}

}  // namespace
