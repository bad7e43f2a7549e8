#include "tools/bootsim/image_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace bootsim {
namespace {

constexpr std::uint16_t et_exec = 2;
constexpr std::uint16_t em_mips = 8;
constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint8_t stt_func = 2;

struct Reader {
    const std::vector<std::uint8_t>& b;
    const std::string& path;

    void need(std::uint64_t offset, std::uint64_t size, const char* what) const {
        if (offset + size > b.size())
            throw LoadError(path + ": truncated ELF file (" + what + " lies past the end of the file)");
    }
    std::uint16_t u16(std::uint64_t o) const { return static_cast<std::uint16_t>(b[o] | b[o + 1] << 8); }
    std::uint32_t u32(std::uint64_t o) const {
        return std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 |
               std::uint32_t{b[o + 3]} << 24;
    }
};

void check_elf_header(const Reader& r, std::uint16_t want_type) {
    if (r.b.empty()) throw LoadError(r.path + ": empty file");
    if (r.b.size() < 4 || std::memcmp(r.b.data(), "\x7f" "ELF", 4) != 0)
        throw LoadError(r.path + ": not an ELF file");
    r.need(0, 52, "the ELF header");
    if (r.b[4] != 1) throw LoadError(r.path + ": not a 32-bit ELF file");
    if (r.b[5] != 1) throw LoadError(r.path + ": not a little-endian ELF file");
    if (r.u16(0x12) != em_mips) throw LoadError(r.path + ": not a MIPS ELF file");
    if (want_type != 0 && r.u16(0x10) != want_type) throw LoadError(r.path + ": not an executable (ET_EXEC) ELF file");
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw LoadError(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw LoadError(path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open: " + std::strerror(errno));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw LoadError(path + ": read error");
    return bytes;
}

BootImage read_boot_image(const std::string& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    const Reader r{file, path};
    check_elf_header(r, et_exec);
    const std::uint32_t entry = r.u32(0x18);
    const std::uint32_t phoff = r.u32(0x1C);
    const std::uint16_t phentsize = r.u16(0x2A);
    const std::uint16_t phnum = r.u16(0x2C);
    if (phnum != 0 && phentsize < 32) throw LoadError(path + ": bad program header entry size");
    r.need(phoff, std::uint64_t{phnum} * phentsize, "the program header table");

    BootImage image;
    int loads = 0;
    for (unsigned i = 0; i < phnum; ++i) {
        const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
        if (r.u32(ph) != pt_load) continue;
        if (++loads > 1) throw LoadError(path + ": more than one PT_LOAD segment");
        const std::uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8);
        const std::uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
        r.need(offset, filesz, "the PT_LOAD segment");
        if (memsz != filesz) throw LoadError(path + ": PT_LOAD memory size differs from its file size");
        image.bytes.assign(file.begin() + offset, file.begin() + offset + filesz);
        image.vaddr = vaddr;
    }
    if (loads == 0) throw LoadError(path + ": no PT_LOAD segment");
    if (image.bytes.empty()) throw LoadError(path + ": empty PT_LOAD segment");
    if (entry - image.vaddr >= image.bytes.size())
        throw LoadError(path + ": entry point lies outside the PT_LOAD segment");
    image.entry = entry;
    return image;
}

BootImage read_raw_image(const std::string& path, std::uint32_t load_address) {
    BootImage image;
    image.bytes = read_file(path);
    if (image.bytes.empty()) throw LoadError(path + ": empty file");
    image.vaddr = load_address;
    image.entry = load_address;
    return image;
}

std::vector<LoadSegment> read_load_segments(const std::string& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    const Reader r{file, path};
    check_elf_header(r, 0);
    const std::uint32_t phoff = r.u32(0x1C);
    const std::uint16_t phentsize = r.u16(0x2A), phnum = r.u16(0x2C);
    if (phnum != 0 && phentsize < 32) throw LoadError(path + ": bad program header entry size");
    r.need(phoff, std::uint64_t{phnum} * phentsize, "the program header table");
    std::vector<LoadSegment> segments;
    for (unsigned i = 0; i < phnum; ++i) {
        const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
        if (r.u32(ph) != pt_load) continue;
        const std::uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), filesz = r.u32(ph + 16);
        if (filesz == 0) continue;
        r.need(offset, filesz, "a PT_LOAD segment");
        segments.push_back({vaddr, {file.begin() + offset, file.begin() + offset + filesz}});
    }
    return segments;
}

std::vector<Symbol> read_symbols(const std::string& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    const Reader r{file, path};
    check_elf_header(r, 0);
    const std::uint32_t shoff = r.u32(0x20);
    const std::uint16_t shentsize = r.u16(0x2E), shnum = r.u16(0x30);
    if (shnum != 0 && shentsize < 40) throw LoadError(path + ": bad section header entry size");
    r.need(shoff, std::uint64_t{shnum} * shentsize, "the section header table");
    std::vector<Symbol> symbols;
    for (unsigned i = 0; i < shnum; ++i) {
        const std::uint64_t sh = shoff + std::uint64_t{i} * shentsize;
        if (r.u32(sh + 4) != sht_symtab) continue;
        const std::uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
        const std::uint32_t entsize = r.u32(sh + 36);
        if (link >= shnum || entsize < 16) throw LoadError(path + ": bad symbol table header");
        const std::uint64_t strsh = shoff + std::uint64_t{link} * shentsize;
        const std::uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
        r.need(off, size, "the symbol table");
        r.need(stroff, strsize, "the string table");
        for (std::uint64_t e = off; e + 16 <= std::uint64_t{off} + size; e += entsize) {
            const std::uint32_t name = r.u32(e);
            if (name == 0 || name >= strsize) continue;
            const char* s = reinterpret_cast<const char*>(file.data() + stroff + name);
            Symbol sym;
            sym.name.assign(s, strnlen(s, strsize - name));
            sym.value = r.u32(e + 4);
            sym.size = r.u32(e + 8);
            sym.function = (file[e + 12] & 0xF) == stt_func;
            symbols.push_back(std::move(sym));
        }
    }
    if (symbols.empty()) throw LoadError(path + ": no symbols");
    return symbols;
}

}  // namespace bootsim
