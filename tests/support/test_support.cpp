#include "tests/support/test_support.hpp"

#include <sys/wait.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

static_assert(std::endian::native == std::endian::little, "the ELF reader copies little-endian fields as they stand");

namespace test_support {

namespace fs = std::filesystem;

fs::path build_image_tool() { return TEST_SUPPORT_BUILD_IMAGE; }
fs::path source_dir() { return TEST_SUPPORT_SOURCE_DIR; }
fs::path bootstage_object() { return TEST_SUPPORT_BOOTSTAGE; }
fs::path lzma_pack_tool() { return TEST_SUPPORT_LZMA_PACK; }

fs::path scratch_dir() {
    const fs::path root = TEST_SUPPORT_SCRATCH_ROOT;
    fs::create_directories(root);
    std::string pattern = (root / "run.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    return pattern;
}

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
    const bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const fs::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

int run_command(const std::string& command, std::string* out) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    const int status = pclose(p);
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::string lzma_pack_command(const std::string& args, const fs::path& in, const fs::path& out) {
    return shell_quote(lzma_pack_tool().string()) + " " + args + " " + shell_quote(in.string()) + " " +
           shell_quote(out.string());
}

bytes lzma_pack(const fs::path& dir, const bytes& kernel, const std::string& args) {
    const auto in = dir / "pack-in.bin";
    const auto out = dir / "pack-out.lzma";
    write_file(in, kernel);
    if (run_command(lzma_pack_command(args, in, out)) != 0) return {};
    return read_file(out);
}

build_result build_boot_image_from(input_kind kind, const fs::path& input, const fs::path& output,
                                   const image_settings& settings) {
    std::string cmd = shell_quote(build_image_tool().string());
    cmd += kind == input_kind::kernel ? " --kernel " : " --stream ";
    cmd += shell_quote(input.string());
    cmd += " --output " + shell_quote(output.string());
    cmd += " --bootstage " + shell_quote((settings.bootstage ? *settings.bootstage : bootstage_object()).string());
    cmd += " --pack " + shell_quote(lzma_pack_tool().string());
    if (settings.lc) cmd += " --lc " + std::to_string(*settings.lc);
    if (settings.lp) cmd += " --lp " + std::to_string(*settings.lp);
    if (settings.pb) cmd += " --pb " + std::to_string(*settings.pb);
    if (settings.dict_size) cmd += " --dict-size " + std::to_string(*settings.dict_size);
    if (settings.ram_size) cmd += " --ram-size " + std::to_string(*settings.ram_size);
    if (settings.allow_bad_stream) cmd += " --allow-bad-stream";
    for (const auto& a : settings.extra_args) cmd += " " + shell_quote(a);

    build_result r;
    r.image = output;
    r.boot_elf = output.string() + ".boot.elf";
    r.map = output.string() + ".map";
    r.listing = output.string() + ".lst";
    // stderr into stdout, stdout dropped: the script prints nothing else.
    r.exit_status = run_command(cmd + " 2>&1 >/dev/null", &r.stderr_text);
    return r;
}

build_result build_boot_image(const fs::path& dir, const bytes& kernel, const image_settings& settings) {
    write_file(dir / "kernel.bin", kernel);
    return build_boot_image_from(input_kind::kernel, dir / "kernel.bin", dir / "boot.elf", settings);
}

// ---- ELF reader ----

namespace {

template <typename T>
T load(const bytes& f, std::size_t off) {
    if (off > f.size() || sizeof(T) > f.size() - off) throw std::runtime_error("ELF file truncated");
    T v;
    std::memcpy(&v, f.data() + off, sizeof(T));
    return v;
}

// Consecutive 32-bit fields of a table entry at `off`, in order.
void load_words(const bytes& f, std::size_t off, std::initializer_list<std::uint32_t*> fields) {
    for (std::uint32_t* field : fields) {
        *field = load<std::uint32_t>(f, off);
        off += 4;
    }
}

std::string c_string(const bytes& f, std::size_t off, std::size_t end) {
    std::string s;
    while (off < end && off < f.size() && f[off] != 0) s += static_cast<char>(f[off++]);
    return s;
}

}  // namespace

elf32::elf32(bytes file) : file_(std::move(file)) {
    if (file_.size() < 52 || std::memcmp(file_.data(), "\x7f" "ELF", 4) != 0 || file_[4] != 1 || file_[5] != 1)
        throw std::runtime_error("not a 32-bit little-endian ELF file");
    const bytes& f = file_;
    std::memcpy(header_.ident, f.data(), 16);
    header_.type = load<std::uint16_t>(f, 0x10);
    header_.machine = load<std::uint16_t>(f, 0x12);
    header_.version = load<std::uint32_t>(f, 0x14);
    header_.entry = load<std::uint32_t>(f, 0x18);
    header_.phoff = load<std::uint32_t>(f, 0x1C);
    header_.shoff = load<std::uint32_t>(f, 0x20);
    header_.flags = load<std::uint32_t>(f, 0x24);
    header_.ehsize = load<std::uint16_t>(f, 0x28);
    header_.phentsize = load<std::uint16_t>(f, 0x2A);
    header_.phnum = load<std::uint16_t>(f, 0x2C);
    header_.shentsize = load<std::uint16_t>(f, 0x2E);
    header_.shnum = load<std::uint16_t>(f, 0x30);
    header_.shstrndx = load<std::uint16_t>(f, 0x32);
    for (std::size_t i = 0; i < header_.phnum; ++i) {
        elf_segment p{};
        load_words(f, header_.phoff + i * 32,
                   {&p.type, &p.offset, &p.vaddr, &p.paddr, &p.filesz, &p.memsz, &p.flags, &p.align});
        segments_.push_back(p);
    }
    for (std::size_t i = 0; i < header_.shnum; ++i) {
        elf_section s{};
        load_words(f, header_.shoff + i * 40,
                   {&s.name, &s.type, &s.flags, &s.addr, &s.offset, &s.size, &s.link, &s.info, &s.addralign,
                    &s.entsize});
        sections_.push_back(s);
    }
}

std::string elf32::section_name(std::size_t i) const {
    if (header_.shstrndx >= sections_.size() || i >= sections_.size()) return {};
    const elf_section& strtab = sections_[header_.shstrndx];
    return c_string(file_, strtab.offset + sections_[i].name, strtab.offset + strtab.size);
}

std::optional<std::size_t> elf32::find_section(const std::string& name) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (section_name(i) == name) return i;
    return std::nullopt;
}

bytes elf32::section_bytes(std::size_t i) const {
    const elf_section& s = sections_.at(i);
    if (s.type == 8 /* SHT_NOBITS */) return {};
    if (s.offset > file_.size() || s.size > file_.size() - s.offset) throw std::runtime_error("section past file end");
    return bytes(file_.begin() + s.offset, file_.begin() + s.offset + s.size);
}

bytes elf32::segment_bytes(std::size_t i) const {
    const elf_segment& s = segments_.at(i);
    if (s.offset > file_.size() || s.filesz > file_.size() - s.offset) throw std::runtime_error("segment past file end");
    return bytes(file_.begin() + s.offset, file_.begin() + s.offset + s.filesz);
}

std::vector<elf_symbol> elf32::symbols() const {
    std::vector<elf_symbol> out;
    for (const elf_section& s : sections_) {
        if (s.type != 2 /* SHT_SYMTAB */) continue;
        const elf_section& str = sections_.at(s.link);
        for (std::size_t o = s.offset; o + 16 <= s.offset + s.size; o += 16) {
            elf_symbol sym{load<std::uint32_t>(file_, o), load<std::uint32_t>(file_, o + 4),
                           load<std::uint32_t>(file_, o + 8), load<std::uint8_t>(file_, o + 12),
                           load<std::uint8_t>(file_, o + 13), load<std::uint16_t>(file_, o + 14), {}};
            sym.name_text = c_string(file_, str.offset + sym.name, str.offset + str.size);
            out.push_back(sym);
        }
        break;
    }
    return out;
}

std::optional<elf_symbol> elf32::symbol(const std::string& name) const {
    for (const elf_symbol& s : symbols())
        if (s.name_text == name) return s;
    return std::nullopt;
}

std::optional<std::uint32_t> elf32::symbol_value(const std::string& name) const {
    const auto s = symbol(name);
    return s ? std::optional<std::uint32_t>(s->value) : std::nullopt;
}

}  // namespace test_support
