/*
 * Turns argv into a CommandLine or a UsageError, and builds the usage text. One pass over the
 * arguments fills Options in place; a value that is wrong on its own throws refused at once, and
 * parse_command_line catches it and returns its message as the UsageError. Checks that need the
 * RAM size run after the pass, so the order of the options on the line does not matter to them. A
 * help option ends the pass early and skips those checks.
 */
#include "tools/bootsim/command_line.hpp"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "tools/bootsim/board_rules.hpp"
#include "tools/common/number_text.hpp"

namespace bootsim {

namespace {

// Unicorn takes the timeout in microseconds as a 64-bit count; this many
// seconds is far beyond any run and far inside that.
constexpr double timeout_limit_seconds = 1e9;

using number_text::parse_u32;

// Thrown from the parser and its lambdas so that a refusal deep in the option chain leaves the
// loop in one step. It is caught in parse_command_line and does not reach the caller.
struct refused {
    std::string message;
};

}  // namespace

std::string usage_text() {
    // A default-constructed Options supplies the numbers printed below, so the text follows a
    // changed default. The timeout is cast to int there and would lose a fraction.
    const Options defaults;
    return "usage: bootsim [options] IMAGE\n"
           "  IMAGE                    boot image file (ELF), or a raw image with --raw\n"
           "  --raw                    IMAGE is a raw image, entered at its first byte\n"
           "  --load-address ADDR      place (and enter) the image at ADDR instead of its p_vaddr\n"
           "                           (raw images: default " + hex32(memory_map::kernel_load_address) + ")\n"
           "  --symbols FILE           first link's ELF with symbols (default IMAGE.boot.elf)\n"
           "  --no-symbols             ignore IMAGE.boot.elf; derive the link map from the size\n"
           "  --args A0,A1,A2,A3       boot arguments in a0-a3 (default 0,0,0,0)\n"
           "  --status VALUE           CP0 Status at entry (default: the CPU model's reset value)\n"
           "  --ram BYTES              RAM from physical 0 (default " + size_text(memory_map::default_ram_size) +
           "; suffix K, M or G;\n"
           "                           a multiple of " + size_text(ram_page_size) + ", at most " +
           size_text(ram_size_limit) + ")\n"
           "  --uart-busy-reads N      LSR reads that report the transmitter busy after each\n"
           "                           character (default " + std::to_string(defaults.uart_busy_reads) + ")\n"
           "  --expect kernel|halt|ADDR  where the run must end (default kernel; halt: with\n"
           "                           symbols, the loop in halt; ADDR: also another loop)\n"
           "  --stop-at ADDR           stop when execution reaches ADDR\n"
           "  --run-kernel             go on into the kernel until it halts\n"
           "  --budget N               stop after N instructions (counts every block: slower)\n"
           "  --timeout SECONDS        wall-clock guard (default " +
           std::to_string(static_cast<int>(defaults.timeout_seconds)) + "; 0: none)\n"
           "  --check-writes           flag every store outside the boot stage's areas\n"
           "  --count-instructions     count instructions per routine up to the kernel entry\n"
           "  --expect-kernel FILE     the kernel area must equal FILE at the kernel entry\n"
           "  --poke ADDR=VALUE        store a 32-bit word in RAM before entry (repeatable)\n"
           "  --json FILE              write the report as JSON (also when nothing loads)\n"
           "  --quiet                  do not copy the console to stdout\n"
           "Numbers are decimal or 0x hexadecimal.\n";
}

// An option given twice keeps its last value, except --poke, which adds an entry each time. A
// second image name is refused instead of replacing the first.
std::variant<CommandLine, UsageError> parse_command_line(int argc, const char* const* argv) {
    CommandLine cl;
    Options& opt = cl.options;
    // The console is echoed unless --quiet turns this off again.
    opt.echo_console = true;
    // Keeps the text as typed beside the parsed numbers, because pokes are checked after the loop
    // and a refusal there quotes what the user wrote; opt.pokes holds the numbers alone.
    std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> pokes_given;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Advances the loop's own index, so an option must call it exactly once. The next
            // argument is taken whatever it looks like: in "--symbols --raw" the file name is
            // "--raw" and raw stays unset.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw refused{a + " needs a value"};
                return argv[++i];
            };
            const auto u32 = [&]() {
                // Fetched into a variable first so that the message can quote it; calling value()
                // again would consume another argument.
                const std::string v = value();
                const auto n = parse_u32(v);
                if (!n) throw refused{"bad number for " + a + ": " + v};
                return *n;
            };
            // Returns before the image and RAM checks, so help works without an image. Arguments
            // after it are not looked at, but a bad one before it has already been refused.
            if (a == "-h" || a == "--help") {
                cl.help = true;
                return cl;
            } else if (a == "--raw") opt.raw = true;
            else if (a == "--load-address") opt.load_address = u32();
            else if (a == "--symbols") opt.symbols_path = value();
            else if (a == "--no-symbols") opt.no_symbols = true;
            else if (a == "--args") {
                const std::string v = value();
                std::size_t pos = 0;
                for (unsigned k = 0; k < 4; ++k) {
                    const std::size_t comma = v.find(',', pos);
                    const auto n = parse_u32(v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
                    // The first three fields must end in a comma and the fourth must not, so the
                    // line is refused when both sides are equal. "1,2,3" fails at k = 2 (true ==
                    // true, no comma left); "1,2,3,4,5" fails at k = 3 (false == false, a comma
                    // too many).
                    if (!n || (k < 3) == (comma == std::string::npos))
                        throw refused{"--args needs four numbers separated by commas: " + v};
                    opt.args[k] = *n;
                    // After the fourth field comma is npos and this wraps to 0, which does no harm
                    // because the loop ends there.
                    pos = comma + 1;
                }
            } else if (a == "--status") opt.status = u32();
            else if (a == "--ram") {
                const std::string v = value();
                const auto n = number_text::parse_size(v);
                if (!n) throw refused{"bad number for --ram: " + v};
                // The check sees the size as parsed; the cast to 32 bits comes after it, so that
                // no cut value is judged.
                if (auto why = ram_size_problem(*n)) throw refused{"bad --ram " + v + ": the RAM size " + *why};
                opt.ram_size = static_cast<std::uint32_t>(*n);
            } else if (a == "--uart-busy-reads") opt.uart_busy_reads = u32();
            else if (a == "--expect") {
                const std::string v = value();
                // The two keywords are tried before the number, and anything that is neither is
                // refused.
                if (v == "kernel") opt.expect = Expect::kernel;
                else if (v == "halt") opt.expect = Expect::halt;
                else if (const auto n = parse_u32(v)) {
                    opt.expect = Expect::address;
                    opt.expect_address = *n;
                } else throw refused{"--expect takes kernel, halt or an address: " + v};
            } else if (a == "--stop-at") opt.stop_at = u32();
            else if (a == "--run-kernel") opt.run_kernel = true;
            else if (a == "--budget") {
                const std::string v = value();
                const auto n = number_text::parse_number(v);
                // Zero is refused here, while for --timeout it means no limit.
                if (!n || *n == 0) throw refused{"bad --budget: " + v + " (a number of instructions, at least 1)"};
                opt.budget = *n;
            } else if (a == "--timeout") {
                const std::string v = value();
                char* end = nullptr;
                const double t = std::strtod(v.c_str(), &end);
                // strtod by itself would skip leading spaces and accept signs, "inf" and "nan".
                // Requiring a digit or a point first keeps those out, while ".5" still passes.
                const bool plain = !v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '.');
                // A nonzero *end means text was left over, as in "5s", or that nothing was
                // converted, as in a lone ".". The range test is written as a negated "inside" so
                // that it would refuse a NaN too, which compares false with everything.
                if (!plain || *end || !(t >= 0 && t <= timeout_limit_seconds))
                    throw refused{"bad --timeout: " + v + " (seconds, 0 for none, at most " + std::to_string(static_cast<long long>(timeout_limit_seconds)) + ")"};
                opt.timeout_seconds = t;
            } else if (a == "--check-writes") opt.check_writes = true;
            else if (a == "--count-instructions") opt.count_instructions = true;
            else if (a == "--expect-kernel") opt.expect_kernel_path = value();
            else if (a == "--poke") {
                const std::string v = value();
                const std::size_t eq = v.find('=');
                // Without an '=' both halves become nullopt, so the one test below covers a
                // missing sign as well as a bad number on either side. The split is at the first
                // '='.
                const auto address = eq == std::string::npos ? std::nullopt : parse_u32(v.substr(0, eq));
                const auto word = eq == std::string::npos ? std::nullopt : parse_u32(v.substr(eq + 1));
                if (!address || !word) throw refused{"--poke takes ADDR=VALUE: " + v};
                pokes_given.push_back({v, {*address, *word}});
                opt.pokes.emplace_back(*address, *word);
            } else if (a == "--json") {
                // An empty path means "no report" in CommandLine, so an empty name has to be
                // refused or the request would be dropped silently.
                cl.json_path = value();
                if (cl.json_path.empty()) throw refused{"--json needs a file name"};
            }
            else if (a == "--quiet") opt.echo_console = false;
            else if (!a.empty() && a[0] == '-') throw refused{"unknown option " + a};
            else if (opt.image_path.empty()) opt.image_path = a;
            else throw refused{"more than one image: " + a};
        }
        // An empty argument is taken as an image name but leaves image_path empty, so it is
        // refused here too unless a real name follows.
        if (opt.image_path.empty()) throw refused{"no image given"};
        // These depend on --ram too, so they wait for the whole line.
        if (opt.load_address)
            if (auto why = load_address_problem(*opt.load_address, opt.ram_size))
                throw refused{"bad --load-address " + hex32(*opt.load_address) + ": it " + *why};
        // Uses the final RAM size, so a --poke written before --ram is judged by the same limit as
        // one after it. The first bad poke in the order given is the one reported.
        for (const auto& [text, poke] : pokes_given)
            if (auto why = poke_problem(poke.first, opt.ram_size))
                throw refused{"bad --poke " + text + ": the address " + *why};
    } catch (const refused& r) {
        return UsageError{r.message};
    }
    return cl;
}

}  // namespace bootsim
