/*
 * Reads whole files and takes from them what a run needs: the image with its entry, the loadable
 * bytes or the symbols. The ELF readers load the bytes with read_file and then parse them inside
 * naming, so that a parser error also becomes a LoadError with the path. The results own copies of
 * their data, because the file buffer is local to the reader.
 */
#include "tools/bootsim/image_file.hpp"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "tools/common/elf32.hpp"

namespace bootsim {
namespace {

// The header as bootsim needs it: a MIPS file, and ET_EXEC when `executable`.
elf32::file open_elf(const std::vector<std::uint8_t>& bytes, const std::string& path, bool executable) {
    if (bytes.empty()) throw LoadError(path + ": empty file");
    // The parser's own errors leave this function as elf32::error, so it has to be called inside
    // naming.
    const elf32::file f(bytes);
    if (f.header().machine != EM_MIPS) throw LoadError(path + ": not a MIPS ELF file");
    if (executable && f.header().type != ET_EXEC) throw LoadError(path + ": not an executable (ET_EXEC) ELF file");
    return f;
}

// Runs `read` with the reader's errors as LoadErrors naming the file.
template <typename Read>
auto naming(const std::string& path, Read read) {
    try {
        return read();
    } catch (const elf32::error& e) {
        // Only the parser's errors are rewritten. A LoadError thrown by read passes through
        // unchanged, so the path is not put in front twice.
        throw LoadError(path + ": " + e.what());
    }
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
    struct stat st {};
    // Asked before opening, because opening a directory as a stream can succeed on Linux, and
    // because the size for the buffer comes from here.
    if (::stat(path.c_str(), &st) != 0) throw LoadError(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw LoadError(path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open: " + std::strerror(errno));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    // A read that ends short, for example when the file shrank after stat, sets the stream's fail
    // bit and is refused. An empty file is returned as an empty vector, and the callers decide
    // what that means.
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw LoadError(path + ": read error");
    return bytes;
}

BootImage read_boot_image(const std::string& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    return naming(path, [&] {
        const elf32::file f = open_elf(file, path, true);
        BootImage image;
        int loads = 0;
        for (const elf32::segment& p : f.segments()) {
            if (p.type != PT_LOAD) continue;
            // Counted before the contents are looked at, so even an empty second segment is
            // refused.
            if (++loads > 1) throw LoadError(path + ": more than one PT_LOAD segment");
            const auto bytes = f.segment_bytes(p, "the PT_LOAD segment");
            // A larger memory size would ask for zeroed space after the file bytes, which
            // BootImage cannot express.
            if (p.memsz != p.filesz) throw LoadError(path + ": PT_LOAD memory size differs from its file size");
            image.bytes.assign(bytes.begin(), bytes.end());
            image.vaddr = p.vaddr;
        }
        if (loads == 0) throw LoadError(path + ": no PT_LOAD segment");
        if (image.bytes.empty()) throw LoadError(path + ": empty PT_LOAD segment");
        // One unsigned test covers both sides: an entry below vaddr wraps to a huge offset, as
        // 0x80000ffc - 0x80001000 gives 0xfffffffc. An entry just past the last byte is refused
        // too.
        if (f.header().entry - image.vaddr >= image.bytes.size())
            throw LoadError(path + ": entry point lies outside the PT_LOAD segment");
        image.entry = f.header().entry;
        return image;
    });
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
    return naming(path, [&] {
        const elf32::file f = open_elf(file, path, false);
        std::vector<LoadSegment> segments;
        for (const elf32::segment& p : f.segments()) {
            // A segment with no file bytes, such as pure bss, has nothing to compare with an
            // image.
            if (p.type != PT_LOAD || p.filesz == 0) continue;
            const auto bytes = f.segment_bytes(p, "a PT_LOAD segment");
            segments.push_back({p.vaddr, {bytes.begin(), bytes.end()}});
        }
        return segments;
    });
}

std::vector<Symbol> read_symbols(const std::string& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    return naming(path, [&] {
        const elf32::file f = open_elf(file, path, false);
        // Kept as a whole because a symbol table's link field is an index into this list.
        const std::vector<elf32::section> sections = f.sections();
        std::vector<Symbol> symbols;
        for (const elf32::section& s : sections) {
            if (s.type != SHT_SYMTAB) continue;
            for (const elf32::symbol& e : f.symbols(s)) {
                // symbols() has checked sh_link; a name outside the string table is no name
                if (e.name == 0 || e.name >= sections[s.link].size) continue;
                symbols.push_back({e.name_text, e.value, e.size, e.type() == STT_FUNC});
            }
        }
        // A stripped file parses well; refusing it here gives a clearer message than a later
        // complaint about one missing name.
        if (symbols.empty()) throw LoadError(path + ": no symbols");
        return symbols;
    });
}

}  // namespace bootsim
