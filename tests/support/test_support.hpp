// Host test support: run the real image build (the build-image program) on given
// kernel bytes or a stream file, and read the ELF files it produces.
//
//   auto dir = test_support::scratch_dir();
//   auto r = test_support::build_boot_image(dir, kernel_bytes, {.lc = 3});
//   ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
//   test_support::elf32 image(test_support::read_file(r.image));
//
// build_boot_image always passes the exact program, boot stage object and
// encoder paths of this build (compile definitions from CMake), so it never
// depends on the working directory or on a default build tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/elf32.hpp"

namespace test_support {

using bytes = std::vector<std::uint8_t>;

// Paths of this build: the build-image program, the source tree,
// <target tree>/image/bootstage.o, lzma_pack.
std::filesystem::path build_image_tool();
std::filesystem::path source_dir();
std::filesystem::path bootstage_object();
std::filesystem::path lzma_pack_tool();

// A fresh, empty directory under <host tree>/test-scratch, removed by nobody
// (make clean does): a failed run stays inspectable.
std::filesystem::path scratch_dir();

bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);  // read_file as characters
void write_file(const std::filesystem::path& path, const bytes& data);

// Settings passed to build-image; unset ones keep its defaults.
struct image_settings {
    std::optional<unsigned> lc, lp, pb;
    std::optional<std::uint64_t> dict_size;
    std::optional<std::uint64_t> ram_size;
    std::optional<std::filesystem::path> bootstage;  // instead of this build's bootstage.o
    bool allow_bad_stream = false;                   // --allow-bad-stream: a stream built bad on purpose
    std::vector<std::string> extra_args;             // appended verbatim
};

struct build_result {
    int exit_status = -1;     // the script's exit status (-1: did not run or killed)
    std::string stderr_text;  // everything it wrote to stderr
    std::filesystem::path image;     // <output>
    std::filesystem::path boot_elf;  // <output>.boot.elf, the first link
    std::filesystem::path map;       // <output>.map
    std::filesystem::path listing;   // <output>.lst
};

// Writes `kernel` to dir/kernel.bin and builds dir/boot.elf from it.
build_result build_boot_image(const std::filesystem::path& dir, const bytes& kernel,
                              const image_settings& settings = {});

// The file-based forms: an existing kernel raw image or a ready .lzma stream
// (--kernel or --stream), output at `output`.
enum class input_kind { kernel, stream };
build_result build_boot_image_from(input_kind kind, const std::filesystem::path& input,
                                   const std::filesystem::path& output,
                                   const image_settings& settings = {});

// The command line that runs lzma_pack with `args` from `in` to `out`, and a
// run of it on `kernel` in `dir`: the stream, empty when lzma_pack fails.
std::string lzma_pack_command(const std::string& args, const std::filesystem::path& in,
                              const std::filesystem::path& out);
bytes lzma_pack(const std::filesystem::path& dir, const bytes& kernel, const std::string& args = "");

// Everything below a folder as it stands, symlinks not followed: each entry
// by its path relative to the folder, with its kind and a regular file's
// bytes or a link's target. Two snapshots compare equal only when nothing
// was added, removed or changed by a byte; a failing comparison prints sizes
// and hashes, not the bytes.
struct folder_entry {
    std::string kind;  // "file", "link", "directory" or "special"
    std::string content;  // a file's bytes, a link's target
    bool operator==(const folder_entry&) const = default;
};
void PrintTo(const folder_entry& e, std::ostream* os);
std::map<std::string, folder_entry> snapshot(const std::filesystem::path& dir);

// Runs `command` through /bin/sh; returns its exit status and fills `out`
// with its stdout (stderr is left alone unless the command redirects it).
int run_command(const std::string& command, std::string* out = nullptr);
std::string shell_quote(const std::string& s);

// The little-endian 32-bit word at b[off].
inline std::uint32_t le32(const bytes& b, std::size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t{b[off + 3]} << 24);
}

// The image build's ELF files through the tools' reader (tools/common/elf32),
// owning their bytes and with the tables read up front: the raw headers and
// tables as stored, with no interpretation beyond names. Throws elf32::error
// (a std::runtime_error) on a truncated or non-ELF32 file.
using elf_header = ::elf32::header;
using elf_segment = ::elf32::segment;
using elf_section = ::elf32::section;
using elf_symbol = ::elf32::symbol;

class elf32 {
public:
    explicit elf32(bytes file);

    const bytes& file() const { return file_; }
    const elf_header& header() const { return header_; }
    const std::vector<elf_segment>& segments() const { return segments_; }
    const std::vector<elf_section>& sections() const { return sections_; }
    // Name of section i through e_shstrndx.
    std::string section_name(std::size_t i) const;
    // Index of the first section called `name`, if any.
    std::optional<std::size_t> find_section(const std::string& name) const;
    // The bytes a section occupies in the file (empty for SHT_NOBITS).
    bytes section_bytes(std::size_t i) const;
    // The bytes segment i holds in the file (p_filesz of them).
    bytes segment_bytes(std::size_t i) const;
    // Entries of the first SHT_SYMTAB, in table order, index 0 included.
    std::vector<elf_symbol> symbols() const;
    // The first symbol called `name`, and its value.
    std::optional<elf_symbol> symbol(const std::string& name) const;
    std::optional<std::uint32_t> symbol_value(const std::string& name) const;

private:
    // A reader over file_, made afresh so that copies of this never share one.
    ::elf32::file reader() const { return ::elf32::file(file_); }

    bytes file_;
    elf_header header_{};
    std::vector<elf_segment> segments_;
    std::vector<elf_section> sections_;
};

}  // namespace test_support
