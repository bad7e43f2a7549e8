// The image build never loses, overwrites or mixes a user's files: a refused
// or failed build leaves every input and every earlier output byte for byte as
// it was, an interrupted one ends at once with the old set or the whole new
// set, two builds racing to one output leave one whole set, and the same
// kernel gives the same four files under any output name.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/image/image_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using image_test::bytes;

const char* const sidecars[] = {"", ".boot.elf", ".map", ".lst"};


// The four files of a set as they stand (absent: "-").
std::vector<std::string> set_of(const fs::path& image) {
    std::vector<std::string> v;
    for (const char* s : sidecars) {
        const fs::path p = image.string() + s;
        if (!fs::exists(fs::symlink_status(p))) v.push_back("-");
        else {
            const bytes b = ts::read_file(p);
            v.emplace_back(b.begin(), b.end());
        }
    }
    return v;
}

std::string args_of(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += " " + ts::shell_quote(a);
    return s;
}

// The build as test_support runs it, with the arguments given verbatim.
struct run_result {
    int status;
    std::string err;
};
run_result build_image(const std::vector<std::string>& args) {
    run_result r;
    const std::string cmd = ts::shell_quote(ts::build_image_tool().string()) +
                            " --bootstage " + ts::shell_quote(ts::bootstage_object().string()) + " --pack " +
                            ts::shell_quote(ts::lzma_pack_tool().string()) + args_of(args) + " 2>&1 >/dev/null";
    r.status = ts::run_command(cmd, &r.err);
    return r;
}

// A build started as a child of the test itself, so a signal reaches
// build-image's own process and nothing else.
struct started_build {
    pid_t pid = -1;
    fs::path err;
};
// own_group: in a process group of its own, as a shell job is, so a signal
// to the group reaches its children too (a Ctrl-C on the terminal).
started_build start_build(const fs::path& dir, const fs::path& kernel, const fs::path& output,
                          bool own_group = false) {
    started_build b;
    b.err = dir / ("err." + std::to_string(::getpid()) + "." + std::to_string(std::rand()));
    std::vector<std::string> argv{ts::build_image_tool().string(), "--quiet", "--bootstage",
                                  ts::bootstage_object().string(), "--pack", ts::lzma_pack_tool().string(),
                                  "--kernel", kernel.string(), "--output", output.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, b.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    EXPECT_EQ(posix_spawn(&b.pid, args[0], &fa, &attr, args.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return b;
}

int wait_build(started_build& b) {
    int status = 0;
    EXPECT_EQ(::waitpid(b.pid, &status, 0), b.pid);
    fs::remove(b.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// True while some lzma_pack process has `kernel` on its command line.
bool encoder_running_on(const fs::path& kernel) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        bytes cmdline;
        try {
            cmdline = ts::read_file(e.path() / "cmdline");
        } catch (...) {
            continue;  // gone meanwhile
        }
        std::string line(cmdline.begin(), cmdline.end());
        if (line.find("lzma_pack") != std::string::npos && line.find(kernel.string()) != std::string::npos) return true;
    }
    return false;
}

// Two kernels and the sets they build, made once: the interrupt and race
// tests compare every outcome with these.
struct reference_sets {
    fs::path dir, kernel_a, kernel_b;
    std::vector<std::string> set_a, set_b;
};
const reference_sets& references() {
    static const reference_sets r = [] {
        reference_sets s;
        s.dir = ts::scratch_dir();
        s.kernel_a = s.dir / "a.bin";
        s.kernel_b = s.dir / "b.bin";
        // Large enough that the encoder runs a while, small enough for many rounds.
        ts::write_file(s.kernel_a, image_test::noise(1 << 20, 3));
        ts::write_file(s.kernel_b, image_test::noise(1 << 20, 4));
        for (auto [kernel, set] : {std::pair{&s.kernel_a, &s.set_a}, std::pair{&s.kernel_b, &s.set_b}}) {
            const fs::path out = s.dir / (kernel->stem().string() + ".elf");
            const auto r = build_image({"--kernel", kernel->string(), "--output", out.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            *set = set_of(out);
        }
        return s;
    }();
    return r;
}

// Nothing of ours is left beside the output: no work folder, no lock file.
void expect_only(const fs::path& dir, std::size_t entries) {
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())), entries)
        << "something left in " << dir;
}

TEST(ImageBuildFiles, RefusedAndFailedBuildsLeaveEveryFileAsItWas) {
    const bytes kernel = image_test::noise(3000, 21);
    struct row {
        const char* name;
        // Prepares dir (which holds kernel.bin and a good set at img.elf) and
        // returns the arguments after --kernel/--stream and --output.
        std::function<std::vector<std::string>(const fs::path& dir)> setup;
        const char* message;
    };
    const std::string k = "--kernel", s = "--stream", o = "--output";
    const row rows[] = {
        {"output is the kernel", [&](auto& d) { return std::vector<std::string>{k, d / "kernel.bin", o, d / "kernel.bin"}; },
         "is the same file as the input"},
        {"output reaches the kernel through ..",
         [&](auto& d) {
             fs::create_directory(d / "sub");
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "sub" / ".." / "kernel.bin"};
         },
         "is the same file as the input"},
        {"output is a hard link to the kernel",
         [&](auto& d) {
             fs::create_hard_link(d / "kernel.bin", d / "hard.elf");
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "hard.elf"};
         },
         "is the same file as the input"},
        {"output is a hard link to a header the linker scripts read",
         [&](auto& d) {
             // A rename over the link would leave the source tree's file alone.
             fs::create_hard_link(ts::source_dir() / "image" / "memory_map.h", d / "mm.elf");
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "mm.elf"};
         },
         "is the same file as the input"},
        {"a sidecar is the kernel",
         [&](auto& d) { return std::vector<std::string>{k, d / "img.elf.map", o, d / "img.elf"}; },
         "is the same file as the input"},
        {"output is the stream",
         [&](auto& d) {
             fs::copy_file(d / "img.elf.boot.elf", d / "s.lzma");
             return std::vector<std::string>{s, d / "s.lzma", o, d / "s.lzma", "--allow-bad-stream"};
         },
         "is the same file as the input"},
        {"output is a hard link to the boot stage object",
         [&](auto& d) {
             fs::create_hard_link(ts::bootstage_object(), d / "obj.elf");
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "obj.elf"};
         },
         "is the same file as the input"},
        {"output is a symlink to the kernel",
         [&](auto& d) {
             fs::create_symlink(d / "kernel.bin", d / "sym.elf");
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "sym.elf"};
         },
         "symbolic link"},
        {"a sidecar path is a directory",
         [&](auto& d) {
             fs::create_directory(d / "new.elf.boot.elf");
             ts::write_file(d / "new.elf.boot.elf" / "keep", {1, 2});
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "new.elf"};
         },
         "new.elf.boot.elf: it is a directory"},
        {"output is a FIFO",
         [&](auto& d) {
             ::mkfifo((d / "fifo.elf").c_str(), 0600);
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "fifo.elf"};
         },
         "it is a FIFO"},
        {"output is a device reached through a link",
         [&](auto& d) {
             fs::create_symlink("/dev/full", d / "full.elf");
             return std::vector<std::string>{k, d / "kernel.bin", o, d / "full.elf"};
         },
         "symbolic link"},
        {"output ends in /", [&](auto& d) { return std::vector<std::string>{k, d / "kernel.bin", o, (d / "x").string() + "/"}; },
         "ends in '/'"},
        {"output is the folder", [&](auto& d) { return std::vector<std::string>{k, d / "kernel.bin", o, d}; },
         "it is a directory"},
        {"empty setting value",
         [&](auto& d) { return std::vector<std::string>{k, d / "kernel.bin", o, d / "img.elf", "--lc", ""}; },
         "invalid --lc"},
        {"a vmlinux instead of its raw image",
         [&](auto& d) {
             // ELF32 little-endian, ET_EXEC, EM_MIPS: what the compiler's link makes.
             bytes elf(4096, 0);
             const std::uint8_t head[] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
             std::copy(std::begin(head), std::end(head), elf.begin());
             elf[16] = 2;  // ET_EXEC
             elf[18] = 8;  // EM_MIPS
             ts::write_file(d / "vmlinux", elf);
             return std::vector<std::string>{k, d / "vmlinux", o, d / "img.elf"};
         },
         "objcopy -O binary vmlinux kernel.bin"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = ts::scratch_dir();
        ts::write_file(dir / "kernel.bin", kernel);
        const auto good = build_image({"--quiet", k, (dir / "kernel.bin").string(), o, (dir / "img.elf").string()});
        ASSERT_EQ(good.status, 0) << good.err;
        const std::vector<std::string> args = r.setup(dir);
        const auto before = ts::snapshot(dir);

        const auto result = build_image(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("build-image: error: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(ts::snapshot(dir), before) << "a file changed, or one was left behind";
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A file-size limit (SIGXFSZ ignored, as exec passes it on) makes some write
// of the build fail, wherever the limit falls: each is an error that names
// the cause, and the earlier set stands.
TEST(ImageBuildFiles, AWriteThatFailsKeepsTheEarlierSet) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "kernel.bin", image_test::noise(200000, 8));
    ts::write_file(dir / "kernel2.bin", image_test::noise(200000, 9));
    const auto good = build_image({"--quiet", "--kernel", (dir / "kernel.bin").string(), "--output",
                                   (dir / "img.elf").string()});
    ASSERT_EQ(good.status, 0) << good.err;
    const auto before = ts::snapshot(dir);
    std::uintmax_t largest = 0;
    for (const char* s : sidecars) largest = std::max(largest, fs::file_size(dir / ("img.elf" + std::string(s))));

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Limits below the stream, between the files' sizes and just under the largest.
    for (const std::uintmax_t limit : {std::uintmax_t{0}, std::uintmax_t{4096}, std::uintmax_t{100000},
                                       std::uintmax_t{210000}, largest - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        struct rlimit small = saved;
        small.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto r = build_image({"--kernel", (dir / "kernel2.bin").string(), "--output", (dir / "img.elf").string()});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("build-image: error: "), std::string::npos) << r.err;
        const bool names_cause = r.err.find("File too large") != std::string::npos ||
                                 r.err.find("No space left on device") != std::string::npos;
        EXPECT_TRUE(names_cause) << r.err;
        EXPECT_EQ(ts::snapshot(dir), before);
    }
    std::signal(SIGXFSZ, old_handler);
}

// SIGINT, SIGTERM and SIGHUP at many moments of a rebuild: the build ends with
// 128 + the signal (or had finished), its encoder is gone, and the folder holds
// the old set or the whole new one, nothing else.
TEST(ImageBuildFiles, AnInterruptedBuildLeavesAWholeSet) {
    const reference_sets& ref = references();
    const fs::path dir = ts::scratch_dir();
    const fs::path out = dir / "img.elf";
    fs::copy_file(ref.kernel_b, dir / "b.bin");
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int stopped = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The earlier set is a's; each round rebuilds it from b.
        for (const char* s : sidecars) fs::copy_file(ref.dir / ("a.elf" + std::string(s)), out.string() + s,
                                                     fs::copy_options::overwrite_existing);
        started_build b = start_build(dir, dir / "b.bin", out);
        // Moments spread over the whole build (about a second), the start first.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * round * 2));
        const int sig = signals[round % 3];
        ::kill(b.pid, sig);
        const auto sent = std::chrono::steady_clock::now();
        const int status = wait_build(b);
        const auto took = std::chrono::steady_clock::now() - sent;
        // Killed outright only when the signal came before build-image took
        // its signals in hand, its first step: then it had done nothing.
        const bool before_start = status == 1000 + sig;
        EXPECT_TRUE(status == 128 + sig || status == 0 || before_start) << "exit status " << status;
        EXPECT_LT(took, std::chrono::seconds(5)) << "the signal did not end the build";
        if (status != 0) ++stopped;
        const auto now = set_of(out);
        EXPECT_TRUE(now == ref.set_a || now == ref.set_b) << "a mixed set";
        if (status == 128 + sig) {
            // Stopped before its commit keeps a's set; within it, b's whole set.
            EXPECT_TRUE(now == ref.set_a || now == ref.set_b);
        }
        expect_only(dir, 5);
        EXPECT_FALSE(encoder_running_on(dir / "b.bin")) << "the encoder outlived the build";
    }
    EXPECT_GT(stopped, 0) << "no round was interrupted";
    RecordProperty("rounds_stopped", stopped);
}

// A stop signal to the whole process group reaches a tool of the build at the
// same moment: still a stop (128 + the signal), never a tool's failure. A stop
// signal ignored from the start (nohup) stays ignored.
TEST(ImageBuildFiles, AGroupStopIsAStopAndAnIgnoredSignalStaysIgnored) {
    const reference_sets& ref = references();
    const fs::path dir = ts::scratch_dir();
    const fs::path out = dir / "img.elf";
    fs::copy_file(ref.kernel_b, dir / "b.bin");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        started_build b = start_build(dir, dir / "b.bin", out, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * round * 8));
        ::kill(-b.pid, SIGTERM);
        const int status = wait_build(b);
        EXPECT_TRUE(status == 128 + SIGTERM || status == 0 || status == 1000 + SIGTERM) << "exit status " << status;
        const auto now = set_of(out);
        EXPECT_TRUE(now == ref.set_b || now == std::vector<std::string>(4, "-")) << "a mixed set";
    }

    const auto saved = std::signal(SIGHUP, SIG_IGN);  // passed on to the build, as nohup does
    started_build b = start_build(dir, dir / "b.bin", out);
    std::signal(SIGHUP, saved);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(b.pid, SIGHUP);
    EXPECT_EQ(wait_build(b), 0);
    EXPECT_EQ(set_of(out), ref.set_b);
}

// Two builds of different kernels to one output, started together: both
// succeed, and the set left is one build's, whole.
TEST(ImageBuildFiles, RacingBuildsLeaveOneWholeSet) {
    const reference_sets& ref = references();
    const fs::path dir = ts::scratch_dir();
    const fs::path out = dir / "img.elf";
    fs::copy_file(ref.kernel_a, dir / "a.bin");
    fs::copy_file(ref.kernel_b, dir / "b.bin");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        started_build a = start_build(dir, dir / "a.bin", out);
        started_build b = start_build(dir, dir / "b.bin", out);
        EXPECT_EQ(wait_build(a), 0);
        EXPECT_EQ(wait_build(b), 0);
        const auto now = set_of(out);
        EXPECT_TRUE(now == ref.set_a || now == ref.set_b) << "a mixed set";
        expect_only(dir, 6);
    }
}

// The same kernel and settings give the same four files, whatever the
// output's name and folder.
TEST(ImageBuildFiles, SidecarsAreReproducible) {
    const reference_sets& ref = references();
    const fs::path dir = ts::scratch_dir();
    const auto r = build_image({"--quiet", "--kernel", ref.kernel_a.string(), "--output", (dir / "other name.elf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(set_of(dir / "other name.elf"), ref.set_a);
}

TEST(ImageBuildFiles, SaysWhatItBuiltUnlessQuiet) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "kernel.bin", image_test::noise(5000, 5));
    const auto loud = build_image({"--kernel", (dir / "kernel.bin").string(), "--output", (dir / "a.elf").string()});
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err.find("build-image: wrote " + (dir / "a.elf").string() + ": kernel 5000 bytes, stream "),
              std::string::npos)
        << loud.err;
    const auto quiet = build_image({"--quiet", "--kernel", (dir / "kernel.bin").string(), "--output",
                                    (dir / "b.elf").string()});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    std::string help;
    EXPECT_EQ(ts::run_command(ts::shell_quote(ts::build_image_tool().string()) + " --help 2>/dev/null", &help), 0);
    EXPECT_NE(help.find("usage: build-image"), std::string::npos);
    EXPECT_NE(help.find("(default 1, 2, 2)"), std::string::npos) << help;
}

}  // namespace
