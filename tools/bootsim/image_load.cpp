/*
 * Reads the image and what belongs to it, and fills the Report with the addresses found. The link
 * map is first derived from the image's size alone; if a symbols file is found and matches the
 * image, its values replace that map and also supply halt, the routine table and the LZMA header's
 * place. Most refusals are LoadErrors, thrown after part of the Report is set, while broken link
 * map rules are added to its failures. The routine table is left sorted, which routine_at depends
 * on.
 */
#include "tools/bootsim/image_load.hpp"

#include <algorithm>
#include <cstdio>

#include "image/link_symbols.hpp"
#include "image/lzma_header.hpp"
#include "tools/bootsim/board_rules.hpp"
#include "tools/bootsim/verdicts.hpp"

namespace bootsim {

namespace {

// Without symbols the code part's end is unknown: scan this much, which holds
// the boot stage's code with room to grow (payload words scanned with it get
// hooks that never fire before the kernel entry).
constexpr std::uint32_t unsymbolised_code_scan = 0x8000;

// Symbols the board needs besides the link-time values.
constexpr const char* board_symbols[] = {"boot_main", "halt"};

// The first match wins when a name occurs twice. The pointer leads into the caller's vector and
// lasts as long as that does.
const Symbol* find(const std::vector<Symbol>& symbols, std::string_view name) {
    for (const Symbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

// The first link's loadable bytes are the raw image, placed from the link
// address: a .boot.elf left beside an image by another build differs there,
// and its symbols would describe code that is not the image's.
void check_symbols_belong_to_image(const std::string& symbols_path, const std::string& image_path,
                                   const std::vector<std::uint8_t>& raw) {
    for (const LoadSegment& segment : read_load_segments(symbols_path)) {
        const std::uint64_t offset = std::uint64_t{segment.vaddr} - memory_map::link_address;
        std::optional<std::uint64_t> differs;
        // A segment below the link address has wrapped to a huge offset, so it is tested by
        // address first. The reported offset is capped at the image's size: offset 0x6000 in a
        // 0x5000-byte image is shown as 0x5000.
        if (segment.vaddr < memory_map::link_address || offset >= raw.size()) {
            differs = std::min<std::uint64_t>(offset, raw.size());
        } else {
            const auto from = raw.begin() + static_cast<std::ptrdiff_t>(offset);
            // With both ends given, mismatch stops at the shorter range. A segment that matches
            // but runs past the image's end therefore counts as different, at the image's size.
            const auto first_difference = std::mismatch(segment.bytes.begin(), segment.bytes.end(), from, raw.end()).first;
            if (first_difference != segment.bytes.end())
                differs = offset + static_cast<std::uint64_t>(first_difference - segment.bytes.begin());
        }
        if (differs)
            throw LoadError(symbols_path + ": this .boot.elf belongs to another build: its loadable bytes are not " +
                            image_path + "'s (they differ at offset " + hex32(static_cast<std::uint32_t>(*differs)) +
                            " of the raw image). Rebuild the image, or pass --symbols with the .boot.elf built "
                            "with it, or --no-symbols");
    }
}

std::optional<std::string> symbols_beside_image(const Options& o) {
    // A path the user named is returned untested, so a missing file becomes an error when it is
    // read. A missing file beside the image just means there are no symbols.
    if (o.symbols_path || o.no_symbols) return o.symbols_path;
    const std::string beside = o.image_path + ".boot.elf";
    if (FILE* f = std::fopen(beside.c_str(), "rb")) {
        std::fclose(f);
        return beside;
    }
    return std::nullopt;
}

void read_symbols_into(LoadedImage& l, const std::string& path, const Options& o, Report& r) {
    const auto raw_size = static_cast<std::uint32_t>(l.image.bytes.size());
    // Done before any symbol is used, so that addresses from another build do not get into the
    // report.
    check_symbols_belong_to_image(path, o.image_path, l.image.bytes);
    const std::vector<Symbol> symbols = read_symbols(path);
    const auto value = [&](std::string_view name) {
        const Symbol* s = find(symbols, name);
        if (!s) throw LoadError(path + ": no symbol " + std::string(name));
        return s->value;
    };
    // Called for the throw alone: a missing name is refused before the report is touched. The
    // unchecked find of "halt" below relies on this loop.
    for (const char* name : board_symbols) value(name);
    for (std::string_view name : link_symbols::names) value(name);
    r.symbols = true;
    r.boot_main_address = value("boot_main");
    r.payload_start = value("payload_start");
    r.link = {value("payload_end"), value("relocation_end"), value("bss_start"), value("bss_end"), value("stack_top")};
    l.halt = *find(symbols, "halt");
    if (const Symbol* s = find(symbols, "startup")) l.startup = *s;
    // Catches what the segment comparison cannot: an image with extra bytes after the last segment
    // still matches there, but its size differs from payload_end's offset.
    if (r.link.payload_end - memory_map::link_address != raw_size)
        throw LoadError(path + ": payload_end does not match the image's size (wrong symbols file?)");
    r.decoder_workspace = value("decoder_workspace");
    for (std::string& f : link_map_failures(r)) r.failures.push_back(std::move(f));
    l.code_size = r.payload_start - memory_map::link_address;
    // Also refuses a payload_start below the link address, since the subtraction above then wraps
    // to a huge size.
    if (l.code_size > raw_size) throw LoadError(path + ": payload_start lies outside the image");
    // A function of size zero could not match any address in routine_at, so it is left out.
    for (const Symbol& s : symbols)
        if (s.function && s.size != 0) l.routines.push_back(s);
    std::sort(l.routines.begin(), l.routines.end(), [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
    // The header is read only if all of it lies inside the image; otherwise properties and
    // header_size keep their initial values.
    if (l.code_size + memory_map::lzma_header_size <= raw_size) {
        const lzma_header::fields header = lzma_header::read(l.image.bytes.data() + l.code_size);
        l.properties = header.properties;
        l.header_size = static_cast<std::uint32_t>(header.size);  // the boot stage reads the low half
    }
}

}  // namespace

LoadedImage load_image(const Options& o, std::uint32_t ram_size, Report& r) {
    LoadedImage l;
    if (o.raw)
        l.image = read_raw_image(o.image_path, o.load_address.value_or(memory_map::kernel_load_address));
    else
        l.image = read_boot_image(o.image_path);
    BootImage& image = l.image;
    if (!o.raw && o.load_address) {
        // The entry moves with the image: with vaddr 0x80001000, entry 0x80001040 and a load
        // address of 0x80400000, it becomes 0x80400040. A raw image was already placed by its
        // reader.
        const std::uint32_t entry_offset = image.entry - image.vaddr;
        image.vaddr = *o.load_address;
        image.entry = image.vaddr + entry_offset;
    }
    const auto raw_size = static_cast<std::uint32_t>(image.bytes.size());
    // Recorded before the checks below, so the report holds these values even when the image is
    // refused.
    r.load_address = image.vaddr;
    r.entry_address = image.entry;
    r.raw_size = raw_size;
    // The command line checked only an address given as an option; the image's own p_vaddr and the
    // raw default are checked here.
    if (auto why = load_address_problem(image.vaddr, ram_size))
        throw LoadError("load address " + hex32(image.vaddr) + " " + *why);
    // The sum is made in 64 bits so that it cannot wrap. An image that ends exactly at the end of
    // RAM still fits.
    if (memory_map::physical(image.vaddr) + std::uint64_t{raw_size} > ram_size)
        throw LoadError("the image at " + hex32(image.vaddr) + " (" + std::to_string(raw_size) +
                        " bytes) lies outside RAM (KSEG0/KSEG1 over " + std::to_string(ram_size) + " bytes)");

    // These two values hold for a run without symbols; read_symbols_into overwrites both.
    r.link = memory_map::derive_link_map(raw_size);
    l.code_size = std::min(raw_size, unsymbolised_code_scan);
    if (const auto path = symbols_beside_image(o); path && !o.no_symbols) read_symbols_into(l, *path, o, r);
    if (o.expect_kernel_path) l.expected_kernel = read_file(*o.expect_kernel_path);
    return l;
}

const Symbol* routine_at(const std::vector<Symbol>& routines, std::uint32_t address) {
    // Finds the first routine that starts after the address, so the one before it is the only
    // candidate. The list must be sorted by value.
    auto it = std::upper_bound(routines.begin(), routines.end(), address,
                               [](std::uint32_t a, const Symbol& s) { return a < s.value; });
    if (it == routines.begin()) return nullptr;
    --it;
    // The size test rejects gaps between routines: for one at 0x80001000 of size 0x40, address
    // 0x80001030 matches (0x30 < 0x40) and 0x80001050 gives nullptr.
    return address - it->value < it->size ? &*it : nullptr;
}

}  // namespace bootsim
