// bootsim CLI: boots a boot image file in the emulator, prints the console as a
// terminal shows it, and says on stderr how the run ended.
// Exit status: 0 ended as expected with every check held; 1 it did not;
// 2 bad command line; 3 the image or its symbols could not be loaded.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/bootsim/bootsim.hpp"

namespace {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2, exit_load = 3;

const char usage[] =
    "usage: bootsim [options] IMAGE\n"
    "  IMAGE                    boot image file (ELF), or a raw image with --raw\n"
    "  --raw                    IMAGE is a raw image, entered at its first byte\n"
    "  --load-address ADDR      place (and enter) the image at ADDR instead of its p_vaddr\n"
    "                           (raw images: default 0x80001000)\n"
    "  --symbols FILE           first link's ELF with symbols (default IMAGE.boot.elf)\n"
    "  --no-symbols             ignore IMAGE.boot.elf; derive the link map from the size\n"
    "  --args A0,A1,A2,A3       boot arguments in a0-a3 (default 0,0,0,0)\n"
    "  --status VALUE           CP0 Status at entry (default: the CPU model's reset value)\n"
    "  --ram BYTES              RAM from physical 0 (default 64 MiB; suffix K or M allowed)\n"
    "  --uart-busy-reads N      LSR reads that report the transmitter busy after each\n"
    "                           character (default 2)\n"
    "  --expect kernel|halt|ADDR  where the run must end (default kernel; halt: with\n"
    "                           symbols, the loop in halt; ADDR: also another loop)\n"
    "  --stop-at ADDR           stop when execution reaches ADDR\n"
    "  --run-kernel             go on into the kernel until it halts\n"
    "  --budget N               stop after N instructions (counts every block: slower)\n"
    "  --timeout SECONDS        wall-clock guard (default 60; 0: none)\n"
    "  --check-writes           flag every store outside the boot stage's areas\n"
    "  --count-instructions     count instructions per routine up to the kernel entry\n"
    "  --expect-kernel FILE     the kernel area must equal FILE at the kernel entry\n"
    "  --poke ADDR=VALUE        store a 32-bit word in RAM before entry (repeatable)\n"
    "  --json FILE              write the report as JSON\n"
    "  --quiet                  do not copy the console to stdout\n";

bool parse_u64(const std::string& s, std::uint64_t& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(s.c_str(), &end, 0);
    if (errno) return false;
    std::string rest(end);
    if (rest == "K" || rest == "k") out <<= 10;
    else if (rest == "M" || rest == "m") out <<= 20;
    else if (!rest.empty()) return false;
    return true;
}

bool parse_u32(const std::string& s, std::uint32_t& out) {
    std::uint64_t v;
    if (!parse_u64(s, v) || v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

[[noreturn]] void bad(const std::string& why) {
    std::cerr << "bootsim: " << why << "\n" << usage;
    std::exit(exit_usage);
}

// A --json path that cannot take the report.
[[noreturn]] void bad_output(const std::string& why) {
    std::cerr << "bootsim: " << why << "\n";
    std::exit(exit_usage);
}

}  // namespace

int main(int argc, char** argv) {
    bootsim::Options opt;
    opt.echo_console = true;
    std::string json_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) bad(a + " needs a value");
            return argv[++i];
        };
        auto u32 = [&]() {
            const std::string v = value();
            std::uint32_t n;
            if (!parse_u32(v, n)) bad("bad number for " + a + ": " + v);
            return n;
        };
        if (a == "-h" || a == "--help") {
            std::cout << usage;
            return exit_ok;
        } else if (a == "--raw") opt.raw = true;
        else if (a == "--load-address") opt.load_address = u32();
        else if (a == "--symbols") opt.symbols_path = value();
        else if (a == "--no-symbols") opt.no_symbols = true;
        else if (a == "--args") {
            const std::string v = value();
            std::size_t pos = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const std::size_t comma = v.find(',', pos);
                const std::string part = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (!parse_u32(part, opt.args[k]) || (k < 3) == (comma == std::string::npos))
                    bad("--args needs four numbers separated by commas: " + v);
                pos = comma + 1;
            }
        } else if (a == "--status") opt.status = u32();
        else if (a == "--ram") opt.ram_size = u32();
        else if (a == "--uart-busy-reads") opt.uart_busy_reads = u32();
        else if (a == "--expect") {
            const std::string v = value();
            if (v == "kernel") opt.expect = bootsim::Expect::kernel;
            else if (v == "halt") opt.expect = bootsim::Expect::halt;
            else if (parse_u32(v, opt.expect_address)) opt.expect = bootsim::Expect::address;
            else bad("--expect takes kernel, halt or an address: " + v);
        } else if (a == "--stop-at") opt.stop_at = u32();
        else if (a == "--run-kernel") opt.run_kernel = true;
        else if (a == "--budget") {
            const std::string v = value();
            if (!parse_u64(v, opt.budget) || opt.budget == 0) bad("bad --budget: " + v);
        } else if (a == "--timeout") {
            const std::string v = value();
            char* end = nullptr;
            opt.timeout_seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || opt.timeout_seconds < 0) bad("bad --timeout: " + v);
        } else if (a == "--check-writes") opt.check_writes = true;
        else if (a == "--count-instructions") opt.count_instructions = true;
        else if (a == "--expect-kernel") opt.expect_kernel_path = value();
        else if (a == "--poke") {
            const std::string v = value();
            const std::size_t eq = v.find('=');
            std::uint32_t addr, word;
            if (eq == std::string::npos || !parse_u32(v.substr(0, eq), addr) || !parse_u32(v.substr(eq + 1), word))
                bad("--poke takes ADDR=VALUE: " + v);
            opt.pokes.emplace_back(addr, word);
        } else if (a == "--json") json_path = value();
        else if (a == "--quiet") opt.echo_console = false;
        else if (!a.empty() && a[0] == '-') bad("unknown option " + a);
        else if (opt.image_path.empty()) opt.image_path = a;
        else bad("more than one image: " + a);
    }
    if (opt.image_path.empty()) bad("no image given");

    // The report is written beside --json and renamed into place only for a
    // run that took place: bad input leaves no report behind, and a path that
    // cannot take one is refused before the run.
    const std::string json_partial = json_path + ".partial";
    if (!json_path.empty()) {
        if (std::filesystem::is_directory(json_path)) bad_output("cannot write " + json_path + ": is a directory");
        std::ofstream probe(json_partial);
        if (!probe) bad_output("cannot write " + json_path + ": " + std::strerror(errno));
    }

    const bootsim::Report report = bootsim::run_boot(opt);
    std::fflush(stdout);
    bool json_failed = false;
    if (!json_path.empty()) {
        if (report.load_error.empty()) {
            std::ofstream out(json_partial);
            bootsim::write_json(report, out);
            out.close();
            json_failed = !out || std::rename(json_partial.c_str(), json_path.c_str()) != 0;
            if (json_failed) std::cerr << "bootsim: cannot write " << json_path << ": " << std::strerror(errno) << "\n";
        }
        std::remove(json_partial.c_str());
    }
    if (!report.load_error.empty()) {
        std::cerr << "bootsim: " << report.load_error << "\n";
        return exit_load;
    }
    std::cerr << "\nbootsim: stopped: " << bootsim::to_string(report.stop) << " at " << bootsim::hex32(report.stop_pc);
    if (!report.stop_detail.empty()) std::cerr << " (" << report.stop_detail << ")";
    std::cerr << "\n";
    for (const std::string& f : report.failures) std::cerr << "bootsim: FAILED: " << f << "\n";
    if (!report.checks_skipped.empty()) {
        std::cerr << "bootsim: without symbols (" << opt.image_path << ".boot.elf) these checks were skipped: ";
        for (std::size_t i = 0; i < report.checks_skipped.size(); ++i)
            std::cerr << (i ? ", " : "") << report.checks_skipped[i];
        std::cerr << "\n";
    }
    return report.ok && !json_failed ? exit_ok : exit_failed;
}
