// bench-tool: the figures bench/run-bench cannot get from the stock tools,
// printed as "key value" lines that it reads with awk.
//
//   bench-tool count [--harness] [--raw --load-address ADDR] [--no-symbols] [--status VALUE]
//                    [--expect-kernel FILE] IMAGE
//     Boots IMAGE in bootsim with instruction counting (bootsim's block hook)
//     and prints "total N", "range NAME N" and "routine NAME N". The run must
//     reach the kernel entry with every check held, or it says why on stderr
//     and exits 1: a count of a broken boot is no figure. --harness: IMAGE is
//     a bare-decoder harness raw image (bench/decoder_harness/link-harness),
//     entered at LINK_ADDRESS without symbols and with Status as the boot
//     stage's start-up leaves it, since the harness skips the start-up.
//
//   bench-tool stream STREAM KERNEL
//     Reads a .lzma stream's header and decodes it with the SDK decoder;
//     prints "properties", "dictionary", "size" (the header's 64-bit size,
//     or "unknown"), "exact_size" (yes when it equals KERNEL's length) and
//     "end_marker" (yes/no). Exits 1 when the stream does not decode to KERNEL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "LzmaDec.h"
#include "boot/cp0.h"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/image_file.hpp"
#include "tools/bootsim/verdicts.hpp"
#include "tools/common/number_text.hpp"

namespace {

[[noreturn]] void usage() {
    std::cerr << "usage: bench-tool count [--harness] [--raw --load-address ADDR] [--no-symbols] [--status VALUE]\n"
                 "                        [--expect-kernel FILE] IMAGE\n"
                 "       bench-tool stream STREAM KERNEL\n";
    std::exit(2);
}

std::uint32_t number(const std::string& s) {
    if (const auto v = number_text::parse_u32(s)) return *v;
    std::cerr << "bench-tool: bad number " << s << "\n";
    std::exit(2);
}

int count(int argc, char** argv) {
    bootsim::Options opt;
    opt.count_instructions = true;
    opt.timeout_seconds = 600;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--harness") {
            opt.raw = true;
            opt.load_address = memory_map::link_address;
            opt.no_symbols = true;
            opt.status = bootsim::expected_status(0);  // what the start-up leaves: kernel mode, EXL, ERL and IE clear
        } else if (a == "--raw") opt.raw = true;
        else if (a == "--load-address") opt.load_address = number(value());
        else if (a == "--no-symbols") opt.no_symbols = true;
        else if (a == "--status") opt.status = number(value());
        else if (a == "--expect-kernel") opt.expect_kernel_path = value();
        else if (!a.empty() && a[0] == '-') usage();
        else if (opt.image_path.empty()) opt.image_path = a;
        else usage();
    }
    if (opt.image_path.empty()) usage();

    const bootsim::Report r = bootsim::run_boot(opt);
    if (!r.ok || r.stop != bootsim::StopReason::kernel_entry ||
        (opt.expect_kernel_path && r.kernel.matches_expected != true)) {
        std::cerr << "bench-tool: " << opt.image_path << ": no clean boot to the kernel entry (stopped: "
                  << bootsim::to_string(r.stop) << (r.stop_detail.empty() ? "" : ", " + r.stop_detail) << ")\n";
        for (const std::string& f : r.failures) std::cerr << "bench-tool:   " << f << "\n";
        return 1;
    }
    std::cout << "total " << r.instructions << "\n";
    for (const auto& [name, n] : r.instructions_by_range) std::cout << "range " << name << " " << n << "\n";
    for (const auto& [name, n] : r.instructions_by_routine) std::cout << "routine " << name << " " << n << "\n";
    return 0;
}

std::vector<std::uint8_t> read_file(const char* path) {
    try {
        return bootsim::read_file(path);
    } catch (const bootsim::LoadError& e) {
        std::cerr << "bench-tool: " << e.what() << "\n";
        std::exit(1);
    }
}

void* sdk_alloc(void*, std::size_t size) { return std::malloc(size); }
void sdk_free(void*, void* p) { std::free(p); }

int stream(int argc, char** argv) {
    if (argc != 2) usage();
    const std::vector<std::uint8_t> s = read_file(argv[0]);
    const std::vector<std::uint8_t> kernel = read_file(argv[1]);
    // The SDK decoder's LZMA_PROPS_SIZE bytes: the properties byte and the dictionary size.
    static_assert(LZMA_PROPS_SIZE == LZMA_SIZE_OFFSET);
    if (s.size() < LZMA_HEADER_SIZE) {
        std::cerr << "bench-tool: " << argv[0] << " is shorter than a .lzma header\n";
        return 1;
    }
    const lzma_header::fields header = lzma_header::read(s.data());

    // Decoded to the kernel's length, asking for the end: a stream without a
    // marker stops there (MAYBE_FINISHED_WITHOUT_MARK), one with a marker
    // reads it (FINISHED_WITH_MARK).
    std::vector<std::uint8_t> out(kernel.size() + 1);
    SizeT out_len = kernel.size();
    SizeT in_len = s.size() - LZMA_HEADER_SIZE;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    ISzAlloc alloc{sdk_alloc, sdk_free};
    const SRes res = LzmaDecode(out.data(), &out_len, s.data() + LZMA_HEADER_SIZE, &in_len, s.data(),
                                LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &alloc);
    const bool decodes = res == SZ_OK && out_len == kernel.size() &&
                         std::memcmp(out.data(), kernel.data(), kernel.size()) == 0 &&
                         (status == LZMA_STATUS_FINISHED_WITH_MARK ||
                          status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);

    std::cout << "properties " << unsigned{header.properties} << "\n";
    std::cout << "dictionary " << header.dictionary_size << "\n";
    if (header.size == lzma_header::unknown_size) std::cout << "size unknown\n";
    else std::cout << "size " << header.size << "\n";
    std::cout << "exact_size " << (header.size == kernel.size() ? "yes" : "no") << "\n";
    std::cout << "end_marker " << (status == LZMA_STATUS_FINISHED_WITH_MARK ? "yes" : "no") << "\n";
    std::cout << "unused_input " << (s.size() - LZMA_HEADER_SIZE - in_len) << "\n";
    if (!decodes) {
        std::cerr << "bench-tool: " << argv[0] << " does not decode to " << argv[1] << " (result " << res
                  << ", status " << status << ", " << out_len << " bytes)\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string command = argv[1];
    if (command == "count") return count(argc - 2, argv + 2);
    if (command == "stream") return stream(argc - 2, argv + 2);
    usage();
}
