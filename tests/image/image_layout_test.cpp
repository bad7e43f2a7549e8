// The boot image file, field by field, and the link map of its first link,
// for kernels whose raw image ends on a 32-byte boundary and one byte past it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image/memory_map.hpp"
#include "tests/image/image_fixture.hpp"

namespace {

namespace ts = test_support;
namespace mm = memory_map;
using image_test::bytes;

constexpr std::uint32_t align4(std::uint32_t v) { return (v + 3) & ~3u; }

// The bytes the first link places from LINK_ADDRESS up to payload_end.
bytes raw_image_of(const ts::elf32& boot, std::uint32_t payload_end) {
    bytes raw(payload_end - mm::link_address, 0);
    for (std::size_t i = 0; i < boot.sections().size(); ++i) {
        const ts::elf_section& s = boot.sections()[i];
        if (!(s.flags & 2 /* SHF_ALLOC */) || s.type == 8 /* NOBITS */ || s.size == 0) continue;
        EXPECT_GE(s.addr, mm::link_address) << boot.section_name(i);
        EXPECT_LE(s.addr + s.size, payload_end) << boot.section_name(i) << " lies past payload_end";
        if (s.addr < mm::link_address || s.addr + s.size > payload_end) continue;
        const bytes b = boot.section_bytes(i);
        std::copy(b.begin(), b.end(), raw.begin() + (s.addr - mm::link_address));
    }
    return raw;
}

struct built {
    ts::build_result result;
    bytes kernel;
    bytes stream;  // what lzma_pack makes of the kernel with the default settings
};

class ImageLayout : public ::testing::Test {
protected:
    // payload_start offset from LINK_ADDRESS, fixed by the code and texts alone.
    static std::uint32_t payload_offset() {
        static std::uint32_t offset = [] {
            const auto dir = ts::scratch_dir();
            const auto r = ts::build_boot_image(dir, image_test::noise(1000, 7));
            EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
            if (r.exit_status != 0) return std::uint32_t{0};
            return *ts::elf32(ts::read_file(r.boot_elf)).symbol_value("payload_start") - mm::link_address;
        }();
        return offset;
    }

    // A kernel whose raw image size is `residue` past a multiple of 32.
    static built build_with_residue(std::uint32_t residue, std::uint32_t seed) {
        const auto dir = ts::scratch_dir();
        built b;
        for (std::size_t n = 3000; n < 3200; ++n) {
            bytes kernel = image_test::noise(n, seed);
            bytes stream = test_support::lzma_pack(dir, kernel);
            if ((payload_offset() + stream.size()) % 32 == residue) {
                b.kernel = std::move(kernel);
                b.stream = std::move(stream);
                break;
            }
        }
        EXPECT_FALSE(b.kernel.empty()) << "no kernel length gives residue " << residue;
        if (!b.kernel.empty()) b.result = ts::build_boot_image(dir, b.kernel);
        return b;
    }

    // Every header, table and padding byte of the boot image file for raw size S.
    static void check_boot_image(const ts::elf32& img, const bytes& raw) {
        const auto S = static_cast<std::uint32_t>(raw.size());
        const std::uint32_t symtab_off = align4(ELF_SEGMENT_OFFSET + S);
        const std::string strtab =
            std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81);
        const std::string shstrtab = std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
        const std::uint32_t strtab_off = symtab_off + 6 * 16;
        const std::uint32_t shstrtab_off = strtab_off + static_cast<std::uint32_t>(strtab.size());
        const std::uint32_t shoff = align4(shstrtab_off + static_cast<std::uint32_t>(shstrtab.size()));
        const bytes& f = img.file();
        ASSERT_EQ(f.size(), shoff + 5 * 40u);

        const ts::elf_header& h = img.header();
        const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(h.ident, ident, 16), 0);
        struct field { const char* name; std::uint32_t got, want; };
        const field header_fields[] = {
            {"e_type", h.type, 2},          {"e_machine", h.machine, 8},     {"e_version", h.version, 1},
            {"e_entry", h.entry, mm::kernel_load_address}, {"e_phoff", h.phoff, 0x34},
            {"e_shoff", h.shoff, shoff},     {"e_flags", h.flags, 0},         {"e_ehsize", h.ehsize, 52},
            {"e_phentsize", h.phentsize, 32}, {"e_phnum", h.phnum, 1},        {"e_shentsize", h.shentsize, 40},
            {"e_shnum", h.shnum, 5},         {"e_shstrndx", h.shstrndx, 4},
        };
        for (const field& x : header_fields) EXPECT_EQ(x.got, x.want) << x.name;

        ASSERT_EQ(img.segments().size(), 1u);
        const ts::elf_segment& p = img.segments()[0];
        const field segment_fields[] = {
            {"p_type", p.type, 1},          {"p_offset", p.offset, ELF_SEGMENT_OFFSET},
            {"p_vaddr", p.vaddr, mm::kernel_load_address}, {"p_paddr", p.paddr, mm::kernel_load_address},
            {"p_filesz", p.filesz, S},      {"p_memsz", p.memsz, S},
            {"p_flags", p.flags, 5},        {"p_align", p.align, ELF_PAGE_SIZE},
        };
        for (const field& x : segment_fields) EXPECT_EQ(x.got, x.want) << x.name;

        // name, type, flags, addr, offset, size, link, info, addralign, entsize
        const ts::elf_section want_sections[] = {
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {27, 1, 6, mm::kernel_load_address, ELF_SEGMENT_OFFSET, S, 0, 0, 1, 0},
            {1, 2, 0, 0, symtab_off, 0x60, 3, 2, 4, 16},
            {9, 3, 0, 0, strtab_off, 81, 0, 0, 1, 0},
            {17, 3, 0, 0, shstrtab_off, 33, 0, 0, 1, 0},
        };
        ASSERT_EQ(img.sections().size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            const ts::elf_section& g = img.sections()[i];
            const ts::elf_section& w = want_sections[i];
            const field fs[] = {{"sh_name", g.name, w.name},       {"sh_type", g.type, w.type},
                                {"sh_flags", g.flags, w.flags},    {"sh_addr", g.addr, w.addr},
                                {"sh_offset", g.offset, w.offset}, {"sh_size", g.size, w.size},
                                {"sh_link", g.link, w.link},       {"sh_info", g.info, w.info},
                                {"sh_addralign", g.addralign, w.addralign}, {"sh_entsize", g.entsize, w.entsize}};
            for (const field& x : fs) EXPECT_EQ(x.got, x.want) << "section " << i << " " << x.name;
        }

        EXPECT_EQ(std::string(f.begin() + shstrtab_off, f.begin() + shstrtab_off + 33), shstrtab);
        EXPECT_EQ(std::string(f.begin() + strtab_off, f.begin() + strtab_off + 81), strtab);

        // value, size, info, other, shndx per entry; names by offset into .strtab.
        const ts::elf_symbol want_symbols[] = {
            {0, 0, 0, 0, 0, 0, ""},
            {0, mm::kernel_load_address, 0, 0x03, 0, 1, ""},
            {1, mm::kernel_load_address, 0, 0x10, 0, 1, "startup"},
            {9, S, 0, 0x10, 0, 0xFFF1, "_binary_loader_bin_size"},
            {33, mm::kernel_load_address, 0, 0x10, 0, 1, "_binary_loader_bin_start"},
            {58, mm::kernel_load_address + S, 0, 0x10, 0, 1, "_binary_loader_bin_end"},
        };
        const auto syms = img.symbols();
        ASSERT_EQ(syms.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const ts::elf_symbol& g = syms[i];
            const ts::elf_symbol& w = want_symbols[i];
            const field fs[] = {{"st_name", g.name, w.name}, {"st_value", g.value, w.value}, {"st_size", g.size, w.size},
                                {"st_info", g.info, w.info}, {"st_other", g.other, w.other},
                                {"st_shndx", g.shndx, w.shndx}};
            for (const field& x : fs) EXPECT_EQ(x.got, x.want) << "symbol " << i << " " << x.name;
            EXPECT_EQ(g.name_text, w.name_text) << "symbol " << i;
        }

        // The segment is the raw image byte for byte; every gap holds zeros.
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), f.begin() + ELF_SEGMENT_OFFSET)) << ".text differs from the raw image";
        auto all_zero = [&](std::uint32_t from, std::uint32_t to) {
            return std::all_of(f.begin() + from, f.begin() + to, [](std::uint8_t b) { return b == 0; });
        };
        EXPECT_TRUE(all_zero(0x54, ELF_SEGMENT_OFFSET)) << "between the program header and .text";
        EXPECT_TRUE(all_zero(ELF_SEGMENT_OFFSET + S, symtab_off)) << "between .text and .symtab";
        EXPECT_TRUE(all_zero(shstrtab_off + 33, shoff)) << "in front of the section header table";
    }

    // The first link's symbols against the link map derived from S.
    static void check_link_map(const ts::elf32& boot, const built& b, std::uint32_t S) {
        const mm::link_map want = mm::derive_link_map(S);
        struct row { const char* name; std::uint32_t want; };
        const row rows[] = {
            {"startup", mm::link_address},
            {"payload_start", mm::link_address + payload_offset()},
            {"payload_end", want.payload_end},
            {"relocation_end", want.relocation_end},
            {"bss_start", want.bss_start},
            {"bss_end", want.bss_end},
            {"stack_top", want.stack_top},
            {"decoder_workspace", want.decoder_workspace()},
        };
        for (const row& r : rows) {
            const auto v = boot.symbol_value(r.name);
            ASSERT_TRUE(v) << r.name << " missing from the .boot.elf";
            EXPECT_EQ(*v, r.want) << r.name;
        }
        const auto bss = boot.find_section(".bss");
        ASSERT_TRUE(bss);
        EXPECT_EQ(boot.sections()[*bss].addr, want.bss_start);
        EXPECT_EQ(boot.sections()[*bss].size, mm::bss_size);

        // The stream stands at payload_start, the first multiple of 4 behind the texts.
        const auto texts = boot.find_section(".texts");
        ASSERT_TRUE(texts);
        const ts::elf_section& t = boot.sections()[*texts];
        EXPECT_EQ(mm::link_address + payload_offset(), align4(t.addr + t.size));
        EXPECT_EQ(payload_offset() + b.stream.size(), S);
    }

    static void check(const built& b, std::uint32_t alignment_bytes) {
        ASSERT_EQ(b.result.exit_status, 0) << b.result.stderr_text;
        const ts::elf32 boot(ts::read_file(b.result.boot_elf));
        const auto end = boot.symbol_value("payload_end");
        ASSERT_TRUE(end);
        const std::uint32_t S = *end - mm::link_address;
        const bytes raw = raw_image_of(boot, *end);
        EXPECT_TRUE(std::equal(b.stream.begin(), b.stream.end(), raw.begin() + payload_offset()))
            << "the raw image does not end with the kernel's stream";
        check_link_map(boot, b, S);
        EXPECT_EQ(*boot.symbol_value("relocation_end"), *end + alignment_bytes + mm::reserve_size);
        check_boot_image(ts::elf32(ts::read_file(b.result.image)), raw);
        EXPECT_TRUE(std::filesystem::file_size(b.result.map) > 0);
        EXPECT_TRUE(std::filesystem::file_size(b.result.listing) > 0);
    }
};

TEST_F(ImageLayout, RawImageEndingOnA32ByteBoundaryGetsNoAlignment) {
    const built b = build_with_residue(0, 11);
    check(b, 0);
}

TEST_F(ImageLayout, RawImageEndingOneBytePastA32ByteBoundaryGets31AlignmentBytes) {
    const built b = build_with_residue(1, 12);
    check(b, 31);
}

// --stream places the file as it stands, even with a header the boot stage
// will reject at run time, when told it is bad on purpose (the
// corrupted-stream tests rely on that).
TEST_F(ImageLayout, StreamIsPlacedAsItStands) {
    const auto dir = ts::scratch_dir();
    bytes stream = image_test::noise(777, 5);
    stream[0] = 0xFF;
    ts::write_file(dir / "s.lzma", stream);
    ts::image_settings settings;
    settings.allow_bad_stream = true;
    const auto r = ts::build_boot_image_from(ts::input_kind::stream, dir / "s.lzma", dir / "img.elf", settings);
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const ts::elf32 boot(ts::read_file(r.boot_elf));
    const std::uint32_t start = *boot.symbol_value("payload_start");
    EXPECT_EQ(start, mm::link_address + payload_offset());
    EXPECT_EQ(*boot.symbol_value("payload_end"), start + stream.size());
    const ts::elf32 img(ts::read_file(r.image));
    const bytes text = img.section_bytes(1);
    ASSERT_EQ(text.size(), payload_offset() + stream.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), text.begin() + payload_offset()));
}

TEST(ImageBuild, IsDeterministic) {
    const bytes kernel = image_test::noise(5000, 99);
    const auto a = ts::build_boot_image(ts::scratch_dir(), kernel);
    const auto b = ts::build_boot_image(ts::scratch_dir(), kernel);
    ASSERT_EQ(a.exit_status, 0) << a.stderr_text;
    ASSERT_EQ(b.exit_status, 0) << b.stderr_text;
    EXPECT_EQ(ts::read_file(a.image), ts::read_file(b.image));
    EXPECT_EQ(ts::read_file(a.boot_elf), ts::read_file(b.boot_elf));
}

TEST(ImageBuild, ReadelfAcceptsTheImage) {
    const auto dir = ts::scratch_dir();
    const auto r = ts::build_boot_image(dir, image_test::noise(2000, 3));
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    std::string complaints;
    const int status = ts::run_command(
        "mipsel-linux-gnu-readelf -a -W " + ts::shell_quote(r.image.string()) + " 2>&1 >/dev/null", &complaints);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(complaints, "");
}

// Settings reach the encoder: the stream in the image carries their properties byte.
TEST(ImageBuild, LzmaSettingsReachTheStream) {
    const auto dir = ts::scratch_dir();
    const bytes kernel = image_test::noise(3000, 4);
    ts::image_settings settings;
    settings.lc = 3;
    settings.lp = 0;
    settings.pb = 0;
    const auto r = ts::build_boot_image(dir, kernel, settings);
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const ts::elf32 boot(ts::read_file(r.boot_elf));
    const bytes text = ts::elf32(ts::read_file(r.image)).section_bytes(1);
    const std::uint32_t off = *boot.symbol_value("payload_start") - mm::link_address;
    ASSERT_GT(text.size(), off + mm::lzma_header_size);
    EXPECT_EQ(text[off], 3);
    EXPECT_EQ(image_test::le32(text, off + 5), kernel.size());
}

// --ram-size reads sizes as the other tools do: a binary suffix, and 4 GiB
// however it is written.
TEST(ImageBuild, RamSizeTakesSuffixesAndItsStatedLimit) {
    for (const char* ram : {"64M", "65536k", "0x100000000", "4G"}) {
        SCOPED_TRACE(ram);
        ts::image_settings settings;
        settings.extra_args = {"--ram-size", ram};
        const auto r = ts::build_boot_image(ts::scratch_dir(), image_test::noise(3000, 5), settings);
        EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    }
}

// The largest kernel the kernel area holds is accepted (its area ends at 0x81FFFFFF).
TEST(ImageBuild, KernelOfExactlyTheAreaLimitIsAccepted) {
    const auto dir = ts::scratch_dir();
    std::filesystem::resize_file((ts::write_file(dir / "k.bin", {}), dir / "k.bin"), mm::kernel_area_limit);
    const auto r = ts::build_boot_image_from(ts::input_kind::kernel, dir / "k.bin", dir / "img.elf");
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const ts::elf32 boot(ts::read_file(r.boot_elf));
    const bytes text = ts::elf32(ts::read_file(r.image)).section_bytes(1);
    const std::uint32_t off = *boot.symbol_value("payload_start") - mm::link_address;
    EXPECT_EQ(image_test::le32(text, off + 5), mm::kernel_area_limit);
}

}  // namespace
