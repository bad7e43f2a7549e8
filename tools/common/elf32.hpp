// A reader for 32-bit little-endian ELF files: the header, the program and
// section header tables, the bytes they point at and the symbol tables, as
// stored. bootsim, build-image's check of its wrapper link and the tests read
// the image build's outputs through it.
//
// Every read is checked against the file's size first; a table or a range of
// bytes that does not fit is an elf32::error naming what lies past the end,
// never a read beyond it. Tables are read when asked for, so a file cut after
// its program headers still gives its segments.
//
//   const elf32::file f(bytes);  // the header: throws on a file that is no ELF32 LE
//   for (const elf32::segment& p : f.segments())
//       if (p.type == PT_LOAD) use(p.vaddr, f.segment_bytes(p));
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace elf32 {

// The message says what is wrong without the file's name: "not an ELF file",
// "truncated ELF file (the symbol table lies past the end of the file)".
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The fields in file order, so a table of expected entries reads like the file.
struct header {
    std::uint8_t ident[16];
    std::uint16_t type, machine;
    std::uint32_t version, entry, phoff, shoff, flags;
    std::uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct segment {
    std::uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct section {
    std::uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
struct symbol {
    std::uint32_t name, value, size;
    std::uint8_t info, other;
    std::uint16_t shndx;
    std::string name_text;  // st_name looked up in the table's string table

    unsigned type() const { return info & 0xFu; }  // STT_FUNC, STT_SECTION, ...
};

class file {
public:
    // Checks the identification (magic, ELFCLASS32, ELFDATA2LSB) and that the
    // 52-byte header is there. The bytes are not copied: they must outlive this.
    explicit file(std::span<const std::uint8_t> bytes);

    const elf32::header& header() const { return header_; }

    // The program headers, e_phentsize apart; error when an entry is shorter
    // than 32 bytes or the table lies past the end.
    std::vector<segment> segments() const;
    // The p_filesz bytes a segment holds in the file; `what` names it in the error.
    std::span<const std::uint8_t> segment_bytes(const segment& p, const char* what = "a segment") const;

    // The section headers, index 0 included, e_shentsize apart; error as for segments.
    std::vector<section> sections() const;
    section section_at(std::size_t index) const;  // error also when index >= e_shnum
    // The bytes a section occupies in the file; none for SHT_NOBITS.
    std::span<const std::uint8_t> section_bytes(const section& s) const;
    // Its name through e_shstrndx; empty when the file has no section names.
    std::string section_name(const section& s) const;

    // The NUL-terminated string at `offset` in the string table `strtab`, cut
    // at the table's end; empty for an offset past it.
    std::string string_at(const section& strtab, std::uint32_t offset) const;

    // The entries of a symbol table section, index 0 included, sh_entsize
    // apart; error when sh_link names no section, an entry is shorter than
    // 16 bytes, or the table or its string table lies past the end.
    std::vector<symbol> symbols(const section& symtab) const;

private:
    // The `size` bytes at `offset`, or error "truncated ELF file (<what> lies ...)".
    std::span<const std::uint8_t> range(std::uint64_t offset, std::uint64_t size, const char* what) const;
    std::span<const std::uint8_t> section_table() const;

    std::span<const std::uint8_t> bytes_;
    elf32::header header_{};
};

}  // namespace elf32
