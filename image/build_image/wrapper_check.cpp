#include "image/build_image/wrapper_check.hpp"

#include <cstdio>
#include <cstring>

#include "image/memory_map.hpp"

namespace wrapper_check {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t pt_load = 1;
constexpr unsigned stt_section = 3;

// The boot image file as the checks see it; a read past the end gives zeros
// and marks it truncated, which is itself a finding.
struct reader {
    const bytes& f;
    bool truncated = false;
    std::uint32_t u32(std::size_t off) {
        if (off > f.size() || f.size() - off < 4) return truncated = true, 0;
        return f[off] | f[off + 1] << 8 | f[off + 2] << 16 | std::uint32_t{f[off + 3]} << 24;
    }
    std::uint8_t u8(std::size_t off) {
        if (off >= f.size()) return truncated = true, 0;
        return f[off];
    }
    std::uint16_t u16(std::size_t off) {
        if (off > f.size() || f.size() - off < 2) return truncated = true, 0;
        return static_cast<std::uint16_t>(f[off] | f[off + 1] << 8);
    }
    std::string str(std::size_t off) {
        std::string s;
        while (off < f.size() && f[off] != 0) s += static_cast<char>(f[off++]);
        if (off >= f.size()) truncated = true;
        return s;
    }
};

std::string hex(std::uint32_t v, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", width, v);
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

std::vector<std::string> check(const bytes& elf, const bytes& raw) {
    reader r{elf};
    std::vector<std::string> problems;
    if (elf.size() < 52 || std::memcmp(elf.data(), "\x7f" "ELF\x01\x01", 6) != 0)
        return {"not a 32-bit little-endian ELF file"};

    const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const unsigned phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48),
                   shstrndx = r.u16(50);

    // Sections, by name, after the null one.
    std::vector<std::string> names;
    std::size_t symtab = 0;
    const std::uint32_t shstr_off = r.u32(shoff + shstrndx * shentsize + 16);
    for (unsigned i = 1; i < shnum; ++i) {
        const std::size_t sh = shoff + i * shentsize;
        names.push_back(r.str(shstr_off + r.u32(sh)));
        if (names.back() == ".symtab") symtab = sh;
    }
    const std::vector<std::string> want_sections{".text", ".symtab", ".strtab", ".shstrtab"};
    if (names != want_sections) problems.push_back("sections: " + joined(names) + " (want " + joined(want_sections) + ")");

    // Symbols in .symtab order; a section symbol by its section's name.
    std::vector<std::string> symbols;
    if (symtab != 0) {
        const std::uint32_t off = r.u32(symtab + 16), size = r.u32(symtab + 20), link = r.u32(symtab + 24);
        const std::uint32_t str_off = r.u32(shoff + link * shentsize + 16);
        for (std::uint32_t s = 0; s + 16 <= size; s += 16) {
            std::string name = r.str(str_off + r.u32(off + s));
            const unsigned info = r.u8(off + s + 12);
            const unsigned shndx = r.u16(off + s + 14);
            if (name.empty() && (info & 0xF) == stt_section && shndx > 0 && shndx <= names.size())
                name = names[shndx - 1];
            symbols.push_back(std::to_string(s / 16) + ":" + name);
        }
    }
    const std::vector<std::string> want_symbols{"0:", "1:.text", "2:startup", "3:_binary_loader_bin_size",
                                                "4:_binary_loader_bin_start", "5:_binary_loader_bin_end"};
    if (symbols != want_symbols) problems.push_back("symbols: " + joined(symbols) + " (want " + joined(want_symbols) + ")");

    // The loadable segments: exactly the raw image, where the loader expects it.
    std::vector<std::string> loads;
    std::uint32_t seg_off = 0, seg_size = 0;
    for (unsigned i = 0; i < phnum; ++i) {
        const std::size_t ph = phoff + i * phentsize;
        if (r.u32(ph) != pt_load) continue;
        seg_off = r.u32(ph + 4);
        seg_size = r.u32(ph + 16);
        loads.push_back(hex(seg_off, 6) + " " + hex(r.u32(ph + 8), 8) + " " + hex(seg_size, 5));
    }
    const std::string want_load = hex(memory_map::elf_segment_offset, 6) + " " +
                                  hex(memory_map::kernel_load_address, 8) + " " +
                                  hex(static_cast<std::uint32_t>(raw.size()), 5);
    if (loads != std::vector<std::string>{want_load})
        problems.push_back("segment: " + joined(loads) + " (want " + want_load + ")");
    else if (seg_off > elf.size() || elf.size() - seg_off < seg_size ||
             std::memcmp(elf.data() + seg_off, raw.data(), raw.size()) != 0)
        problems.push_back("the segment's bytes are not the raw image's");

    if (r.truncated) problems.push_back("the file is truncated");
    return problems;
}

}  // namespace wrapper_check
