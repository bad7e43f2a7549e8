/*
 * Runs the real build tools as child processes and reads back what they leave on disk. Input bytes
 * are written to a scratch folder, a shell command is put together from quoted paths and optional
 * settings, and run_command returns its exit status and output. Failed tool runs come back as a
 * status or an empty result for the test to judge, while file errors in the helpers throw. The
 * elf32 class keeps the file's bytes and tables, and looks up sections and symbols through a
 * reader made for each query.
 */
#include "tests/support/test_support.hpp"

#include <elf.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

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
    // mkdtemp replaces the X's in place, so the string it was given afterwards holds the new
    // folder's name. Each call makes another folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    return pattern;
}

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take the bytes as they are; formatted reading would skip whitespace.
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
    const bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const fs::path& path, const bytes& data) {
    // Truncating matters when a test builds twice in one folder: a shorter second file must not
    // keep the tail of the first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Inside single quotes the shell leaves everything alone except the quote itself, so that one is
// written as close, escaped quote, reopen: it's becomes 'it'\''s'. An empty string becomes '' and
// still counts as an argument.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Returns -1 when the command could not be started or was ended by a signal. Output is appended to
// `out`, so a string that already holds text keeps it.
int run_command(const std::string& command, std::string* out) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    // Reads to the end even when no `out` is given, so that the command cannot block on a full
    // pipe before pclose waits for it.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    const int status = pclose(p);
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// `args` goes in unquoted so that the shell splits it into separate options; a caller must quote
// any special character in it. The paths are quoted here.
std::string lzma_pack_command(const std::string& args, const fs::path& in, const fs::path& out) {
    return shell_quote(lzma_pack_tool().string()) + " " + args + " " + shell_quote(in.string()) + " " +
           shell_quote(out.string());
}

// The file names are fixed, so a second run in the same folder replaces the first one's files.
bytes lzma_pack(const fs::path& dir, const bytes& kernel, const std::string& args) {
    const auto in = dir / "pack-in.bin";
    const auto out = dir / "pack-out.lzma";
    write_file(in, kernel);
    if (run_command(lzma_pack_command(args, in, out)) != 0) return {};
    return read_file(out);
}

// Unset options are left off the command line, which lets the tool's own defaults apply. The boot
// stage object is passed in each case, either the caller's or this build's.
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
    // Quoted one by one, so an entry with spaces remains a single argument.
    for (const auto& a : settings.extra_args) cmd += " " + shell_quote(a);

    // The paths are derived from the output name and filled in even when the build fails, so check
    // exit_status before opening them. An output of boot.elf gives boot.elf.boot.elf for the first
    // link.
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

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// folder_entry.
void PrintTo(const folder_entry& e, std::ostream* os) {
    *os << e.kind;
    if (e.kind == "file")
        *os << " of " << e.content.size() << " bytes (hash " << std::hash<std::string>{}(e.content) << ")";
    if (e.kind == "link") *os << " to " << e.content;
}

std::map<std::string, folder_entry> snapshot(const fs::path& dir) {
    std::map<std::string, folder_entry> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Gives the type of the entry itself; status() would follow a link and report its target
        // instead.
        const auto s = e.symlink_status();
        // Keys are relative to the folder, so snapshots of two different folders can be compared.
        folder_entry& entry = out[e.path().lexically_relative(dir).string()];
        if (fs::is_symlink(s)) entry = {"link", fs::read_symlink(e.path()).string()};
        else if (fs::is_regular_file(s)) entry = {"file", read_text(e.path())};
        else if (fs::is_directory(s)) entry = {"directory", ""};
        else entry = {"special", ""};
    }
    return out;
}

// ---- ELF files ----

elf32::elf32(bytes file) : file_(std::move(file)) {
    // The leading :: selects the tools' namespace, because in here plain elf32 names this class.
    // Parsing in the constructor makes a malformed file throw before an object exists.
    const ::elf32::file f = reader();
    header_ = f.header();
    segments_ = f.segments();
    sections_ = f.sections();
}

// An index past the table gives an empty name, whereas section_bytes and segment_bytes throw
// std::out_of_range for one.
std::string elf32::section_name(std::size_t i) const {
    return i < sections_.size() ? reader().section_name(sections_[i]) : std::string();
}

std::optional<std::size_t> elf32::find_section(const std::string& name) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (section_name(i) == name) return i;
    return std::nullopt;
}

bytes elf32::section_bytes(std::size_t i) const {
    const auto b = reader().section_bytes(sections_.at(i));
    return bytes(b.begin(), b.end());
}

bytes elf32::segment_bytes(std::size_t i) const {
    const auto b = reader().segment_bytes(segments_.at(i));
    return bytes(b.begin(), b.end());
}

// A file without a symbol table gives an empty list, so a lookup by name then finds nothing and
// does not throw.
std::vector<elf_symbol> elf32::symbols() const {
    for (const elf_section& s : sections_)
        if (s.type == SHT_SYMTAB) return reader().symbols(s);
    return {};
}

// Reads the symbol table again on each call and takes the first match in table order.
std::optional<elf_symbol> elf32::symbol(const std::string& name) const {
    for (const elf_symbol& s : symbols())
        if (s.name_text == name) return s;
    return std::nullopt;
}

// An empty result means that there is no such symbol, which keeps it apart from a symbol whose
// value is 0.
std::optional<std::uint32_t> elf32::symbol_value(const std::string& name) const {
    const auto s = symbol(name);
    return s ? std::optional<std::uint32_t>(s->value) : std::nullopt;
}

}  // namespace test_support
