// The ELF32 reader on a small file laid out here by hand, on that file with
// one field made bad, and on every cut of it. This test is built with ASan and
// UBSan, so a read past a cut file's end fails it even where the reader's
// answer looks right.
#include "tools/common/elf32.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Header, one program header, an 8-byte PT_LOAD segment (.text), .symtab with
// three entries, .strtab, .shstrtab, then five section headers at the end.
namespace at {
// The parts follow from their sizes: the 52-byte ELF header ends at 0x34, the 32-byte program
// header at 0x54, and from 0x60 on there are no gaps: 8 bytes of text, 48 of symbols, 7 and 33 of
// names, up to 0xC0. Changing one size means moving what comes after it.
constexpr std::uint32_t phdr = 0x34, text = 0x60, symtab = 0x68, strtab = 0x98, shstrtab = 0x9F, shdrs = 0xC0;
// 0xC0 + 200 = 392 bytes. The section header table ends exactly at the end of the file, so cutting
// even one byte damages it.
constexpr std::uint32_t end = shdrs + 5 * 40;
}  // namespace at

// Low byte first on any host. Nothing is checked here: off + 1 must already lie inside `f`, which
// sample_file sizes in full before the first write.
void put16(bytes& f, std::size_t off, std::uint32_t v) {
    f[off] = static_cast<std::uint8_t>(v);
    f[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(bytes& f, std::size_t off, std::uint32_t v) {
    put16(f, off, v & 0xFFFF);
    put16(f, off + 2, v >> 16);
}
void put_text(bytes& f, std::size_t off, const std::string& s) { std::copy(s.begin(), s.end(), f.begin() + off); }

// The length is given because the text begins with a zero byte; built from the bare literal, the
// string would end there and be empty. "start" is at offset 1.
const std::string strtab("\0start\0", 7);
// The names begin at offsets 1, 7, 15 and 23, the numbers used in the first column of the section
// headers below.
const std::string shstrtab("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);

bytes sample_file() {
    bytes f(at::end, 0);
    // The literal is split because E is a hex digit: written together, \x7fE would be read as one
    // escape. The three bytes after the magic are 32-bit class, little-endian data and version 1.
    put_text(f, 0, "\x7f" "ELF\x01\x01\x01");
    put16(f, 0x10, ET_EXEC);
    put16(f, 0x12, EM_MIPS);
    put32(f, 0x14, EV_CURRENT);
    put32(f, 0x18, 0x80000004);  // e_entry
    put32(f, 0x1C, at::phdr);
    put32(f, 0x20, at::shdrs);
    // From here on: header size, program header entry size and count, section header entry size
    // and count. The tests below patch 0x2A, 0x2C, 0x2E and 0x32 by these offsets.
    put16(f, 0x28, 52);
    put16(f, 0x2A, 32);
    put16(f, 0x2C, 1);
    put16(f, 0x2E, 40);
    put16(f, 0x30, 5);
    put16(f, 0x32, 4);  // e_shstrndx

    // In file order: type, offset, vaddr, paddr, filesz, memsz, flags, align. The offset is thus
    // at phdr + 4 and the file size at phdr + 16, where the patches aim.
    const std::uint32_t phdr[] = {PT_LOAD, at::text, 0x80000000, 0x80000000, 8, 8, PF_R | PF_X, 4};
    for (std::size_t i = 0; i < 8; ++i) put32(f, at::phdr + 4 * i, phdr[i]);
    put_text(f, at::text, "segment!");

    // null; .text's section symbol; start, a function at the entry
    put32(f, at::symtab + 16 + 4, 0x80000000);
    // A symbol takes 16 bytes: name at 0, value at 4, size at 8, info at 12, section index at 14.
    // Entry 0 stays all zero, as the format requires.
    f[at::symtab + 16 + 12] = STT_SECTION;
    put16(f, at::symtab + 16 + 14, 1);
    put32(f, at::symtab + 32, 1);
    put32(f, at::symtab + 32 + 4, 0x80000004);
    put32(f, at::symtab + 32 + 8, 4);
    // Binding in the high four bits and type in the low four: 1 << 4 | 2 = 0x12, from which type()
    // must give back 2.
    f[at::symtab + 32 + 12] = STB_GLOBAL << 4 | STT_FUNC;
    put16(f, at::symtab + 32 + 14, 1);
    put_text(f, at::strtab, strtab);
    put_text(f, at::shstrtab, shstrtab);

    // name, type, flags, addr, offset, size, link, info, addralign, entsize
    const std::uint32_t shdrs[5][10] = {
        {},
        {1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x80000000, at::text, 8, 0, 0, 4, 0},
        {7, SHT_SYMTAB, 0, 0, at::symtab, 48, 3, 2, 4, 16},
        {15, SHT_STRTAB, 0, 0, at::strtab, 7, 0, 0, 1, 0},
        {23, SHT_STRTAB, 0, 0, at::shstrtab, 33, 0, 0, 1, 0},
    };
    for (std::size_t s = 0; s < 5; ++s)
        for (std::size_t i = 0; i < 10; ++i) put32(f, at::shdrs + 40 * s + 4 * i, shdrs[s][i]);
    return f;
}

// Everything the reader gives, read the way its users read it; throws what the reader throws.
void read_all(const bytes& f) {
    // The order of the reads decides which error comes first, and the expected texts below depend
    // on it: header, program headers, segments, then the section table and the sections.
    const elf32::file elf(f);
    for (const elf32::segment& p : elf.segments()) elf.segment_bytes(p);
    for (const elf32::section& s : elf.sections()) {
        elf.section_name(s);
        // Before section_bytes, so that a symbol table running past the end is reported as "the
        // symbol table" and not as "a section".
        if (s.type == SHT_SYMTAB) elf.symbols(s);
        elf.section_bytes(s);
    }
}

// An empty result means that nothing was thrown. Exceptions of other types are not caught, so they
// fail the test.
std::string error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const elf32::error& e) {
        return e.what();
    }
    return "";
}

TEST(Elf32, ReadsTheHeaderTablesBytesAndSymbolsAsStored) {
    const bytes f = sample_file();
    const elf32::file elf(f);
    EXPECT_EQ(elf.header().type, ET_EXEC);
    EXPECT_EQ(elf.header().machine, EM_MIPS);
    EXPECT_EQ(elf.header().entry, 0x80000004u);

    const auto segments = elf.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].type, PT_LOAD);
    EXPECT_EQ(segments[0].vaddr, 0x80000000u);
    const auto held = elf.segment_bytes(segments[0]);
    EXPECT_EQ(std::string(held.begin(), held.end()), "segment!");

    const auto sections = elf.sections();
    const char* names[] = {"", ".text", ".symtab", ".strtab", ".shstrtab"};
    ASSERT_EQ(sections.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(elf.section_name(sections[i]), names[i]) << "section " << i;
    const auto text = elf.section_bytes(sections[1]);
    EXPECT_EQ(std::string(text.begin(), text.end()), "segment!");
    EXPECT_EQ(elf.section_at(3).offset, at::strtab);
    EXPECT_EQ(elf.string_at(sections[3], 1), "start");
    // Offset 99 is beyond the 7-byte table and gives an empty string, not an error.
    EXPECT_EQ(elf.string_at(sections[3], 99), "");

    const auto symbols = elf.symbols(sections[2]);
    ASSERT_EQ(symbols.size(), 3u);
    // The braces turn the constant into unsigned, so the comparison does not mix signed and
    // unsigned.
    EXPECT_EQ(symbols[1].type(), unsigned{STT_SECTION});
    EXPECT_EQ(symbols[1].shndx, 1u);
    EXPECT_EQ(symbols[2].name_text, "start");
    EXPECT_EQ(symbols[2].value, 0x80000004u);
    EXPECT_EQ(symbols[2].size, 4u);
    EXPECT_EQ(symbols[2].type(), unsigned{STT_FUNC});
}

TEST(Elf32, NamesWhatIsBadInAFile) {
    const std::string past = " lies past the end of the file)";
    struct row {
        const char* name;
        std::function<void(bytes&)> patch;
        std::string error;  // read_all's; empty: the file reads whole
    };
    // Captures by value, since the returned closure outlives `off` and `v`.
    auto field32 = [](std::size_t off, std::uint32_t v) { return [=](bytes& f) { put32(f, off, v); }; };
    auto field16 = [](std::size_t off, std::uint32_t v) { return [=](bytes& f) { put16(f, off, v); }; };
    // `field` counts 4-byte words in the order of the section header table above: shdr(1, 5, v)
    // writes at 0xC0 + 40 + 20 = 0xFC, the size of .text.
    auto shdr = [&](std::size_t section, std::size_t field, std::uint32_t v) {
        return field32(at::shdrs + 40 * section + 4 * field, v);
    };
    // Rows with an empty error are odd but accepted: a wider entry stride, a NOBITS size that
    // takes up no file bytes, name offsets out of range, and a 40-byte symbol table, which is two
    // entries and 8 spare bytes. In the wrapping row 0xFFFFFFF8 + 16 is 8 in 32 bits, which would
    // pass for an offset inside the file.
    const row rows[] = {
        {"as laid out", [](bytes&) {}, ""},
        {"bad magic", [](bytes& f) { f[1] = 'e'; }, "not an ELF file"},
        {"64-bit", [](bytes& f) { f[EI_CLASS] = ELFCLASS64; }, "not a 32-bit ELF file"},
        {"big-endian", [](bytes& f) { f[EI_DATA] = ELFDATA2MSB; }, "not a little-endian ELF file"},
        {"short program header entries", field16(0x2A, 16), "bad program header entry size"},
        {"program headers 36 bytes apart", field16(0x2A, 36), ""},
        {"program headers past the end", field32(0x1C, at::end - 16), "truncated ELF file (the program header table" + past},
        {"no program headers, their offset past the end", [&](bytes& f) { put16(f, 0x2C, 0); put32(f, 0x1C, at::end + 1); },
         "truncated ELF file (the program header table" + past},
        {"no program headers", field16(0x2C, 0), ""},
        {"segment past the end", field32(at::phdr + 16, at::end), "truncated ELF file (a segment" + past},
        {"segment offset wraps around", [&](bytes& f) { put32(f, at::phdr + 4, 0xFFFFFFF8); put32(f, at::phdr + 16, 16); },
         "truncated ELF file (a segment" + past},
        {"65535 program headers", [&](bytes& f) { put16(f, 0x2A, 0xFFFF); put16(f, 0x2C, 0xFFFF); },
         "truncated ELF file (the program header table" + past},
        {"short section header entries", field16(0x2E, 20), "bad section header entry size"},
        {"section headers past the end", field32(0x20, at::end - 40), "truncated ELF file (the section header table" + past},
        {"section past the end", shdr(1, 5, at::end), "truncated ELF file (a section" + past},
        {"NOBITS section past the end", [&](bytes& f) { shdr(1, 1, SHT_NOBITS)(f); shdr(1, 5, 0xFFFFFFFF)(f); }, ""},
        {"section names past the end", shdr(4, 4, at::end), "truncated ELF file (a string table" + past},
        {"names section beyond the table", field16(0x32, 7), ""},
        {"name offset beyond the names", shdr(1, 0, 0xFFFFFFFF), ""},
        {"symbol table links no section", shdr(2, 6, 5), "bad symbol table header"},
        {"short symbol entries", shdr(2, 9, 8), "bad symbol table header"},
        {"symbol table past the end", shdr(2, 5, 0xFFFFFFFF), "truncated ELF file (the symbol table" + past},
        {"symbol names past the end", shdr(3, 4, 0xFFFFFFFF), "truncated ELF file (the string table" + past},
        {"symbol name offset beyond the names", field32(at::symtab + 32, 0x7FFFFFFF), ""},
        {"symbol table's last entry cut", shdr(2, 5, 40), ""},
    };
    for (const row& r : rows) {
        // A fresh copy for each row, so that patches do not add up.
        bytes f = sample_file();
        r.patch(f);
        EXPECT_EQ(error_of([&] { read_all(f); }), r.error) << r.name;
    }
    EXPECT_EQ(error_of([&] { elf32::file(sample_file()).section_at(5); }), "no section 5");
}

// Every cut, from nothing to one byte short, fails with what lies past its end;
// each cut is its own exact-size allocation, so ASan sees any read beyond it.
TEST(Elf32, EveryCutOfTheFileIsAnErrorNotAReadPastItsEnd) {
    const bytes whole = sample_file();
    struct row {
        std::uint32_t below;  // cuts shorter than this ...
        std::string error;    // ... give this
    };
    // Must stay in ascending order, since `expected` only moves forward. A cut of 60 bytes passes
    // 4 and 52 and stops at 84, the end of the program header table. The last bound equals the
    // loop's own limit, so the pointer cannot run off the array.
    const row rows[] = {
        {SELFMAG, "not an ELF file"},
        {52, "truncated ELF file (the ELF header lies past the end of the file)"},
        {at::phdr + 32, "truncated ELF file (the program header table lies past the end of the file)"},
        {at::text + 8, "truncated ELF file (a segment lies past the end of the file)"},
        {at::end, "truncated ELF file (the section header table lies past the end of the file)"},
    };
    const row* expected = rows;
    for (std::uint32_t n = 0; n < at::end; ++n) {
        while (n >= expected->below) ++expected;
        const bytes cut(whole.begin(), whole.begin() + n);
        EXPECT_EQ(error_of([&] { read_all(cut); }), expected->error) << "cut at " << n;
    }
    // The control: the uncut file reads without error, so the failures above come from the cuts.
    EXPECT_EQ(error_of([&] { read_all(whole); }), "");
}

}  // namespace
