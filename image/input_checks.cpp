#include "image/input_checks.hpp"

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "image/memory_map.hpp"
#include "tools/common/number_text.hpp"

namespace image_checks {

namespace {

constexpr std::uint64_t dict_size_min = LZMA_DICT_MIN;
constexpr std::uint64_t dict_size_max = LZMA_DICT_MAX;
constexpr std::uint64_t ram_size_max = 1ull << 32;
constexpr std::uint64_t mib = 1ull << 20;


problem refuse(std::string message, std::vector<std::string> advice = {}) {
    problem p{{std::move(message)}};
    for (std::string& line : advice) p.lines.push_back(std::move(line));
    return p;
}

// A value as the user gave it; an empty one would vanish from the message.
std::string shown(const std::string& text) { return text.empty() ? "\"\"" : text; }

std::uint32_t elf_half(const std::uint8_t* at, bool big_endian) {
    return big_endian ? (std::uint32_t{at[0]} << 8 | at[1]) : (std::uint32_t{at[1]} << 8 | at[0]);
}

}  // namespace

std::variant<settings, problem> check_settings(const settings_text& given) {
    settings out;
    out.ram_size = memory_map::default_ram_size;
    // The SDK 9.22 encoder (LzmaEnc_SetProps) takes lc 0-8, lp 0-4, pb 0-4 each
    // on its own, with no limit on lc + lp; the .lzma format has the same ranges.
    struct field {
        const char* name;
        const std::optional<std::string>& text;
        std::uint32_t max;
        std::uint32_t& value;
    };
    for (const field& f : {field{"lc", given.lc, LZMA_LC_MAX, out.lc}, field{"lp", given.lp, LZMA_LP_MAX, out.lp},
                           field{"pb", given.pb, LZMA_PB_MAX, out.pb}}) {
        if (!f.text) continue;
        const auto v = number_text::parse_number(*f.text);
        if (!v || *v > f.max)
            return refuse("invalid --" + std::string(f.name) + " " + shown(*f.text) +
                              ": the .lzma format and the LZMA SDK 9.22 encoder accept " + f.name + " 0 to " +
                              std::to_string(f.max),
                          {"(lc 0-" + std::to_string(LZMA_LC_MAX) + ", lp 0-" + std::to_string(LZMA_LP_MAX) + ", pb 0-" +
                           std::to_string(LZMA_PB_MAX) + ", each on its own; lc + lp is not limited)"});
        f.value = static_cast<std::uint32_t>(*v);
    }
    if (given.dict_size) {
        const auto v = number_text::parse_number(*given.dict_size);
        if (!v || *v < dict_size_min || *v > dict_size_max)
            return refuse("invalid --dict-size " + shown(*given.dict_size) +
                          ": the LZMA SDK 9.22 encoder accepts " + std::to_string(dict_size_min) + " to " +
                          std::to_string(dict_size_max) + " bytes");
        out.dict_size = static_cast<std::uint32_t>(*v);
    }
    if (given.ram_size) {
        const auto v = number_text::parse_size(*given.ram_size);
        if (!v || *v == 0 || *v > ram_size_max)
            return refuse("invalid --ram-size " + shown(*given.ram_size) +
                          ": give the board's RAM as 1 byte to 4 GiB (0x100000000), in bytes or with K, M or G, "
                          "e.g. 64M or 0x4000000");
        out.ram_size = *v;
    }
    return out;
}

std::optional<problem> check_input_size(input_kind kind, std::string_view name, std::uint64_t size) {
    const std::uint64_t limit = memory_map::kernel_area_limit;
    const std::string file(name);
    if (kind == input_kind::kernel) {
        if (size > limit)
            return refuse("kernel " + file + " is " + std::to_string(size) + " bytes, larger than the kernel area's " +
                              std::to_string(limit) + " bytes (KERNEL_AREA_LIMIT)",
                          {"decoded at " + number_text::hex_text(memory_map::kernel_load_address, 8) +
                           " it must end at or below the link address " + number_text::hex_text(memory_map::link_address, 8) +
                           "; use a smaller kernel"});
        return std::nullopt;
    }
    if (size < memory_map::lzma_header_size)
        return refuse("stream " + file + " is " + std::to_string(size) + " bytes, shorter than the " +
                          std::to_string(memory_map::lzma_header_size) + "-byte .lzma header",
                      {"the boot stage reads the whole header before it tests anything"});
    if (size > limit)
        return refuse("stream " + file + " is " + std::to_string(size) + " bytes: the raw image would be larger than " +
                          std::to_string(limit) + " bytes",
                      {"loaded at " + number_text::hex_text(memory_map::kernel_load_address, 8) + " it must end below physical " +
                       number_text::hex_text(memory_map::physical(memory_map::link_address), 8) +
                       ", or the start-up copy overwrites its own source"});
    return std::nullopt;
}

std::optional<problem> check_kernel_kind(const std::uint8_t* head, std::size_t size) {
    constexpr std::size_t header_needed = offsetof(Elf32_Ehdr, e_machine) + 2;
    static_assert(offsetof(Elf32_Ehdr, e_type) == offsetof(Elf64_Ehdr, e_type) &&
                  offsetof(Elf32_Ehdr, e_machine) == offsetof(Elf64_Ehdr, e_machine));
    if (size < header_needed || !std::equal(head, head + SELFMAG, ELFMAG)) return std::nullopt;
    const std::uint8_t elf_class = head[EI_CLASS], data = head[EI_DATA];
    if ((elf_class != ELFCLASS32 && elf_class != ELFCLASS64) || (data != ELFDATA2LSB && data != ELFDATA2MSB))
        return std::nullopt;
    const bool big_endian = data == ELFDATA2MSB;
    // A shared library (ET_DYN) or an object is some other file that happens
    // to begin so; only an executable is surely the kernel in the wrong form.
    if (elf_half(head + offsetof(Elf32_Ehdr, e_type), big_endian) != ET_EXEC ||
        elf_half(head + offsetof(Elf32_Ehdr, e_machine), big_endian) != EM_MIPS)
        return std::nullopt;
    return refuse("the kernel is a MIPS ELF executable (a vmlinux), not the raw image that must stand at " +
                      number_text::hex_text(memory_map::kernel_load_address, 8),
                  {"the boot stage would decode its ELF header there and jump into it",
                   "make the raw image and build from that: objcopy -O binary vmlinux kernel.bin"});
}

std::optional<problem> check_raw_image_size(std::uint64_t raw_size) {
    const std::uint64_t limit = memory_map::kernel_area_limit;
    if (raw_size <= limit) return std::nullopt;
    const std::uint64_t load = memory_map::physical(memory_map::kernel_load_address);
    return refuse("raw image too large: " + std::to_string(raw_size) + " bytes (" + number_text::hex_text(raw_size) +
                      "), more than the kernel area's " + std::to_string(limit) + " bytes (KERNEL_AREA_LIMIT)",
                  {"loaded at " + number_text::hex_text(memory_map::kernel_load_address, 8) + " it would end at physical " +
                       number_text::hex_text(load + raw_size, 8) + ", past physical " + number_text::hex_text(load + limit, 8) +
                       " where the start-up copy writes the boot stage: it would overwrite its own source",
                   "use a smaller kernel or stream"});
}

std::optional<problem> check_ram(input_kind kind, std::uint64_t ram_size, std::uint32_t relocation_end,
                                 std::uint32_t decoder_workspace, std::uint32_t properties) {
    if (relocation_end < memory_map::link_address)
        return refuse("the link ends at " + number_text::hex_text(relocation_end, 8) + " (relocation_end), below the link address " +
                          number_text::hex_text(memory_map::link_address, 8) + ": no RAM size holds it",
                      {"the boot stage object or the link script is broken"});
    const std::uint64_t load_end = std::uint64_t{memory_map::physical(memory_map::kernel_load_address)} +
                                   (relocation_end - memory_map::link_address);
    const bool workspace_used = properties < LZMA_PROPERTIES_LIMIT;
    const std::uint32_t lc_lp = workspace_used ? memory_map::lc_plus_lp(properties) : 0;
    const auto workspace_end = [&](std::uint32_t sum) {
        return std::uint64_t{memory_map::physical(decoder_workspace)} + memory_map::workspace_size(sum);
    };
    const std::uint64_t needed = workspace_used ? std::max(load_end, workspace_end(lc_lp)) : load_end;
    if (needed <= ram_size) return std::nullopt;

    const std::string ram = number_text::hex_text(ram_size) + " (--ram-size)";
    std::string message = load_end > ram_size
                              ? "the start-up copy reads up to physical " + number_text::hex_text(load_end, 8) +
                                    ", beyond the RAM size " + ram
                              : "the decoder workspace for lc + lp = " + std::to_string(lc_lp) + " ends at physical " +
                                    number_text::hex_text(workspace_end(lc_lp), 8) + ", beyond the RAM size " + ram;
    std::vector<std::string> advice{
        "--ram-size " + number_text::hex_text(needed) + " (or, rounded up, --ram-size " +
        std::to_string((needed + mib - 1) / mib) + "M) would suffice: the smallest RAM that holds the start-up copy's " +
        (workspace_used ? "load area and the decoder workspace" : "load area")};
    // Smaller lc/lp shrink only the workspace, and only a kernel build chooses them.
    if (kind == input_kind::kernel && workspace_used && load_end <= ram_size && workspace_end(0) <= ram_size) {
        std::uint32_t fits = 0;
        while (fits + 1 < lc_lp && workspace_end(fits + 1) <= ram_size) ++fits;
        advice.push_back("or keep this RAM and build with smaller --lc/--lp: the workspace for lc + lp = " +
                         std::to_string(fits) + (fits == 0 ? "" : " or less") + " fits");
    }
    return refuse(std::move(message), std::move(advice));
}

}  // namespace image_checks
