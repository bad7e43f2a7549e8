// build-image's input checks (image/input_checks.cpp and stream_check.cpp,
// the code the image build links) on arbitrary settings, input sizes, file
// heads, link results and streams. Each verdict is held against the rules
// worked out here a second way: a number is decimal or 0x hex digits whose
// value strtoull reads without overflow, a size such a number with an
// optional K, M or G, and a setting is accepted exactly when its value is in
// range; a kernel exactly when it fits the kernel area, a stream when it also
// holds its header, a raw image when it fits the kernel area; a kernel file
// is refused exactly when its ELF header reads as a MIPS executable; the RAM
// when the start-up copy's source and the workspace for the stream's lc + lp
// end within it, and a refusal names the smallest RAM that holds both and,
// only for a kernel build that would fit so, the largest smaller lc + lp; a
// stream when the SDK's own one-call decoder (LzmaDecode, with its own
// set-up) decodes its data to the stated size. A refusal always carries a
// message.
#include <elf.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "LzmaDec.h"
#include "image/input_checks.hpp"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "image/stream_check.hpp"
#include "image/texts.h"
#include "tools/common/number_text.hpp"

namespace {

using image_checks::input_kind;
using image_checks::problem;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "image_checks_fuzz: %s\n", why.c_str());
    std::abort();
}

void expect_message(const std::optional<problem>& p) {
    if (p && (p->lines.empty() || p->lines[0].empty())) fail("a refusal without a message");
}

bool says(const problem& p, const std::string& text) {
    return std::any_of(p.lines.begin(), p.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A console text as a refusal quotes it, without its line breaks.
std::string one_line(const char* text) {
    std::string line = text;
    std::erase(line, '\n');
    return line;
}

std::optional<std::uint64_t> reference_number(const std::string& text) {
    static const std::regex hex("0[xX][0-9a-fA-F]+");
    static const std::regex dec("[0-9]+");
    const bool is_hex = std::regex_match(text, hex);
    if (!is_hex && !std::regex_match(text, dec)) return std::nullopt;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + (is_hex ? 2 : 0), nullptr, is_hex ? 16 : 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> reference_size(const std::string& text) {
    static const std::regex size("(0[xX][0-9a-fA-F]+|[0-9]+)([kKmMgG]?)");
    std::smatch m;
    if (!std::regex_match(text, m, size)) return std::nullopt;
    const auto v = reference_number(m[1].str());
    if (!v) return std::nullopt;
    const std::string unit = m[2].str();
    const unsigned __int128 scale = unit.empty()                 ? 1
                                    : (unit == "k" || unit == "K") ? 1ull << 10
                                    : (unit == "m" || unit == "M") ? 1ull << 20
                                                                   : 1ull << 30;
    const unsigned __int128 product = scale * *v;
    if (product > UINT64_MAX) return std::nullopt;
    return static_cast<std::uint64_t>(product);
}

using reader = std::optional<std::uint64_t> (*)(const std::string&);

// Whether the given text (or its absence) reads as a value in [min, max].
bool reference_accepts(const std::optional<std::string>& text, reader read, std::uint64_t min, std::uint64_t max) {
    if (!text) return true;
    const auto v = read(*text);
    return v && *v >= min && *v <= max;
}

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    std::string text = in.ConsumeRandomLengthString(24);
    if (in.ConsumeBool()) text = "0x" + text;
    if (in.ConsumeBool()) text += "kKmMgG"[in.ConsumeIntegralInRange(0, 5)];
    return text;
}

void check_settings(FuzzedDataProvider& in) {
    image_checks::settings_text given;
    given.lc = maybe_text(in);
    given.lp = maybe_text(in);
    given.pb = maybe_text(in);
    given.dict_size = maybe_text(in);
    given.ram_size = maybe_text(in);

    for (const auto* text : {&given.lc, &given.lp, &given.pb, &given.dict_size, &given.ram_size}) {
        if (!*text) continue;
        if (number_text::parse_number(**text) != reference_number(**text)) fail("number read of " + **text);
        if (number_text::parse_size(**text) != reference_size(**text)) fail("size read of " + **text);
    }
    const bool accept = reference_accepts(given.lc, reference_number, 0, 8) &&
                        reference_accepts(given.lp, reference_number, 0, 4) &&
                        reference_accepts(given.pb, reference_number, 0, 4) &&
                        reference_accepts(given.dict_size, reference_number, 4096, 1u << 30) &&
                        reference_accepts(given.ram_size, reference_size, 1, 1ull << 32);
    const auto result = image_checks::check_settings(given);
    if (const auto* p = std::get_if<problem>(&result)) {
        if (accept) fail("acceptable settings refused: " + p->lines.at(0));
        expect_message(*p);
        return;
    }
    if (!accept) fail("settings out of range accepted");
    const auto& s = std::get<image_checks::settings>(result);
    const auto value_or = [](const std::optional<std::string>& t, reader read, std::uint64_t d) {
        return t ? *read(*t) : d;
    };
    if (s.lc != value_or(given.lc, reference_number, 1) || s.lp != value_or(given.lp, reference_number, 2) ||
        s.pb != value_or(given.pb, reference_number, 2) ||
        s.ram_size != value_or(given.ram_size, reference_size, memory_map::default_ram_size) ||
        s.dict_size.has_value() != given.dict_size.has_value() ||
        (s.dict_size && *s.dict_size != *reference_number(*given.dict_size)))
        fail("accepted settings read as other values");
}

// Mostly near the kernel area's limit or near zero, where the verdicts change.
std::uint64_t size_near_edges(FuzzedDataProvider& in) {
    std::uint64_t size = in.ConsumeIntegral<std::uint64_t>();
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: return memory_map::kernel_area_limit + (size % 64) - 32;
        case 1: return size % 64;
        default: return size;
    }
}

void check_input_size(FuzzedDataProvider& in) {
    const bool kernel = in.ConsumeBool();
    const std::uint64_t size = size_near_edges(in);
    const bool accept = kernel ? size <= memory_map::kernel_area_limit
                               : size >= memory_map::lzma_header_size && size <= memory_map::kernel_area_limit;
    const auto p = image_checks::check_input_size(kernel ? input_kind::kernel : input_kind::stream, "input", size);
    if (p.has_value() == accept) fail("input size " + std::to_string(size) + (accept ? " refused" : " accepted"));
    expect_message(p);
}

void check_raw_image_size(FuzzedDataProvider& in) {
    const std::uint64_t size = size_near_edges(in);
    const auto p = image_checks::check_raw_image_size(size);
    if (p.has_value() != (size > memory_map::kernel_area_limit))
        fail("raw image size " + std::to_string(size) + (p ? " refused" : " accepted"));
    expect_message(p);
    char end[32];
    std::snprintf(end, sizeof end, "physical 0x%08llX",
                  static_cast<unsigned long long>(0x1000 + static_cast<unsigned __int128>(size)));
    if (p && (!says(*p, std::to_string(size)) || !says(*p, end))) fail("raw image refusal without its figures");
}

void check_kernel_kind(FuzzedDataProvider& in) {
    // An ELF header most of the time, with its fields from small sets.
    std::vector<std::uint8_t> head = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
    if (head.size() >= EI_NIDENT + 4 && in.ConsumeBool()) {
        std::memcpy(head.data(), ELFMAG, SELFMAG);
        head[EI_CLASS] = static_cast<std::uint8_t>(in.ConsumeIntegralInRange(0, 3));
        head[EI_DATA] = static_cast<std::uint8_t>(in.ConsumeIntegralInRange(0, 3));
        const std::uint16_t type = in.ConsumeBool() ? ET_EXEC : in.ConsumeIntegralInRange<std::uint16_t>(0, 4);
        const std::uint16_t machine = in.ConsumeBool() ? EM_MIPS : in.ConsumeIntegral<std::uint16_t>();
        const bool swap = in.ConsumeBool();
        const auto put = [&](std::size_t at, std::uint16_t v) {
            head[at + (swap ? 1 : 0)] = static_cast<std::uint8_t>(v);
            head[at + (swap ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
        };
        put(16, type);
        put(18, machine);
    }
    bool accept = true;
    // e_ident, then e_type and e_machine: 20 bytes.
    if (head.size() >= 20 && std::memcmp(head.data(), "\x7f" "ELF", 4) == 0 &&
        (head[4] == 1 || head[4] == 2) && (head[5] == 1 || head[5] == 2)) {
        Elf32_Half type, machine;
        std::memcpy(&type, &head[16], 2);
        std::memcpy(&machine, &head[18], 2);
        if (head[5] == 2) {  // big-endian file on this little-endian host
            type = __builtin_bswap16(type);
            machine = __builtin_bswap16(machine);
        }
        accept = !(type == 2 && machine == 8);
    }
    const auto p = image_checks::check_kernel_kind(head.data(), head.size());
    if (p.has_value() == accept) fail(std::string("kernel kind ") + (accept ? "refused" : "accepted"));
    expect_message(p);
    if (p && !says(*p, "objcopy -O binary vmlinux kernel.bin")) fail("an ELF executable refused without the fix");
}

void check_ram(FuzzedDataProvider& in) {
    const input_kind kind = in.ConsumeBool() ? input_kind::kernel : input_kind::stream;
    const std::uint64_t ram = in.ConsumeIntegralInRange<std::uint64_t>(1, 1ull << 32);
    const std::uint32_t relocation_end = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t workspace = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t properties = in.ConsumeIntegralInRange<std::uint32_t>(0, 255);

    const bool linked = relocation_end >= memory_map::link_address;
    const std::uint64_t load_end = 0x1000 + std::uint64_t{relocation_end - memory_map::link_address};
    const bool valid = properties < LZMA_PROPERTIES_LIMIT;
    const std::uint32_t lc_lp = memory_map::lc_plus_lp(properties);
    const auto workspace_end = [&](std::uint32_t sum) {
        return (workspace & 0x1FFFFFFF) + LZMA_CELL_SIZE * (LZMA_BASE_CELLS + (std::uint64_t{LZMA_LITERAL_CELLS} << sum));
    };
    const std::uint64_t need = valid ? std::max(load_end, workspace_end(lc_lp)) : load_end;
    const bool accept = linked && need <= ram;

    const auto p = image_checks::check_ram(kind, ram, relocation_end, workspace, properties);
    if (p.has_value() == accept) fail(std::string("RAM need ") + (accept ? "refused" : "accepted"));
    expect_message(p);
    if (!p || !linked) return;

    char hex[24];
    std::snprintf(hex, sizeof hex, "--ram-size 0x%llX ", static_cast<unsigned long long>(need));
    const std::string mib = "--ram-size " + std::to_string((need + (1u << 20) - 1) >> 20) + "M";
    if (!says(*p, hex) || !says(*p, mib)) fail("RAM refusal without the --ram-size that suffices");
    if (image_checks::check_ram(kind, need, relocation_end, workspace, properties) ||
        !image_checks::check_ram(kind, need - 1, relocation_end, workspace, properties))
        fail("the --ram-size named is not the smallest that suffices");

    const bool lc_lp_helps = kind == input_kind::kernel && valid && load_end <= ram && workspace_end(0) <= ram;
    if (says(*p, "--lc") != lc_lp_helps) fail(std::string("smaller --lc/--lp ") + (lc_lp_helps ? "not " : "") + "offered");
    if (lc_lp_helps) {
        std::uint32_t fits = lc_lp - 1;
        while (workspace_end(fits) > ram) --fits;
        if (!says(*p, "lc + lp = " + std::to_string(fits) + (fits ? " or less fits" : " fits")))
            fail("the lc + lp offered is not the largest that fits");
    }
}

bool reference_stream_decodes(const std::vector<std::uint8_t>& stream, std::uint32_t size) {
    // The boot stage ignores the dictionary size: the whole kernel area is one.
    std::uint8_t props[LZMA_PROPS_SIZE] = {stream[0], 0xFF, 0xFF, 0xFF, 0xFF};
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    SizeT out_size = size, in_size = stream.size() - memory_map::lzma_header_size;
    ELzmaStatus status;
    ISzAlloc alloc = {[](void*, size_t n) { return std::malloc(n); }, [](void*, void* p) { std::free(p); }};
    return LzmaDecode(out.get(), &out_size, stream.data() + memory_map::lzma_header_size, &in_size, props,
                      LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &alloc) == SZ_OK;
}

void check_stream(FuzzedDataProvider& in) {
    // Mostly a small workspace and a small kernel area, so that each input
    // stays fast; the largest of each now and then. A choice read from spent
    // input is 0: the small one.
    std::vector<std::uint8_t> stream(memory_map::lzma_header_size);
    if (in.ConsumeIntegralInRange(0, 7) != 7) {
        const unsigned lp = in.ConsumeIntegralInRange(0, 4), lc = in.ConsumeIntegralInRange(0u, 6 - std::min(lp, 6u));
        stream[0] = static_cast<std::uint8_t>(lc + 9 * lp + 45 * in.ConsumeIntegralInRange(0, 4));
    } else {
        stream[0] = in.ConsumeIntegral<std::uint8_t>();
    }
    std::uint64_t field;
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 15: field = memory_map::kernel_area_limit + in.ConsumeIntegralInRange<int>(0, 1); break;
        case 14: field = ~0ull; break;
        case 13: field = in.ConsumeIntegral<std::uint64_t>(); break;
        default: {
            // A small size, its high half now and then not zero (the boot stage reads the low half).
            const std::uint64_t high = in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : 0;
            field = in.ConsumeIntegralInRange<std::uint64_t>(0, 1 << 16) | high << 32;
            break;
        }
    }
    lzma_header::write({stream[0], 0, field}, stream.data());
    const std::vector<std::uint8_t> data = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 256));
    stream.insert(stream.end(), data.begin(), data.end());

    const std::uint32_t size = static_cast<std::uint32_t>(field);
    const bool valid = stream[0] < LZMA_PROPERTIES_LIMIT;
    const bool size_ok = size != 0 && size <= memory_map::kernel_area_limit;
    const bool accept = valid && size_ok && reference_stream_decodes(stream, size);

    const auto p = image_checks::check_stream("s.lzma", stream.data(), stream.size());
    if (p.has_value() == accept) fail(std::string("stream ") + (accept ? "refused" : "accepted"));
    expect_message(p);
    if (!p) return;
    if (says(*p, one_line(text_bad_properties)) != !valid)
        fail("the properties text for a properties byte of " + std::to_string(stream[0]));
    if (valid && !says(*p, one_line(text_data_error))) fail("a stream refusal without the data-error text");
    if (!says(*p, "--allow-bad-stream")) fail("a stream refusal without --allow-bad-stream");
    if (valid && field == ~0ull && !says(*p, "--kernel")) fail("an unknown size without the --kernel advice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    check_settings(in);
    check_input_size(in);
    check_raw_image_size(in);
    check_kernel_kind(in);
    check_ram(in);
    check_stream(in);
    return 0;
}
