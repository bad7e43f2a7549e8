#include "image/build_image/wrapper_check.hpp"

#include <elf.h>

#include <algorithm>
#include <cstdio>

#include "image/memory_map.hpp"
#include "tools/common/elf32.hpp"

namespace wrapper_check {

namespace {

using bytes = std::vector<std::uint8_t>;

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
    std::optional<elf32::file> opened;
    try {
        opened.emplace(elf);
    } catch (const elf32::error&) {
        return {"not a 32-bit little-endian ELF file"};
    }
    const elf32::file& f = *opened;
    std::vector<std::string> problems;
    // A table that does not fit reads as empty, and the truncation is itself a finding.
    bool truncated = false;
    auto or_empty = [&](auto read) -> decltype(read()) {
        try {
            return read();
        } catch (const elf32::error&) {
            truncated = true;
            return {};
        }
    };

    // Sections, by name, after the null one.
    const std::vector<elf32::section> sections = or_empty([&] { return f.sections(); });
    std::vector<std::string> names;
    std::optional<elf32::section> symtab;
    for (std::size_t i = 1; i < sections.size(); ++i) {
        names.push_back(or_empty([&] { return f.section_name(sections[i]); }));
        if (names.back() == ".symtab") symtab = sections[i];
    }
    const std::vector<std::string> want_sections{".text", ".symtab", ".strtab", ".shstrtab"};
    if (names != want_sections) problems.push_back("sections: " + joined(names) + " (want " + joined(want_sections) + ")");

    // Symbols in .symtab order; a section symbol by its section's name.
    std::vector<std::string> symbols;
    if (symtab) {
        const std::vector<elf32::symbol> entries = or_empty([&] { return f.symbols(*symtab); });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const elf32::symbol& e = entries[i];
            std::string name = e.name_text;
            if (name.empty() && e.type() == STT_SECTION && e.shndx > 0 && e.shndx <= names.size())
                name = names[e.shndx - 1];
            symbols.push_back(std::to_string(i) + ":" + name);
        }
    }
    const std::vector<std::string> want_symbols{"0:", "1:.text", "2:startup", "3:_binary_loader_bin_size",
                                                "4:_binary_loader_bin_start", "5:_binary_loader_bin_end"};
    if (symbols != want_symbols) problems.push_back("symbols: " + joined(symbols) + " (want " + joined(want_symbols) + ")");

    // The loadable segments: exactly the raw image, where the loader expects it.
    std::vector<std::string> loads;
    std::optional<elf32::segment> load;
    for (const elf32::segment& p : or_empty([&] { return f.segments(); })) {
        if (p.type != PT_LOAD) continue;
        load = p;
        loads.push_back(hex(p.offset, 6) + " " + hex(p.vaddr, 8) + " " + hex(p.filesz, 5));
    }
    const std::string want_load = hex(memory_map::elf_segment_offset, 6) + " " +
                                  hex(memory_map::kernel_load_address, 8) + " " +
                                  hex(static_cast<std::uint32_t>(raw.size()), 5);
    if (loads != std::vector<std::string>{want_load}) {
        problems.push_back("segment: " + joined(loads) + " (want " + want_load + ")");
    } else {
        bool same = false;
        try {
            const auto held = f.segment_bytes(*load);
            same = std::equal(held.begin(), held.end(), raw.begin(), raw.end());
        } catch (const elf32::error&) {
            // bytes that are not in the file are not the raw image's either
        }
        if (!same) problems.push_back("the segment's bytes are not the raw image's");
    }

    if (truncated) problems.push_back("the file is truncated");
    return problems;
}

}  // namespace wrapper_check
