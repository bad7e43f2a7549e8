#include "image/build_image/command_line.hpp"

#include <cstdio>
#include <cstdlib>

#include "image/memory_map.hpp"

namespace command_line {

namespace {

namespace mm = memory_map;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: build-image --build-dir DIR (--kernel FILE | --stream FILE) --output FILE [settings]\n"
                 "  --kernel FILE        kernel raw image (the bytes that must stand at 0x%08X)\n"
                 "  --stream FILE        a ready .lzma stream, placed as it stands (no compression)\n"
                 "  --output FILE        the boot image file; FILE.boot.elf, FILE.map, FILE.lst beside it\n"
                 "  --build-dir DIR      build tree holding target/image/bootstage.o and\n"
                 "                       host/tools/lzma_pack/lzma_pack\n"
                 "  --bootstage FILE     boot stage object (overrides the build tree's)\n"
                 "  --pack FILE          lzma_pack encoder (overrides the build tree's)\n"
                 "  --lc N --lp N --pb N LZMA literal context/position bits (default %u, %u, %u)\n"
                 "  --dict-size BYTES    encoder dictionary (default: the smallest 2^n or 3*2^n >= kernel size)\n"
                 "  --ram-size BYTES     board RAM from physical 0 (default 0x%X; K, M, G suffixes allowed)\n"
                 "  --allow-bad-stream   build a --stream the boot stage would refuse (for tests)\n"
                 "  --quiet              no summary line on success\n"
                 "  -h, --help           this text\n"
                 "Numbers are decimal (leading zeros allowed, never octal) or 0x hexadecimal.\n"
                 "Exit status: 0 built, 1 refused or failed, 2 bad command line, 128+N stopped by signal N.\n",
                 mm::kernel_load_address, DEFAULT_LZMA_LC, DEFAULT_LZMA_LP, DEFAULT_LZMA_PB,
                 static_cast<unsigned>(mm::default_ram_size));
}

[[noreturn]] void bad_usage(const std::string& why) {
    std::fprintf(stderr, "build-image: %s\n", why.c_str());
    usage(stderr);
    std::exit(exit_usage);
}

}  // namespace

options parse(int argc, char** argv) {
    options c;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "-h" || opt == "--help") {
            usage(stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : exit_failed);
        }
        if (opt == "--allow-bad-stream") {
            c.allow_bad_stream = true;
            continue;
        }
        if (opt == "--quiet") {
            c.quiet = true;
            continue;
        }
        std::string* path = opt == "--build-dir"   ? &c.build_dir
                            : opt == "--kernel"    ? &c.kernel
                            : opt == "--stream"    ? &c.stream
                            : opt == "--output"    ? &c.output
                            : opt == "--bootstage" ? &c.bootstage
                            : opt == "--pack"      ? &c.pack
                                                   : nullptr;
        std::optional<std::string>* setting = opt == "--lc"          ? &c.settings.lc
                                              : opt == "--lp"        ? &c.settings.lp
                                              : opt == "--pb"        ? &c.settings.pb
                                              : opt == "--dict-size" ? &c.settings.dict_size
                                              : opt == "--ram-size"  ? &c.settings.ram_size
                                                                     : nullptr;
        if (path == nullptr && setting == nullptr) bad_usage("unknown argument " + opt);
        if (i + 1 >= argc) bad_usage(opt + " needs a value");
        const std::string value = argv[++i];
        if (path) {
            if (value.empty()) bad_usage(opt + " needs a file name, not an empty one");
            *path = value;
        } else {
            *setting = value;
        }
    }
    return c;
}

}  // namespace command_line
