// lzma_pack: kernel raw image -> classic .lzma stream (13-byte header with the
// exact size, no end marker), with the LZMA SDK encoder at its strongest
// settings. image/build-image runs it; same input and settings give the same
// bytes (single-threaded encoder, no time or path in the output).
//
//   lzma_pack [--lc N] [--lp N] [--pb N] [--dict-size N] INPUT OUTPUT

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "LzmaEnc.h"
}

#include "image/memory_map.h"

namespace {

// Ranges that LzmaEnc_SetProps (SDK 9.22) accepts. Each is checked on its own:
// this encoder puts no limit on lc + lp.
constexpr long lc_max = LZMA_LC_MAX;
constexpr long lp_max = LZMA_LP_MAX;
constexpr long pb_max = LZMA_PB_MAX;
constexpr std::uint32_t dict_min = LZMA_DICT_MIN;
constexpr std::uint32_t dict_max = LZMA_DICT_MAX;
constexpr std::uint32_t cut_value_max = std::uint32_t{1} << 30;
constexpr int fast_bytes_max = 273;

const char* program = "lzma_pack";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: %s [--lc 0-%d] [--lp 0-%d] [--pb 0-%d] [--dict-size BYTES] INPUT OUTPUT\n"
                 "  defaults: lc %d, lp %d, pb %d, dictionary the smallest 2^n or 3*2^n bytes\n"
                 "  (at least %d) that holds the whole input\n",
                 program, LZMA_LC_MAX, LZMA_LP_MAX, LZMA_PB_MAX, DEFAULT_LZMA_LC, DEFAULT_LZMA_LP,
                 DEFAULT_LZMA_PB, LZMA_DICT_MIN);
    std::exit(2);
}

unsigned long parse_number(const char* option, const char* text, unsigned long lo, unsigned long hi) {
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || value < lo || value > hi)
        fail(std::string(option) + " " + text + " is out of range: the SDK encoder accepts " +
             std::to_string(lo) + " to " + std::to_string(hi));
    return value;
}

// The dictionary sizes that the .lzma header can state exactly: 2^n and 3 * 2^n.
std::uint32_t dictionary_for(std::size_t input_size) {
    for (unsigned i = 11; i <= 29; ++i) {
        if (input_size <= (std::size_t{2} << i)) return std::uint32_t{2} << i;
        if (input_size <= (std::size_t{3} << i)) return std::uint32_t{3} << i;
    }
    return dict_max;
}

std::vector<unsigned char> read_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    std::vector<unsigned char> data;
    unsigned char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) fail(std::string("cannot read ") + path + ": " + std::strerror(errno));
    return data;
}

void* sdk_alloc(void*, size_t size) { return std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

const char* sdk_error(SRes res) {
    switch (res) {
        case SZ_ERROR_MEM: return "out of memory";
        case SZ_ERROR_PARAM: return "parameters rejected by the encoder";
        case SZ_ERROR_OUTPUT_EOF: return "output buffer too small";
        default: return "encoder error";
    }
}

}  // namespace

int main(int argc, char** argv) {
    long lc = DEFAULT_LZMA_LC, lp = DEFAULT_LZMA_LP, pb = DEFAULT_LZMA_PB;
    std::uint32_t dict_size = 0;
    const char* paths[2] = {nullptr, nullptr};
    int npaths = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--lc") lc = static_cast<long>(parse_number("--lc", value(), 0, lc_max));
        else if (arg == "--lp") lp = static_cast<long>(parse_number("--lp", value(), 0, lp_max));
        else if (arg == "--pb") pb = static_cast<long>(parse_number("--pb", value(), 0, pb_max));
        else if (arg == "--dict-size")
            dict_size = static_cast<std::uint32_t>(parse_number("--dict-size", value(), dict_min, dict_max));
        else if (arg == "-h" || arg == "--help") usage();
        else if (!arg.empty() && arg[0] == '-') usage();
        else if (npaths < 2) paths[npaths++] = argv[i];
        else usage();
    }
    if (npaths != 2) usage();

    const std::vector<unsigned char> input = read_file(paths[0]);
    if (dict_size == 0) dict_size = dictionary_for(input.size());

    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = dict_size;
    props.lc = static_cast<int>(lc);
    props.lp = static_cast<int>(lp);
    props.pb = static_cast<int>(pb);
    props.algo = 1;
    props.fb = fast_bytes_max;
    props.btMode = 1;
    props.numHashBytes = 4;  // bt4
    props.mc = cut_value_max;
    props.writeEndMark = 0;
    props.numThreads = 1;

    CLzmaEncHandle enc = LzmaEnc_Create(&sdk_allocator);
    if (!enc) fail("out of memory");
    SRes res = LzmaEnc_SetProps(enc, &props);
    if (res != SZ_OK) fail(sdk_error(res));

    // Header: the five properties bytes, then the exact size as 64 bits.
    static_assert(LZMA_PROPS_SIZE + 8 == LZMA_HEADER_SIZE);
    std::vector<unsigned char> out(LZMA_HEADER_SIZE + input.size() + input.size() / 2 + (1 << 16));
    SizeT props_size = LZMA_PROPS_SIZE;
    res = LzmaEnc_WriteProperties(enc, out.data(), &props_size);
    if (res != SZ_OK) fail(sdk_error(res));
    const std::uint64_t size = input.size();
    for (int i = 0; i < 8; ++i) out[LZMA_PROPS_SIZE + i] = static_cast<unsigned char>(size >> (8 * i));

    SizeT coded = out.size() - LZMA_HEADER_SIZE;
    res = LzmaEnc_MemEncode(enc, out.data() + LZMA_HEADER_SIZE, &coded, input.data(), input.size(), 0, nullptr,
                            &sdk_allocator, &sdk_allocator);
    LzmaEnc_Destroy(enc, &sdk_allocator, &sdk_allocator);
    if (res != SZ_OK) fail(std::string("compressing ") + paths[0] + ": " + sdk_error(res));
    out.resize(LZMA_HEADER_SIZE + coded);

    std::FILE* f = std::fopen(paths[1], "wb");
    if (!f) fail(std::string("cannot create ") + paths[1] + ": " + std::strerror(errno));
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(paths[1]);
        fail(std::string("cannot write ") + paths[1] + ": " + std::strerror(errno));
    }
    return 0;
}
