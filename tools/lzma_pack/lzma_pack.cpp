// lzma_pack: kernel raw image -> classic .lzma stream (13-byte header with the
// exact size, no end marker), with the LZMA SDK encoder at its strongest
// settings. image/build-image runs it; same input and settings give the same
// bytes (single-threaded encoder, no time or path in the output).
//
//   lzma_pack [--lc N] [--lp N] [--pb N] [--dict-size N] INPUT OUTPUT
//
// OUTPUT is never INPUT, and is replaced whole or not at all (a pipe or a
// device is written straight through): a failure or a stop signal leaves it as
// it was. Exit status 2 for usage, 1 for a failure, 128 + N for signal N.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "LzmaEnc.h"
}

#include "image/lzma_header.hpp"
#include "image/input_checks.hpp"
#include "image/memory_map.h"
#include "tools/common/file_output.hpp"
#include "tools/lzma_pack/progress_line.hpp"
#include "tools/lzma_pack/stop_signal.hpp"

namespace {

// The encoder's strongest settings (the ranges of lc, lp, pb and the
// dictionary are image_checks::check_settings').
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

// The dictionary sizes that the .lzma header can state exactly: 2^n and 3 * 2^n.
std::uint32_t dictionary_for(std::size_t input_size) {
    for (unsigned i = 11; i <= 29; ++i) {
        if (input_size <= (std::size_t{2} << i)) return std::uint32_t{2} << i;
        if (input_size <= (std::size_t{3} << i)) return std::uint32_t{3} << i;
    }
    return LZMA_DICT_MAX;
}

// A stop signal that has come ends the run with 128 + its number, the shell's
// convention for "killed by it"; the caller has removed what it made.
void stop_if_signalled() {
    if (const int signal = stop_signal::caught()) std::exit(128 + signal);
}

std::vector<unsigned char> read_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        stop_if_signalled();
        fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    }
    std::vector<unsigned char> data;
    unsigned char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && !stop_signal::caught()) data.insert(data.end(), buf, buf + n);
    const int error = errno;
    const bool bad = std::ferror(f);
    std::fclose(f);
    stop_if_signalled();
    if (bad) fail(std::string("cannot read ") + path + ": " + std::strerror(error));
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

// The SDK calls this after every block of about 32 KiB of input, which is what
// makes a stop signal take effect within a fraction of a second even in the
// middle of a large kernel: any result but SZ_OK ends the encode.
struct encode_progress {
    ICompressProgress sdk;  // first: the SDK hands this address back
    progress_line* line;
};

SRes on_progress(void* p, UInt64 in, UInt64 out) {
    if (stop_signal::caught()) return SZ_ERROR_PROGRESS;
    static_cast<encode_progress*>(p)->line->update(in, out);
    return SZ_OK;
}

struct settings {
    image_checks::settings encoder;  // as image_checks::check_settings read them
    const char* input = nullptr;
    const char* output = nullptr;
};

settings parse_command_line(int argc, char** argv) {
    settings s;
    image_checks::settings_text given;
    const char* paths[2] = {nullptr, nullptr};
    int npaths = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--lc") given.lc = value();
        else if (arg == "--lp") given.lp = value();
        else if (arg == "--pb") given.pb = value();
        else if (arg == "--dict-size") given.dict_size = value();
        else if (arg == "-h" || arg == "--help") usage();
        else if (!arg.empty() && arg[0] == '-') usage();
        else if (npaths < 2) paths[npaths++] = argv[i];
        else usage();
    }
    if (npaths != 2) usage();
    // The image build's own check of these settings: the same forms and ranges.
    const auto checked = image_checks::check_settings(given);
    if (const auto* p = std::get_if<image_checks::problem>(&checked)) {
        std::fprintf(stderr, "%s: %s\n", program, p->lines.front().c_str());
        for (std::size_t i = 1; i < p->lines.size(); ++i) std::fprintf(stderr, "%s:   %s\n", program, p->lines[i].c_str());
        std::exit(1);
    }
    s.encoder = std::get<image_checks::settings>(checked);
    s.input = paths[0];
    s.output = paths[1];
    return s;
}

// The whole stream, header included, into `out`; the reason when there is
// none. A stop signal ends the encode early (then caught() says which).
std::optional<std::string> encode(const settings& s, const std::vector<unsigned char>& input,
                                  std::vector<unsigned char>& out) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = s.encoder.dict_size.value_or(dictionary_for(input.size()));
    props.lc = static_cast<int>(s.encoder.lc);
    props.lp = static_cast<int>(s.encoder.lp);
    props.pb = static_cast<int>(s.encoder.pb);
    props.algo = 1;
    props.fb = fast_bytes_max;
    props.btMode = 1;
    props.numHashBytes = 4;  // bt4
    props.mc = cut_value_max;
    props.writeEndMark = 0;
    props.numThreads = 1;

    CLzmaEncHandle enc = LzmaEnc_Create(&sdk_allocator);
    if (!enc) return "out of memory";
    SRes res = LzmaEnc_SetProps(enc, &props);

    // Header: the SDK's properties byte and dictionary size, then the exact size.
    static_assert(LZMA_PROPS_SIZE == LZMA_SIZE_OFFSET);
    out.assign(LZMA_HEADER_SIZE + input.size() + input.size() / 2 + (1 << 16), 0);
    SizeT props_size = LZMA_PROPS_SIZE;
    if (res == SZ_OK) res = LzmaEnc_WriteProperties(enc, out.data(), &props_size);
    lzma_header::fields header = lzma_header::read(out.data());
    header.size = input.size();
    lzma_header::write(header, out.data());

    progress_line line(s.input, input.size());
    encode_progress progress{{on_progress}, &line};
    SizeT coded = out.size() - LZMA_HEADER_SIZE;
    if (res == SZ_OK)
        res = LzmaEnc_MemEncode(enc, out.data() + LZMA_HEADER_SIZE, &coded, input.data(), input.size(), 0,
                                &progress.sdk, &sdk_allocator, &sdk_allocator);
    LzmaEnc_Destroy(enc, &sdk_allocator, &sdk_allocator);
    if (res == SZ_ERROR_PROGRESS) return "stopped";
    if (res != SZ_OK) return std::string("compressing ") + s.input + ": " + sdk_error(res);
    out.resize(LZMA_HEADER_SIZE + coded);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    stop_signal::install();
    // A file-size limit is a write error to report, not a kill that leaves the temporary.
    std::signal(SIGXFSZ, SIG_IGN);
    const settings s = parse_command_line(argc, argv);

    // Before any work: writing the stream over its own input would lose the kernel.
    if (file_output::same_file(s.input, s.output))
        fail(std::string("input ") + s.input + " and output " + s.output +
             " are the same file; nothing written: give another output");

    const std::vector<unsigned char> input = read_file(s.input);

    // Opened before the encode, so that an output that cannot be a file is
    // refused before seconds of work. From here every way out discards it
    // first: std::exit runs no destructors.
    auto out = file_output::output_file::open(s.output);
    auto give_up = [&](const std::optional<std::string>& why) {
        out.discard();
        stop_if_signalled();
        fail(*why);  // given, or a signal came and ended the run above
    };
    if (!out.error().empty()) give_up(out.error());
    // A write into a pipe that nobody reads ends on a stop signal too.
    out.stop_when([] { return stop_signal::caught() != 0; });

    std::vector<unsigned char> stream;
    std::optional<std::string> why;
    try {
        why = encode(s, input, stream);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    if (!why) why = out.write(stream.data(), stream.size());
    if (why || stop_signal::caught()) give_up(why);

    stop_signal::hold();
    why = out.commit();
    stop_signal::release();
    if (why) give_up(why);
    // A signal that came during the commit finds the whole new stream in place.
    stop_if_signalled();
    return 0;
}
