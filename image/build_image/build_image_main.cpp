// build-image: the boot image file from a kernel raw image (or a ready .lzma
// stream): compress, first link at LINK_ADDRESS, raw image, wrap at
// KERNEL_LOAD_ADDRESS. Beside the image it keeps <image>.boot.elf (the first
// link, with symbols: bootsim reads it), <image>.map and <image>.lst.
//
// The four files are one set (output_set): built in a work folder beside the
// image and put in place together, or not at all. Inputs are never written.
// SIGINT, SIGTERM and SIGHUP end the build at once, children first, with the
// old set standing; the exit status is then 128 + the signal.
//
// Exit status: 0 built; 1 refused or failed (one "build-image: error:" line,
// then advice); 2 bad command line.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image/build_image/child_process.hpp"
#include "image/build_image/interrupts.hpp"
#include "image/build_image/output_set.hpp"
#include "image/build_image/wrapper_check.hpp"
#include "image/input_checks.hpp"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "image/sections.ld.h"
#include "image/stream_check.hpp"
#include "tools/common/file_output.hpp"

namespace {

namespace fs = std::filesystem;
namespace mm = memory_map;
using bytes = std::vector<std::uint8_t>;

constexpr int exit_failed = 1, exit_usage = 2;

// A refusal or failure: the message, then lines of advice.
struct failure {
    std::vector<std::string> lines;
};
// A stop signal taken: the build ends with 128 + signal.
struct stopped {
    int signal;
    bool committed = false;  // it came during the commit: the new set stands
};

[[noreturn]] void fail(std::string message, std::vector<std::string> advice = {}) {
    failure f{{std::move(message)}};
    for (auto& a : advice) f.lines.push_back(std::move(a));
    throw f;
}

void check_stop() {
    if (const int sig = interrupts::take()) throw stopped{sig};
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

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

struct command_line {
    std::string build_dir, kernel, stream, output, bootstage, pack;
    image_checks::settings_text settings;
    bool allow_bad_stream = false, quiet = false;
};

command_line parse(int argc, char** argv) {
    command_line c;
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

// One input file: it must be a readable, non-empty regular file.
std::uint64_t check_input_file(const std::string& what, const std::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) fail(what + " " + file + " does not exist");
        fail(what + " " + file + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) fail(what + " " + file + " is a directory, not a file");
    if (!S_ISREG(st.st_mode)) fail(what + " " + file + " is not a regular file");
    if (::access(file.c_str(), R_OK) != 0) fail(what + " " + file + " is not readable (check its permissions)");
    if (st.st_size == 0) fail(what + " " + file + " is empty");
    return static_cast<std::uint64_t>(st.st_size);
}

// The file, or its first `limit` bytes.
bytes read_whole(const std::string& file, std::size_t limit = SIZE_MAX) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) fail("cannot read " + file + ": " + std::strerror(errno));
    bytes data;
    std::uint8_t buf[1 << 16];
    std::size_t n;
    while (data.size() < limit && (n = std::fread(buf, 1, std::min(sizeof buf, limit - data.size()), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error) fail("cannot read " + file + ": " + std::strerror(error));
    return data;
}

// A file of the work folder, written whole or the build fails naming `shown`.
void write_whole(const std::string& file, const void* data, std::size_t size, const std::string& shown) {
    auto out = file_output::output_file::open(file);
    std::optional<std::string> why;
    if (!out.error().empty()) why = out.error();
    if (!why) why = out.write(data, size);
    if (!why) why = out.commit();
    if (why) fail("cannot write " + shown + ": " + why->substr(why->rfind(": ") + 2));
}

// Sections the first link may drop unasked: unreferenced code, and what
// every program of ours discards (DISCARDED_INPUT_SECTIONS of sections.ld.h,
// taken from the same macro the linker scripts expand).
#define AS_TEXT(...) #__VA_ARGS__
#define EXPANDED_AS_TEXT(...) AS_TEXT(__VA_ARGS__)
bool may_drop(const std::string& section) {
    if (section == ".text" || section.rfind(".text.", 0) == 0) return true;
    const std::string patterns = EXPANDED_AS_TEXT(DISCARDED_INPUT_SECTIONS);
    std::string pattern;
    for (const char c : patterns + " ") {
        if (c == '*' && pattern.empty()) continue;  // the input-file wildcard of "*("
        if (c == ' ' || c == '(' || c == ')') {
            if (!pattern.empty() && ::fnmatch(pattern.c_str(), section.c_str(), 0) == 0) return true;
            pattern.clear();
        } else {
            pattern += c;
        }
    }
    return false;
}

void refuse_if(const std::optional<image_checks::problem>& p) {
    if (p) throw failure{p->lines};
}

class build {
public:
    explicit build(command_line c) : c_(std::move(c)) {}
    void run();

private:
    // Runs a tool of the build; its failure ends the build with `what` and
    // the tool's last word on it. Its messages are passed on as they came,
    // but for the encoder's, which go straight to the terminal (progress).
    child_process::run_result tool(const std::vector<std::string>& argv, const std::string& what,
                                   child_process::options how = {}, bool own_stderr = false) {
        check_stop();
        how.capture_err = !own_stderr;
        auto r = child_process::run(argv, how);
        if (r.stopped_by) throw stopped{r.stopped_by};
        std::fputs(r.err.c_str(), stderr);
        if (!r.ok()) fail(what + ": " + (r.err.empty() ? argv[0] + ": " + r.how : last_line(r.err)));
        return r;
    }
    static std::string last_line(const std::string& text) {
        const std::size_t end = text.find_last_not_of('\n');
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    std::string cpp(const std::string& script);
    std::uint32_t payload_start_for_probe();
    void check_wrapper(std::uint32_t raw_size);
    std::string work(const char* name) const { return set_.work_file(name); }

    command_line c_;
    output_set::set set_;
    std::string cross_ = std::getenv("CROSS_COMPILE") ? std::getenv("CROSS_COMPILE") : "mipsel-linux-gnu-";
    std::string source_ = BUILD_IMAGE_SOURCE_DIR;
};

// A linker script, through the preprocessor so it reads memory_map.h.
std::string build::cpp(const std::string& script) {
    child_process::options how;
    how.capture_out = true;
    return tool({cross_ + "cpp", "-P", "-undef", "-I" + source_, source_ + "/image/" + script},
                "preprocessing image/" + script + " failed", how)
        .out;
}

void build::run() {
    const auto checked = image_checks::check_settings(c_.settings);
    if (const auto* p = std::get_if<image_checks::problem>(&checked)) throw failure{p->lines};
    const auto settings = std::get<image_checks::settings>(checked);

    if (c_.output.empty()) fail("no --output given");
    if (c_.kernel.empty() == c_.stream.empty()) fail("give exactly one of --kernel FILE and --stream FILE");
    const bool from_kernel = !c_.kernel.empty();
    if (!from_kernel && (c_.settings.lc || c_.settings.lp || c_.settings.pb || c_.settings.dict_size))
        fail("--lc/--lp/--pb/--dict-size apply to --kernel only: a --stream is placed as it stands");
    const std::string input = from_kernel ? c_.kernel : c_.stream;

    auto from_build_dir = [&](std::string& path, const char* option, const char* in_tree) {
        if (!path.empty()) return;
        if (c_.build_dir.empty()) fail(std::string("no --build-dir (or ") + option + ") given");
        path = c_.build_dir + "/" + in_tree;
    };
    from_build_dir(c_.bootstage, "--bootstage", "target/image/bootstage.o");
    {
        struct stat st;
        if (::stat(c_.bootstage.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(c_.bootstage.c_str(), R_OK))
            fail("boot stage object " + c_.bootstage + " not found", {"build it first: make build BUILD=<build dir>"});
    }
    {
        std::error_code ec;
        const fs::path canonical = fs::canonical(c_.bootstage, ec);
        if (ec) fail("boot stage object " + c_.bootstage + ": " + ec.message());
        c_.bootstage = canonical.string();
    }

    const std::uint64_t input_size = check_input_file(from_kernel ? "kernel" : "stream", input);
    refuse_if(image_checks::check_input_size(from_kernel ? image_checks::input_kind::kernel
                                                         : image_checks::input_kind::stream,
                                             input, input_size));
    // Everything the build reads: the input, the object, and every file of
    // image/ (the linker scripts, the headers the preprocessor brings in,
    // check-bootstage and the lists it reads).
    std::vector<std::string> inputs{input, c_.bootstage};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(source_ + "/image", ec))
        if (e.is_regular_file(ec)) inputs.push_back(e.path().string());
    if (from_kernel) {
        from_build_dir(c_.pack, "--pack", "host/tools/lzma_pack/lzma_pack");
        // A bare name is a file here, never one found on PATH.
        if (c_.pack.find('/') == std::string::npos) c_.pack = "./" + c_.pack;
        if (::access(c_.pack.c_str(), X_OK) != 0)
            fail("encoder " + c_.pack + " not found or not executable", {"build it first: make build BUILD=<build dir>"});
        inputs.push_back(c_.pack);
    }
    if (auto why = output_set::set::check_paths(c_.output, inputs)) fail(*why);

    bytes stream;
    if (from_kernel) {
        // Only the ELF header matters to the kind check.
        bytes head = read_whole(input, 64);
        if (auto p = image_checks::check_kernel_kind(head.data(), head.size())) {
            p->lines.front() = "kernel " + input + ": " + p->lines.front();
            throw failure{p->lines};
        }
    } else {
        stream = read_whole(input);
        if (!c_.allow_bad_stream) refuse_if(image_checks::check_stream(input, stream.data(), stream.size()));
    }

    check_stop();
    if (auto why = set_.begin(c_.output)) fail(*why);

    // The boot stage may use no gp-relative access and no initialised writable data.
    tool({source_ + "/image/check-bootstage", c_.bootstage},
         "the boot stage object " + c_.bootstage + " breaks the rules above; fix the code that brings it in");

    // 1. The stream.
    if (from_kernel) {
        std::vector<std::string> pack{c_.pack, "--lc", std::to_string(settings.lc), "--lp", std::to_string(settings.lp),
                                      "--pb", std::to_string(settings.pb)};
        if (settings.dict_size) {
            pack.push_back("--dict-size");
            pack.push_back(std::to_string(*settings.dict_size));
        }
        std::error_code ec;
        const fs::path absolute_input = fs::absolute(input, ec);
        if (ec) fail("kernel " + input + ": " + ec.message());
        pack.push_back(absolute_input.string());
        pack.push_back(work("payload.lzma"));
        tool(pack, "compressing kernel " + input + " with " + c_.pack + " failed", {}, true);
        stream = read_whole(work("payload.lzma"));
    } else {
        write_whole(work("payload.lzma"), stream.data(), stream.size(), "the stream's copy in " + set_.work());
    }
    const std::uint32_t properties = stream.empty() ? 0 : stream[0];

    // 2. The first link, at LINK_ADDRESS, with the stream behind the texts.
    const std::string boot_ld = cpp("boot.ld.S");
    write_whole(work("boot.ld"), boot_ld.data(), boot_ld.size(), "the first link's script");
    child_process::options in_work;
    in_work.directory = set_.work();
    tool({cross_ + "objcopy", "-I", "binary", "-O", "elf32-tradlittlemips", "-B", "mips", "--strip-all",
          "--rename-section", ".data=.payload,alloc,load,readonly,data,contents", "payload.lzma", "payload.o"},
         "making the stream's object failed", in_work);

    // Linked inside the work folder so that the map names no temporary path.
    // Unreferenced functions (the SDK's allocating entry points, say) are
    // dropped; any other section the link would drop is one it does not know.
    child_process::options link = in_work;
    link.capture_out = true;
    link.capture_err = true;
    auto first = child_process::run({cross_ + "ld", "-EL", "-nostdlib", "--gc-sections", "--print-gc-sections",
                                     "--orphan-handling=error", "-T", "boot.ld", "-M", "-o", "boot.elf", c_.bootstage,
                                     "payload.o"},
                                    link);
    if (first.stopped_by) throw stopped{first.stopped_by};
    std::vector<std::string> unknown;
    std::string ld_messages;
    for (std::size_t pos = 0; pos < first.err.size();) {
        const std::size_t end = first.err.find('\n', pos);
        const std::string line = first.err.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? first.err.size() : end + 1;
        const std::string tag = "removing unused section '";
        const std::size_t at = line.find(tag);
        if (at == std::string::npos) {
            ld_messages += line + "\n";
            continue;
        }
        const std::string section = line.substr(at + tag.size(), line.find('\'', at + tag.size()) - at - tag.size());
        if (!may_drop(section)) unknown.push_back(section);
    }
    if (!first.ok()) {
        if (ld_messages.find("raw image too large") != std::string::npos) {
            const std::uint64_t raw = std::uint64_t{payload_start_for_probe()} - mm::link_address + stream.size();
            refuse_if(image_checks::check_raw_image_size(raw));
        }
        std::fputs(ld_messages.c_str(), stderr);
        fail("the first link (boot stage at " + hex32(mm::link_address) + " with the stream of " + input +
             ") failed: " + (ld_messages.empty() ? first.how : last_line(ld_messages)));
    }
    std::fputs(ld_messages.c_str(), stderr);
    if (!unknown.empty()) {
        std::string list;
        for (const auto& s : unknown) list += (list.empty() ? "" : " ") + s;
        fail("orphan section in the boot stage object: " + list +
                 ": the first link places only code, .texts, the BSS and the stream",
             {"remove the section, or give it a place in image/boot.ld.S"});
    }
    write_whole(work("boot.map"), first.out.data(), first.out.size(), c_.output + ".map");

    child_process::options capture = in_work;
    capture.capture_out = true;
    const std::string nm = tool({cross_ + "nm", "boot.elf"}, "reading the first link's symbols failed", capture).out;
    std::optional<std::uint32_t> payload_end, relocation_end, decoder_workspace;
    for (std::size_t pos = 0; pos < nm.size();) {
        const std::size_t end = nm.find('\n', pos);
        const std::string line = nm.substr(pos, end - pos);
        pos = end == std::string::npos ? nm.size() : end + 1;
        char value[32], type[4], name[256];
        if (std::sscanf(line.c_str(), "%31s %3s %255s", value, type, name) != 3) continue;
        // nm sign-extends 32-bit MIPS values.
        const auto v = static_cast<std::uint32_t>(std::strtoull(value, nullptr, 16));
        const std::string n = name;
        if (n == "payload_end") payload_end = v;
        if (n == "relocation_end") relocation_end = v;
        if (n == "decoder_workspace") decoder_workspace = v;
    }
    if (!payload_end || !relocation_end || !decoder_workspace)
        fail("the first link's symbols lack payload_end, relocation_end or decoder_workspace");
    const std::uint32_t raw_size = *payload_end - mm::link_address;

    // The board's RAM must hold everything the boot stage touches: the load
    // area the start-up copy reads and the decoder workspace above the stack.
    refuse_if(image_checks::check_ram(from_kernel ? image_checks::input_kind::kernel : image_checks::input_kind::stream,
                                      settings.ram_size, *relocation_end, *decoder_workspace, properties));

    // 3. The raw image: LINK_ADDRESS up to payload_end, nothing else.
    if (::mkdir(work("raw").c_str(), 0700) != 0)
        fail("cannot make " + work("raw") + ": " + std::strerror(errno));
    tool({cross_ + "objcopy", "-O", "binary", "boot.elf", "raw/loader.bin"}, "making the raw image failed", in_work);
    const bytes raw = read_whole(work("raw/loader.bin"));
    if (raw.size() != raw_size)
        fail("raw image is " + std::to_string(raw.size()) + " bytes, expected payload_end - LINK_ADDRESS = " +
             std::to_string(raw_size));

    // 4. The wrapper link at KERNEL_LOAD_ADDRESS. The file name loader.bin
    // fixes the names (_binary_loader_bin_*) and with them ld's order in .symtab.
    child_process::options in_raw;
    in_raw.directory = work("raw");
    tool({cross_ + "objcopy", "-I", "binary", "-O", "elf32-tradlittlemips", "-B", "mips", "--rename-section",
          ".data=.text,alloc,load,readonly,code,contents", "loader.bin", "../loader.o"},
         "making the raw image's object failed", in_raw);
    const std::string wrap_ld = cpp("wrap.ld.S");
    write_whole(work("wrap.ld"), wrap_ld.data(), wrap_ld.size(), "the wrapper link's script");
    tool({cross_ + "ld", "-EL", "-nostdlib", "-z", "max-page-size=" + std::to_string(mm::elf_page_size), "-T",
          "wrap.ld", "-o", "image.elf", "loader.o"},
         "the wrapper link at " + hex32(mm::kernel_load_address) + " failed", in_work);
    const auto problems = wrapper_check::check(read_whole(work("image.elf")), raw);
    if (!problems.empty())
        throw failure{[&] {
            std::vector<std::string> lines{
                "the wrapper link did not give the expected boot image layout (this binutils differs from 2.40?)"};
            lines.insert(lines.end(), problems.begin(), problems.end());
            return lines;
        }()};

    // The listing: the code disassembled, then the texts as bytes. Made from
    // inside the work folder, so it names no temporary path.
    std::string listing = tool({cross_ + "objdump", "-d", "boot.elf"}, "disassembling the first link failed", capture).out;
    listing += tool({cross_ + "objdump", "-s", "--section=.texts", "boot.elf"}, "dumping the texts failed", capture).out;
    write_whole(work("boot.lst"), listing.data(), listing.size(), c_.output + ".lst");

    // The files ld made are executable; none of the four is a program here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& m : output_set::members)
        if (::chmod(work(m.work_name).c_str(), 0666 & ~mask) != 0)
            fail("cannot set the mode of " + work(m.work_name) + ": " + std::strerror(errno));

    check_stop();
    int stopped_by = 0;
    if (auto why = set_.commit(&stopped_by)) fail(*why, {"the earlier image and sidecars are as they were"});
    if (stopped_by) throw stopped{stopped_by};
    set_.clean_up();
    if (const int sig = interrupts::take()) throw stopped{sig, true};

    if (!c_.quiet) {
        const std::uint64_t kernel_size =
            stream.size() >= mm::lzma_header_size ? lzma_header::read(stream.data()).size : 0;
        std::fprintf(stderr, "build-image: wrote %s: kernel %llu bytes, stream %zu bytes (%.1f %% of the kernel)\n",
                     c_.output.c_str(), static_cast<unsigned long long>(kernel_size), stream.size(),
                     kernel_size ? 100.0 * static_cast<double>(stream.size()) / static_cast<double>(kernel_size) : 0.0);
    }
}

// Where the stream would start: the first link again with a 4-byte stand-in,
// for a stream that made the real one too large to link.
std::uint32_t build::payload_start_for_probe() {
    const std::uint8_t stand_in[4] = {};
    write_whole(work("probe.lzma"), stand_in, sizeof stand_in, "the probe stream");
    child_process::options in_work;
    in_work.directory = set_.work();
    tool({cross_ + "objcopy", "-I", "binary", "-O", "elf32-tradlittlemips", "-B", "mips", "--strip-all",
          "--rename-section", ".data=.payload,alloc,load,readonly,data,contents", "probe.lzma", "probe.o"},
         "making the probe's object failed", in_work);
    child_process::options capture = in_work;
    capture.capture_out = true;
    capture.capture_err = true;
    tool({cross_ + "ld", "-EL", "-nostdlib", "--gc-sections", "--orphan-handling=error", "-T", "boot.ld", "-o",
          "probe.elf", c_.bootstage, "probe.o"},
         "the probe link failed", capture);
    const std::string nm = tool({cross_ + "nm", "probe.elf"}, "reading the probe's symbols failed", capture).out;
    const std::size_t at = nm.find(" payload_start\n");
    if (at == std::string::npos || at < 8) fail("the probe link has no payload_start");
    return static_cast<std::uint32_t>(std::strtoull(nm.substr(nm.rfind('\n', at) + 1, 16).c_str(), nullptr, 16));
}

}  // namespace

int main(int argc, char** argv) {
    interrupts::hold();
    const command_line c = parse(argc, argv);
    try {
        build b(c);
        b.run();
        return 0;
    } catch (const failure& f) {
        std::fprintf(stderr, "build-image: error: %s\n", f.lines.front().c_str());
        for (std::size_t i = 1; i < f.lines.size(); ++i) std::fprintf(stderr, "build-image:   %s\n", f.lines[i].c_str());
        return exit_failed;
    } catch (const std::exception& e) {
        // Nothing should get here; if it does, the work folder is gone all the same.
        std::fprintf(stderr, "build-image: error: %s\n", e.what());
        return exit_failed;
    } catch (const stopped& s) {
        const char* name = sigabbrev_np(s.signal);
        std::fprintf(stderr, "build-image: stopped by SIG%s; %s\n", name ? name : "?",
                     s.committed ? ("the new " + c.output + " and its sidecars were already in place").c_str()
                                 : (c.output + " and its sidecars are as they were").c_str());
        return 128 + s.signal;
    }
}
