#include "tools/common/elf32.hpp"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace elf32 {
namespace {

constexpr std::size_t header_size = 52;
constexpr std::size_t program_header_size = 32;
constexpr std::size_t section_header_size = 40;
constexpr std::size_t symbol_size = 16;

// Little-endian fields of an entry already cut out by file::range; the check
// here only guards a slip in the offsets below.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t off, std::size_t width) {
    if (off > b.size() || width > b.size() - off) throw error("truncated ELF file (a field lies past its entry)");
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = v << 8 | b[off + i];
    return v;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint16_t>(le(b, off, 2));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t off) { return le(b, off, 4); }

std::string c_string(std::span<const std::uint8_t> strings, std::uint32_t offset) {
    if (offset >= strings.size()) return {};
    const auto begin = strings.begin() + offset;
    return std::string(begin, std::find(begin, strings.end(), std::uint8_t{0}));
}

}  // namespace

file::file(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    if (bytes.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) throw error("not an ELF file");
    const auto h = range(0, header_size, "the ELF header");
    if (h[EI_CLASS] != ELFCLASS32) throw error("not a 32-bit ELF file");
    if (h[EI_DATA] != ELFDATA2LSB) throw error("not a little-endian ELF file");
    std::memcpy(header_.ident, h.data(), sizeof header_.ident);
    header_.type = u16(h, 0x10);
    header_.machine = u16(h, 0x12);
    header_.version = u32(h, 0x14);
    header_.entry = u32(h, 0x18);
    header_.phoff = u32(h, 0x1C);
    header_.shoff = u32(h, 0x20);
    header_.flags = u32(h, 0x24);
    header_.ehsize = u16(h, 0x28);
    header_.phentsize = u16(h, 0x2A);
    header_.phnum = u16(h, 0x2C);
    header_.shentsize = u16(h, 0x2E);
    header_.shnum = u16(h, 0x30);
    header_.shstrndx = u16(h, 0x32);
}

std::span<const std::uint8_t> file::range(std::uint64_t offset, std::uint64_t size, const char* what) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw error(std::string("truncated ELF file (") + what + " lies past the end of the file)");
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

std::vector<segment> file::segments() const {
    const std::size_t step = header_.phentsize;
    if (header_.phnum != 0 && step < program_header_size) throw error("bad program header entry size");
    const auto table = range(header_.phoff, std::uint64_t{header_.phnum} * step, "the program header table");
    std::vector<segment> out;
    for (std::size_t i = 0; i < header_.phnum; ++i) {
        const auto e = table.subspan(i * step, program_header_size);
        out.push_back({u32(e, 0), u32(e, 4), u32(e, 8), u32(e, 12), u32(e, 16), u32(e, 20), u32(e, 24), u32(e, 28)});
    }
    return out;
}

std::span<const std::uint8_t> file::segment_bytes(const segment& p, const char* what) const {
    return range(p.offset, p.filesz, what);
}

std::span<const std::uint8_t> file::section_table() const {
    if (header_.shnum != 0 && header_.shentsize < section_header_size) throw error("bad section header entry size");
    return range(header_.shoff, std::uint64_t{header_.shnum} * header_.shentsize, "the section header table");
}

section file::section_at(std::size_t index) const {
    const auto table = section_table();
    if (index >= header_.shnum) throw error("no section " + std::to_string(index));
    const auto e = table.subspan(index * header_.shentsize, section_header_size);
    return {u32(e, 0),  u32(e, 4),  u32(e, 8),  u32(e, 12), u32(e, 16),
            u32(e, 20), u32(e, 24), u32(e, 28), u32(e, 32), u32(e, 36)};
}

std::vector<section> file::sections() const {
    section_table();  // an empty table must still lie inside the file
    std::vector<section> out;
    for (std::size_t i = 0; i < header_.shnum; ++i) out.push_back(section_at(i));
    return out;
}

std::span<const std::uint8_t> file::section_bytes(const section& s) const {
    if (s.type == SHT_NOBITS) return {};
    return range(s.offset, s.size, "a section");
}

std::string file::section_name(const section& s) const {
    if (header_.shstrndx == SHN_UNDEF || header_.shstrndx >= header_.shnum) return {};
    return string_at(section_at(header_.shstrndx), s.name);
}

std::string file::string_at(const section& strtab, std::uint32_t offset) const {
    return c_string(range(strtab.offset, strtab.size, "a string table"), offset);
}

std::vector<symbol> file::symbols(const section& symtab) const {
    if (symtab.link >= header_.shnum || symtab.entsize < symbol_size) throw error("bad symbol table header");
    const auto table = range(symtab.offset, symtab.size, "the symbol table");
    const section strtab = section_at(symtab.link);
    const auto strings = range(strtab.offset, strtab.size, "the string table");
    std::vector<symbol> out;
    for (std::uint64_t at = 0; at + symbol_size <= table.size(); at += symtab.entsize) {
        const auto e = table.subspan(static_cast<std::size_t>(at), symbol_size);
        symbol sym{u32(e, 0), u32(e, 4), u32(e, 8), e[12], e[13], u16(e, 14), {}};
        sym.name_text = c_string(strings, sym.name);
        out.push_back(std::move(sym));
    }
    return out;
}

}  // namespace elf32
