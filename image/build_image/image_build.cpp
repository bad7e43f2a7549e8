#include "image/build_image/image_build.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "image/build_image/build_failure.hpp"
#include "image/build_image/interrupts.hpp"
#include "image/build_image/link_output.hpp"
#include "image/build_image/whole_files.hpp"
#include "image/build_image/wrapper_check.hpp"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "image/stream_check.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/number_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace mm = memory_map;
using build_failure::fail;
using build_failure::refuse_if;
using build_failure::stopped;

void check_stop() {
    if (const int sig = interrupts::take()) throw stopped{sig};
}

std::string hex32(std::uint32_t v) { return number_text::hex_text(v, 8); }

const std::string build_first = "build it first: make build BUILD=<build dir>";

// The section flags objcopy gives the stream (data behind the texts) and the
// raw image (the wrapper's one code section).
const std::string stream_section = ".data=.payload,alloc,load,readonly,data,contents";
const std::string raw_image_section = ".data=.text,alloc,load,readonly,code,contents";

}  // namespace

image_build::image_build(command_line::options c)
    : c_(std::move(c)),
      cross_(std::getenv("CROSS_COMPILE") ? std::getenv("CROSS_COMPILE") : "mipsel-linux-gnu-"),
      source_(BUILD_IMAGE_SOURCE_DIR) {}

void image_build::run() {
    check_up_front();
    check_stop();
    if (auto why = set_.begin(c_.output)) fail(*why);

    // The boot stage may use no gp-relative access and no initialised writable data.
    tool({source_ + "/image/check-bootstage", c_.bootstage},
         "the boot stage object " + c_.bootstage + " breaks the rules above; fix the code that brings it in");
    make_stream();
    link_boot_stage();
    cut_raw_image();
    wrap_raw_image();
    write_listing();
    commit();

    if (!c_.quiet) {
        const std::uint64_t kernel_size =
            stream_.size() >= mm::lzma_header_size ? lzma_header::read(stream_.data()).size : 0;
        std::fprintf(stderr, "build-image: wrote %s: kernel %llu bytes, stream %zu bytes (%.1f %% of the kernel)\n",
                     c_.output.c_str(), static_cast<unsigned long long>(kernel_size), stream_.size(),
                     kernel_size ? 100.0 * static_cast<double>(stream_.size()) / static_cast<double>(kernel_size)
                                 : 0.0);
    }
}

// The settings, the input, the tools and the outputs' paths, before anything
// is written.
void image_build::check_up_front() {
    const auto checked = image_checks::check_settings(c_.settings);
    if (const auto* p = std::get_if<image_checks::problem>(&checked)) throw build_failure::failure{p->lines};
    settings_ = std::get<image_checks::settings>(checked);

    if (c_.output.empty()) fail("no --output given");
    if (c_.kernel.empty() == c_.stream.empty()) fail("give exactly one of --kernel FILE and --stream FILE");
    from_kernel_ = !c_.kernel.empty();
    if (!from_kernel_ && (c_.settings.lc || c_.settings.lp || c_.settings.pb || c_.settings.dict_size))
        fail("--lc/--lp/--pb/--dict-size apply to --kernel only: a --stream is placed as it stands");
    input_ = from_kernel_ ? c_.kernel : c_.stream;

    auto from_build_dir = [&](std::string& path, const char* option, const char* in_tree) {
        if (!path.empty()) return;
        if (c_.build_dir.empty()) fail(std::string("no --build-dir (or ") + option + ") given");
        path = c_.build_dir + "/" + in_tree;
    };
    from_build_dir(c_.bootstage, "--bootstage", "target/image/bootstage.o");
    struct stat st;
    if (::stat(c_.bootstage.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(c_.bootstage.c_str(), R_OK))
        fail("boot stage object " + c_.bootstage + " not found", {build_first});
    std::error_code ec;
    const fs::path bootstage = fs::canonical(c_.bootstage, ec);
    if (ec) fail("boot stage object " + c_.bootstage + ": " + ec.message());
    c_.bootstage = bootstage.string();

    refuse_if(image_checks::check_input_size(kind(), input_, whole_files::check_input(from_kernel_ ? "kernel" : "stream", input_)));

    // Everything the build reads: the input, the object, the encoder, and
    // every file of image/ (the linker scripts, the headers the preprocessor
    // brings in, check-bootstage and the lists it reads).
    std::vector<std::string> inputs{input_, c_.bootstage};
    for (const auto& e : fs::directory_iterator(source_ + "/image", ec))
        if (e.is_regular_file(ec)) inputs.push_back(e.path().string());
    if (from_kernel_) {
        from_build_dir(c_.pack, "--pack", "host/tools/lzma_pack/lzma_pack");
        // A bare name is a file here, never one found on PATH.
        if (c_.pack.find('/') == std::string::npos) c_.pack = "./" + c_.pack;
        if (::access(c_.pack.c_str(), X_OK) != 0)
            fail("encoder " + c_.pack + " not found or not executable", {build_first});
        inputs.push_back(c_.pack);
    }
    if (auto why = output_set::set::check_paths(c_.output, inputs)) fail(*why);

    if (from_kernel_) {
        // Only the ELF header matters to the kind check.
        const auto head = whole_files::read(input_, 64);
        if (auto p = image_checks::check_kernel_kind(head.data(), head.size())) {
            p->lines.front() = "kernel " + input_ + ": " + p->lines.front();
            throw build_failure::failure{p->lines};
        }
    } else {
        stream_ = whole_files::read(input_);
        if (!c_.allow_bad_stream) refuse_if(image_checks::check_stream(input_, stream_.data(), stream_.size()));
    }
}

// 1. The stream: the encoder's, or the given one as it stands.
void image_build::make_stream() {
    if (!from_kernel_) {
        whole_files::write(work("payload.lzma"), stream_.data(), stream_.size(), "the stream's copy in " + set_.work());
        return;
    }
    std::vector<std::string> pack{c_.pack, "--lc", std::to_string(settings_.lc), "--lp", std::to_string(settings_.lp),
                                  "--pb", std::to_string(settings_.pb)};
    if (settings_.dict_size) {
        pack.push_back("--dict-size");
        pack.push_back(std::to_string(*settings_.dict_size));
    }
    std::error_code ec;
    const fs::path kernel = fs::absolute(input_, ec);
    if (ec) fail("kernel " + input_ + ": " + ec.message());
    pack.push_back(kernel.string());
    pack.push_back(work("payload.lzma"));
    tool(pack, "compressing kernel " + input_ + " with " + c_.pack + " failed", {}, true);
    stream_ = whole_files::read(work("payload.lzma"));
}

// 2. The first link, at LINK_ADDRESS, with the stream behind the texts. Linked
// inside the work folder so that the map names no temporary path; ld prints
// the map (-M), so its write is ours and checked.
void image_build::link_boot_stage() {
    const std::string script = preprocess("boot.ld.S");
    whole_files::write(work("boot.ld"), script.data(), script.size(), "the first link's script");
    make_binary_object("payload.lzma", "payload.o", stream_section, true, set_.work(), "the stream's object");

    child_process::options link = in_work(true);
    link.capture_err = true;
    const auto first = child_process::run({cross_ + "ld", "-EL", "-nostdlib", "--gc-sections", "--print-gc-sections",
                                           "--orphan-handling=error", "-T", "boot.ld", "-M", "-o", output_set::first_link_elf,
                                           c_.bootstage, "payload.o"},
                                          link);
    if (first.stopped_by) throw stopped{first.stopped_by};
    const auto messages = link_output::read_ld_messages(first.err);
    if (!first.ok()) {
        if (messages.other.find("raw image too large") != std::string::npos)
            refuse_if(image_checks::check_raw_image_size(std::uint64_t{payload_start_for_probe()} - mm::link_address +
                                                         stream_.size()));
        std::fputs(messages.other.c_str(), stderr);
        fail("the first link (boot stage at " + hex32(mm::link_address) + " with the stream of " + input_ +
             ") failed: " + (messages.other.empty() ? first.how : link_output::last_line(messages.other)));
    }
    std::fputs(messages.other.c_str(), stderr);
    if (!messages.unexpected.empty()) {
        std::string list;
        for (const auto& s : messages.unexpected) list += (list.empty() ? "" : " ") + s;
        fail("orphan section in the boot stage object: " + list +
                 ": the first link places only code, .texts, the BSS and the stream",
             {"remove the section, or give it a place in image/boot.ld.S"});
    }
    whole_files::write(work(output_set::link_map_file), first.out.data(), first.out.size(), c_.output + ".map");

    const auto symbols =
        link_output::read_nm(tool({cross_ + "nm", output_set::first_link_elf}, "reading the first link's symbols failed", in_work(true)).out);
    const auto value = [&](const char* name) {
        const auto it = symbols.find(name);
        if (it == symbols.end()) fail(std::string("the first link's symbols lack ") + name);
        return it->second;
    };
    raw_size_ = value("payload_end") - mm::link_address;
    // The board's RAM must hold everything the boot stage touches: the load
    // area the start-up copy reads and the decoder workspace above the stack.
    refuse_if(image_checks::check_ram(kind(), settings_.ram_size, value("relocation_end"), value("decoder_workspace"),
                                      stream_.empty() ? 0 : stream_[mm::lzma_properties_offset]));
}

// 3. The raw image: LINK_ADDRESS up to payload_end, nothing else.
void image_build::cut_raw_image() {
    if (::mkdir(work("raw").c_str(), 0700) != 0) fail("cannot make " + work("raw") + ": " + std::strerror(errno));
    tool({cross_ + "objcopy", "-O", "binary", output_set::first_link_elf, "raw/loader.bin"}, "making the raw image failed", in_work());
    raw_ = whole_files::read(work("raw/loader.bin"));
    if (raw_.size() != raw_size_)
        fail("raw image is " + std::to_string(raw_.size()) + " bytes, expected payload_end - LINK_ADDRESS = " +
             std::to_string(raw_size_));
}

// 4. The wrapper link at KERNEL_LOAD_ADDRESS. The file name loader.bin fixes
// the names (_binary_loader_bin_*) and with them ld's order in .symtab.
void image_build::wrap_raw_image() {
    make_binary_object("loader.bin", "../loader.o", raw_image_section, false, work("raw"), "the raw image's object");
    const std::string script = preprocess("wrap.ld.S");
    whole_files::write(work("wrap.ld"), script.data(), script.size(), "the wrapper link's script");
    tool({cross_ + "ld", "-EL", "-nostdlib", "-z", "max-page-size=" + std::to_string(mm::elf_page_size), "-T",
          "wrap.ld", "-o", output_set::image_elf, "loader.o"},
         "the wrapper link at " + hex32(mm::kernel_load_address) + " failed", in_work());
    const auto problems = wrapper_check::check(whole_files::read(work(output_set::image_elf)), raw_);
    if (!problems.empty()) {
        build_failure::failure f{
            {"the wrapper link did not give the expected boot image layout (this binutils differs from 2.40?)"}};
        f.lines.insert(f.lines.end(), problems.begin(), problems.end());
        throw f;
    }
}

// The listing: the code disassembled, then the texts as bytes. Made from
// inside the work folder, so it names no temporary path.
void image_build::write_listing() {
    std::string listing = tool({cross_ + "objdump", "-d", output_set::first_link_elf}, "disassembling the first link failed", in_work(true)).out;
    listing += tool({cross_ + "objdump", "-s", "--section=.texts", output_set::first_link_elf}, "dumping the texts failed", in_work(true)).out;
    whole_files::write(work(output_set::listing_file), listing.data(), listing.size(), c_.output + ".lst");
}

void image_build::commit() {
    // The files ld made are executable; none of the four is a program here.
    for (const auto& m : output_set::members)
        if (::chmod(work(m.work_name).c_str(), file_output::default_mode()) != 0)
            fail("cannot set the mode of " + work(m.work_name) + ": " + std::strerror(errno));

    check_stop();
    int stopped_by = 0;
    if (auto why = set_.commit(&stopped_by)) {
        if (set_.kept_work()) fail(*why);
        fail(*why, {"the earlier image and sidecars are as they were"});
    }
    if (stopped_by) throw stopped{stopped_by};
    set_.clean_up();
    if (const int sig = interrupts::take()) throw stopped{sig, true};
}

child_process::run_result image_build::tool(const std::vector<std::string>& argv, const std::string& what,
                                            child_process::options how, bool own_stderr) {
    check_stop();
    how.capture_err = !own_stderr;
    auto r = child_process::run(argv, how);
    if (r.stopped_by) throw stopped{r.stopped_by};
    std::fputs(r.err.c_str(), stderr);
    if (!r.ok()) fail(what + ": " + (r.err.empty() ? argv[0] + ": " + r.how : link_output::last_line(r.err)));
    return r;
}

child_process::options image_build::in_work(bool capture_out) const {
    child_process::options how;
    how.directory = set_.work();
    how.capture_out = capture_out;
    return how;
}

// A linker script, through the preprocessor so it reads memory_map.h.
std::string image_build::preprocess(const std::string& script) {
    child_process::options how;
    how.capture_out = true;
    return tool({cross_ + "cpp", "-P", "-undef", "-I" + source_, source_ + "/image/" + script},
                "preprocessing image/" + script + " failed", how)
        .out;
}

// A file's bytes as one section of an object. The stream's object is
// stripped; the raw image's keeps objcopy's _binary_loader_bin_* symbols,
// which the wrapper check expects.
void image_build::make_binary_object(const char* binary, const char* object, const std::string& section_flags,
                                     bool strip, const std::string& directory, const std::string& what) {
    child_process::options how;
    how.directory = directory;
    std::vector<std::string> argv{cross_ + "objcopy", "-I", "binary", "-O", "elf32-tradlittlemips", "-B", "mips"};
    if (strip) argv.push_back("--strip-all");
    argv.insert(argv.end(), {"--rename-section", section_flags, binary, object});
    tool(argv, "making " + what + " failed", how);
}

// Where the stream would start: the first link again with a 4-byte stand-in,
// for a stream that made the real one too large to link.
std::uint32_t image_build::payload_start_for_probe() {
    const std::uint8_t stand_in[4] = {};
    whole_files::write(work("probe.lzma"), stand_in, sizeof stand_in, "the probe stream");
    make_binary_object("probe.lzma", "probe.o", stream_section, true, set_.work(), "the probe's object");
    const child_process::options quiet = in_work(true);
    tool({cross_ + "ld", "-EL", "-nostdlib", "--gc-sections", "--orphan-handling=error", "-T", "boot.ld", "-o",
          "probe.elf", c_.bootstage, "probe.o"},
         "the probe link failed", quiet);
    const auto symbols = link_output::read_nm(tool({cross_ + "nm", "probe.elf"}, "reading the probe's symbols failed", quiet).out);
    const auto it = symbols.find("payload_start");
    if (it == symbols.end()) fail("the probe link has no payload_start");
    return it->second;
}
