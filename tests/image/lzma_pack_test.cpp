// lzma_pack's streams: liblzma decodes them back to the kernel, the header
// states the exact size, and no end marker follows the data. And lzma_pack as
// a tool: bad input, a full disk or a stop signal leave every file as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pty.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LzmaDec.h"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "tests/support/streams.h"
#include "tests/image/image_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using image_test::bytes;

void* sdk_alloc(void*, size_t n) { return std::malloc(n); }
void sdk_free(void*, void* p) { std::free(p); }

// Decodes exactly the header's size with the SDK decoder (the boot stage's);
// gives back the bytes only if the data ended there, with every input byte
// consumed and no end marker.
bytes sdk_decode_without_marker(const bytes& stream) {
    ISzAlloc alloc{sdk_alloc, sdk_free};
    const auto size = static_cast<std::uint32_t>(lzma_header::read(stream.data()).size);
    bytes out(size);
    SizeT out_len = size;
    SizeT in_len = stream.size() - memory_map::lzma_header_size;
    ELzmaStatus status;
    const SRes res = LzmaDecode(out.data(), &out_len, stream.data() + memory_map::lzma_header_size, &in_len, stream.data(), LZMA_PROPS_SIZE,
                                LZMA_FINISH_ANY, &status, &alloc);
    const bool ended = res == SZ_OK && out_len == size && in_len == stream.size() - memory_map::lzma_header_size &&
                       status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
    return ended ? out : bytes{};
}

struct settings_row {
    const char* args;
    std::uint8_t properties;
};

// Kernels: incompressible, highly compressible, and a single byte.
TEST(LzmaPack, StreamsDecodeBackWithExactSizeAndNoEndMarker) {
    const auto dir = ts::scratch_dir();
    bytes text(20000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = "boot stage kernel "[i % 18] + (i / 997 % 3);
    const bytes kernels[] = {image_test::noise(4096, 1), text, bytes{0x42}};
    const settings_row rows[] = {
        {"", 0x6D},  // defaults: lc 1, lp 2, pb 2
        {"--lc 0 --lp 0 --pb 0", 0x00},
        {"--lc 3 --lp 0 --pb 2", 0x5D},
        {"--lc 8 --lp 4 --pb 4", 0xE0},  // lc + lp = 12: this encoder puts no limit on the sum
        {"--lc 08 --lp 0x2 --pb 02", 0x74},  // a leading zero is decimal, never octal
    };
    for (const settings_row& row : rows) {
        for (const bytes& kernel : kernels) {
            SCOPED_TRACE(std::string("args '") + row.args + "', kernel of " + std::to_string(kernel.size()) + " bytes");
            const bytes stream = ts::lzma_pack(dir, kernel, row.args);
            ASSERT_GE(stream.size(), 18u);
            const lzma_header::fields header = lzma_header::read(stream.data());
            EXPECT_EQ(header.properties, row.properties);
            EXPECT_EQ(header.size, kernel.size()) << "the size field's high half is 0";
            EXPECT_EQ(sdk_decode_without_marker(stream), kernel);
            // liblzma's .lzma decoder refuses lc + lp > 4 (the SDK's does not).
            if (memory_map::lc_plus_lp(header.properties) <= 4) {
                EXPECT_EQ(test_streams::liblzma_decode(stream), kernel);
            }
        }
    }
}

TEST(LzmaPack, DictionaryCoversTheKernelOrFollowsTheSetting) {
    const auto dir = ts::scratch_dir();
    struct row {
        std::size_t kernel_size;
        const char* args;
        std::uint32_t dictionary;
    } rows[] = {
        {10, "", 4096},             // the smallest the format states
        {100000, "", 131072},       // 3 * 2^15 = 98,304 is too small
        {98304, "", 98304},         // exactly 3 * 2^15
        {5000, "--dict-size 1048576", 1048576},
        {5000, "--dict-size 5000", 6144},  // the header rounds up to 2^n or 3 * 2^n
        {5000, "--dict-size 0x100000", 1048576},
        {5000, "--dict-size 0012288", 12288},  // as octal it would be 5,256
    };
    for (const row& r : rows) {
        const bytes stream = ts::lzma_pack(dir, image_test::noise(r.kernel_size, 8), r.args);
        ASSERT_GE(stream.size(), memory_map::lzma_header_size);
        EXPECT_EQ(lzma_header::read(stream.data()).dictionary_size, r.dictionary) << r.kernel_size << " bytes, args '" << r.args << "'";
    }
}

TEST(LzmaPack, SameInputGivesSameBytes) {
    const auto dir = ts::scratch_dir();
    const bytes kernel = image_test::noise(30000, 21);
    EXPECT_EQ(ts::lzma_pack(dir, kernel), test_support::lzma_pack(dir, kernel));
}

TEST(LzmaPack, RejectsSettingsOutsideTheFormat) {
    const auto dir = ts::scratch_dir();
    ts::write_file(dir / "k", bytes{1, 2, 3});
    for (const char* args : {"--lc 9", "--lp 5", "--pb 5", "--lc -1", "--dict-size 100", "--dict-size 2147483648"}) {
        std::string err;
        const int status = ts::run_command(ts::lzma_pack_command(args, dir / "k", dir / "out") + " 2>&1", &err);
        EXPECT_NE(status, 0) << args;
        EXPECT_NE(err.find("lzma_pack: invalid --"), std::string::npos) << args << ": " << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << args;
    }
}

// ---- lzma_pack as a tool: run directly, without a shell ----

// A started lzma_pack, its stderr going to a file outside the folder under test.
struct pack_run {
    pid_t pid = -1;
    fs::path stderr_file;
};

// `file_size_limit` (bytes, 0 for none) is set in the child with SIGXFSZ
// ignored, which exec passes on: a write past it fails with EFBIG instead of
// killing the tool. The stop signals are reset to their defaults, so the run
// does not depend on how the test itself was started.
pack_run start_pack(const std::vector<std::string>& args, rlim_t file_size_limit = 0) {
    pack_run run;
    run.stderr_file = ts::scratch_dir() / "stderr";
    std::vector<std::string> argv_text{ts::lzma_pack_tool().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    run.pid = ::fork();
    if (run.pid == 0) {
        const int fd = ::open(run.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        if (file_size_limit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{file_size_limit, file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return run;
}

// The exit status once it ended, or nullopt when it was still running after
// `bound` (then it is killed, so no test leaves a process behind).
std::optional<int> wait_for(const pack_run& run, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(run.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}


bool is_char_device(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// Each row runs in a folder holding a kernel `k`, an earlier output `out`, a
// folder `sub`, `link-k` (a symlink to k), `hard-k` (a hard link to k), `full`
// (a symlink to /dev/full: no test names a device node itself) and a folder
// `outdir` with a file in it. Whatever the row, each of them stays as it was,
// and nothing is added: no temporary is left. "@" in a message is the folder.
TEST(LzmaPack, BadInputLeavesEveryFileAsItWas) {
    struct row {
        const char* name;
        std::vector<std::string> settings;
        const char* input;
        const char* output;
        rlim_t file_size_limit;
        int status;
        const char* message;
    } rows[] = {
        {"output is the input", {}, "k", "k", 0, 1,
         "input @/k and output @/k are the same file; nothing written: give another output"},
        {"output reaches the input through ..", {}, "k", "sub/../k", 0, 1,
         "input @/k and output @/sub/../k are the same file; nothing written: give another output"},
        {"output is a symlink to the input", {}, "k", "link-k", 0, 1,
         "input @/k and output @/link-k are the same file; nothing written: give another output"},
        {"output is a hard link of the input", {}, "hard-k", "k", 0, 1,
         "input @/hard-k and output @/k are the same file; nothing written: give another output"},
        {"output is a full device", {}, "k", "full", 0, 1, "cannot write @/full: No space left on device"},
        {"file-size limit", {}, "k", "out", 2048, 1, "cannot write @/out: File too large"},
        {"output is a directory", {}, "k", "outdir", 0, 1,
         "cannot write @/outdir: it is a directory; give a file name"},
        // The settings go through the image build's own check: its messages.
        {"empty --lc", {"--lc", ""}, "k", "out", 0, 1,
         "invalid --lc \"\": the .lzma format and the LZMA SDK 9.22 encoder accept lc 0 to 8\nlzma_pack:   (lc 0-8, lp 0-4, pb 0-4, each on its own; lc + lp is not limited)"},
        {"empty --dict-size", {"--dict-size", ""}, "k", "out", 0, 1,
         "invalid --dict-size \"\": the LZMA SDK 9.22 encoder accepts 4096 to 1073741824 bytes"},
        {"010 is ten, not octal eight", {"--lc", "010"}, "k", "out", 0, 1,
         "invalid --lc 010: the .lzma format and the LZMA SDK 9.22 encoder accept lc 0 to 8\nlzma_pack:   (lc 0-8, lp 0-4, pb 0-4, each on its own; lc + lp is not limited)"},
        {"not a number", {"--pb", "two"}, "k", "out", 0, 1,
         "invalid --pb two: the .lzma format and the LZMA SDK 9.22 encoder accept pb 0 to 4\nlzma_pack:   (lc 0-8, lp 0-4, pb 0-4, each on its own; lc + lp is not limited)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = ts::scratch_dir();
        ts::write_file(dir / "k", image_test::noise(8192, 5));
        ts::write_file(dir / "out", bytes{'o', 'l', 'd'});
        fs::create_directory(dir / "sub");
        fs::create_symlink("k", dir / "link-k");
        fs::create_hard_link(dir / "k", dir / "hard-k");
        fs::create_symlink("/dev/full", dir / "full");
        fs::create_directory(dir / "outdir");
        ts::write_file(dir / "outdir" / "f", bytes{'f'});
        const auto before = ts::snapshot(dir);

        std::vector<std::string> args = r.settings;
        args.push_back((dir / r.input).string());
        args.push_back((dir / r.output).string());
        const pack_run run = start_pack(args, r.file_size_limit);
        EXPECT_EQ(wait_for(run, std::chrono::seconds(60)), r.status);

        std::string expected = std::string("lzma_pack: ") + r.message + "\n";
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, dir.string());
        EXPECT_EQ(ts::read_text(run.stderr_file), expected);
        EXPECT_EQ(ts::snapshot(dir), before);
        EXPECT_TRUE(is_char_device("/dev/full"));
    }
}

// A stop signal in the middle of the encode of a few MB: the run ends soon
// with 128 + the signal, says nothing, and leaves the earlier output and no
// temporary. The bound is generous: this checks that it ends, not how fast.
TEST(LzmaPack, AStopSignalMidEncodeEndsTheRunAndKeepsTheOldOutput) {
    const bytes kernel = image_test::noise(8 << 20, 13);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const fs::path dir = ts::scratch_dir();
        ts::write_file(dir / "k", kernel);
        ts::write_file(dir / "out", bytes{'o', 'l', 'd'});
        const auto before = ts::snapshot(dir);

        const pack_run run = start_pack({(dir / "k").string(), (dir / "out").string()});
        // The temporary appears once the input is read, just before the encode.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ts::snapshot(dir).size() == before.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ts::snapshot(dir).size(), before.size() + 1) << "no temporary beside the output";
        ::kill(run.pid, signal);

        EXPECT_EQ(wait_for(run, std::chrono::seconds(10)), 128 + signal);
        EXPECT_EQ(ts::read_text(run.stderr_file), "");
        EXPECT_EQ(ts::snapshot(dir), before);
    }
}

// The output turns into a folder while lzma_pack encodes (stopped meanwhile,
// so the swap cannot race the rename): the rename fails, and the folder and
// what it holds stay, with no temporary beside them.
TEST(LzmaPack, AFailedRenameKeepsWhatStandsAtTheOutput) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "k", image_test::noise(2 << 20, 19));
    ts::write_file(dir / "out", bytes{'o', 'l', 'd'});
    const auto at_start = ts::snapshot(dir);

    const pack_run run = start_pack({(dir / "k").string(), (dir / "out").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ts::snapshot(dir).size() == at_start.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(run.pid, SIGSTOP);
    ASSERT_EQ(ts::snapshot(dir).size(), at_start.size() + 1) << "no temporary beside the output";
    fs::remove(dir / "out");
    fs::create_directory(dir / "out");
    ts::write_file(dir / "out" / "f", bytes{'f'});
    // What must stand at the end: all of this but the temporary, the one new
    // entry that is not the folder.
    auto expected = ts::snapshot(dir);
    std::erase_if(expected, [&](const auto& entry) { return !at_start.contains(entry.first) &&
                                                            !entry.first.starts_with("out"); });
    ::kill(run.pid, SIGCONT);

    EXPECT_EQ(wait_for(run, std::chrono::seconds(60)), 1);
    EXPECT_EQ(ts::read_text(run.stderr_file),
              "lzma_pack: cannot rename into place " + (dir / "out").string() + ": Is a directory\n");
    EXPECT_EQ(ts::snapshot(dir), expected);
}

// The progress line is for a person at a terminal: drawn in place (carriage
// returns, no newline) and wiped at the end; a log gets nothing. Both runs
// last seconds, well past the quarter second before the first draw.
TEST(LzmaPack, ShowsProgressOnlyWhenStderrIsATerminal) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "k", image_test::noise(8 << 20, 17));

    const pack_run logged = start_pack({(dir / "k").string(), (dir / "logged.lzma").string()});

    std::string tool = ts::lzma_pack_tool().string(), in = (dir / "k").string(), out = (dir / "shown.lzma").string();
    char* argv[] = {tool.data(), in.data(), out.data(), nullptr};
    int terminal = -1;
    const pid_t shown = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(shown, 0);
    if (shown == 0) {
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    std::string seen;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(terminal, buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
    ::close(terminal);  // read ends with EIO once the child has closed its side
    EXPECT_EQ(wait_for(pack_run{shown, {}}, std::chrono::seconds(60)), 0);

    EXPECT_EQ(seen.rfind("\rlzma_pack: compressing " + in + ": ", 0), 0u) << seen;
    EXPECT_NE(seen.find(" MiB of 8.0 MiB read ("), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("\r\033[K")) << seen;

    EXPECT_EQ(wait_for(logged, std::chrono::seconds(60)), 0);
    EXPECT_EQ(ts::read_text(logged.stderr_file), "");
    EXPECT_EQ(ts::read_file(dir / "shown.lzma"), ts::read_file(dir / "logged.lzma"));
}

}  // namespace
