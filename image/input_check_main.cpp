// image-input-check: build-image's checks of its input (input_checks.hpp)
// behind a command line, so the script runs the same code as the fuzz target.
//
//   image-input-check settings [--lc V] [--lp V] [--pb V] [--dict-size V] [--ram-size V]
//       prints "LC LP PB DICT RAM" as numbers (DICT - when not given)
//   image-input-check input kernel|stream NAME SIZE
//   image-input-check ram kernel|stream RAM_SIZE RELOCATION_END STACK_TOP PROPERTIES
//
// Exit status 0: accepted. 1: refused; stdout holds the message, then lines
// of advice, for build-image to print. 2: a command line build-image never
// gives.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/input_checks.hpp"
#include "tools/common/number_text.hpp"

namespace {

[[noreturn]] void usage() {
    std::fputs("usage: image-input-check settings [--lc V] [--lp V] [--pb V] [--dict-size V] [--ram-size V]\n"
               "       image-input-check input kernel|stream NAME SIZE\n"
               "       image-input-check ram kernel|stream RAM_SIZE RELOCATION_END STACK_TOP PROPERTIES\n",
               stderr);
    std::exit(2);
}

// The numbers build-image passes itself: sizes from stat and symbol values.
std::uint64_t number(const char* text) {
    const auto v = number_text::parse_number(text);
    if (!v) usage();
    return *v;
}

image_checks::input_kind kind_named(const std::string& kind) {
    if (kind != "kernel" && kind != "stream") usage();
    return kind == "kernel" ? image_checks::input_kind::kernel : image_checks::input_kind::stream;
}

int refused(const image_checks::problem& p) {
    for (const std::string& line : p.lines) std::printf("%s\n", line.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string mode = argv[1];
    if (mode == "settings") {
        image_checks::settings_text given;
        for (int i = 2; i < argc; i += 2) {
            if (i + 1 >= argc) usage();
            const std::string option = argv[i];
            std::optional<std::string>* field = option == "--lc"          ? &given.lc
                                                : option == "--lp"        ? &given.lp
                                                : option == "--pb"        ? &given.pb
                                                : option == "--dict-size" ? &given.dict_size
                                                : option == "--ram-size"  ? &given.ram_size
                                                                          : nullptr;
            if (field == nullptr) usage();
            *field = argv[i + 1];
        }
        const auto result = image_checks::check_settings(given);
        if (const auto* p = std::get_if<image_checks::problem>(&result)) return refused(*p);
        const auto& s = std::get<image_checks::settings>(result);
        std::printf("%u %u %u %s %llu\n", s.lc, s.lp, s.pb,
                    s.dict_size ? std::to_string(*s.dict_size).c_str() : "-",
                    static_cast<unsigned long long>(s.ram_size));
        return 0;
    }
    if (mode == "input" && argc == 5) {
        const auto p = image_checks::check_input_size(kind_named(argv[2]), argv[3], number(argv[4]));
        return p ? refused(*p) : 0;
    }
    if (mode == "ram" && argc == 7) {
        const auto p = image_checks::check_ram(kind_named(argv[2]), number(argv[3]),
                                               static_cast<std::uint32_t>(number(argv[4])),
                                               static_cast<std::uint32_t>(number(argv[5])),
                                               static_cast<std::uint32_t>(number(argv[6])));
        return p ? refused(*p) : 0;
    }
    usage();
}
