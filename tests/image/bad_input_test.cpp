// Bad input to the image build: a message on stderr naming the cause, a
// non-zero exit, and no output file (nor a sidecar or temporary) left behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image/memory_map.hpp"
#include "tests/image/image_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
namespace mm = memory_map;
using image_test::bytes;

fs::path sized_file(const fs::path& path, std::uintmax_t size) {
    ts::write_file(path, {});
    fs::resize_file(path, size);
    return path;
}

struct bad_case {
    const char* name;
    // Prepares the inputs in dir; returns the build's input kind, input and output.
    std::function<void(const fs::path& dir, ts::input_kind& kind, fs::path& input, fs::path& output,
                       ts::image_settings& settings)>
        setup;
    const char* message;  // part of what stderr must say
};

TEST(ImageBuildBadInput, FailsCleanlyWithAMessage) {
    const bytes kernel = image_test::noise(3000, 17);
    const bad_case cases[] = {
        {"missing kernel", [](auto& dir, auto&, auto& in, auto&, auto&) { in = dir / "nope.bin"; }, "does not exist"},
        {"directory as kernel", [](auto& dir, auto&, auto& in, auto&, auto&) { in = dir; }, "is a directory"},
        {"device as kernel", [](auto&, auto&, auto& in, auto&, auto&) { in = "/dev/zero"; }, "not a regular file"},
        {"empty kernel", [](auto& dir, auto&, auto& in, auto&, auto&) { in = sized_file(dir / "e.bin", 0); },
         "is empty"},
        {"kernel one byte over the kernel area",
         [](auto& dir, auto&, auto& in, auto&, auto&) { in = sized_file(dir / "big.bin", mm::kernel_area_limit + 1); },
         "larger than the kernel area's 33550336 bytes"},
        {"stream longer than the raw image limit",
         [](auto& dir, auto& kind, auto& in, auto&, auto&) {
             kind = ts::input_kind::stream;
             in = sized_file(dir / "big.lzma", mm::kernel_area_limit + 1);
         },
         "raw image would be larger than 33550336"},
        {"raw image over the limit (code and texts push it past)",
         [](auto& dir, auto& kind, auto& in, auto&, auto& s) {
             kind = ts::input_kind::stream;
             in = sized_file(dir / "big.lzma", mm::kernel_area_limit - 16);
             s.allow_bad_stream = true;  // its header is all zeros: past the stream check to the link
         },
         "raw image too large"},
        {"stream shorter than the header",
         [](auto& dir, auto& kind, auto& in, auto&, auto&) {
             kind = ts::input_kind::stream;
             in = sized_file(dir / "short.lzma", 12);
         },
         "shorter than the 13-byte .lzma header"},
        {"workspace beyond RAM",
         [](auto&, auto&, auto&, auto&, auto& s) { s.ram_size = 0x2000000; }, "decoder workspace"},
        {"largest workspace beyond a RAM that holds the default one",
         [](auto&, auto&, auto&, auto&, auto& s) {
             s.lc = 8;
             s.lp = 4;
             s.ram_size = 0x2C00000;  // holds lc + lp = 3, not 12
         },
         "decoder workspace for lc + lp = 12"},
        {"load area beyond RAM", [](auto&, auto&, auto&, auto&, auto& s) { s.ram_size = 0x10000; },
         "start-up copy reads up to"},
        {"lc 9", [](auto&, auto&, auto&, auto&, auto& s) { s.lc = 9; }, "invalid --lc 9"},
        {"lp 5", [](auto&, auto&, auto&, auto&, auto& s) { s.lp = 5; }, "invalid --lp 5"},
        {"pb 5", [](auto&, auto&, auto&, auto&, auto& s) { s.pb = 5; }, "invalid --pb 5"},
        {"lc not a number", [](auto&, auto&, auto&, auto&, auto& s) { s.extra_args = {"--lc", "one"}; },
         "invalid --lc one"},
        {"dictionary below 4096 bytes", [](auto&, auto&, auto&, auto&, auto& s) { s.dict_size = 4095; },
         "invalid --dict-size 4095"},
        {"dictionary above 1 GiB", [](auto&, auto&, auto&, auto&, auto& s) { s.dict_size = (1u << 30) + 1; },
         "invalid --dict-size 1073741825"},
        {"RAM size 0", [](auto&, auto&, auto&, auto&, auto& s) { s.extra_args = {"--ram-size", "0"}; },
         "invalid --ram-size 0"},
        {"RAM size above 4 GiB", [](auto&, auto&, auto&, auto&, auto& s) { s.ram_size = (1ull << 32) + 1; },
         "invalid --ram-size 4294967297"},
        {"RAM size with a unit, read and too small",
         [](auto&, auto&, auto&, auto&, auto& s) { s.extra_args = {"--ram-size", "32M"}; },
         "beyond the RAM size 0x2000000 (--ram-size)"},
        {"RAM size with a unit past 4 GiB",
         [](auto&, auto&, auto&, auto&, auto& s) { s.extra_args = {"--ram-size", "4097M"}; },
         "invalid --ram-size 4097M"},
        {"workspace beyond RAM names the RAM size that suffices",
         [](auto&, auto&, auto&, auto&, auto& s) { s.ram_size = 0x2000000; }, "would suffice"},
        {"largest workspace beyond RAM offers smaller lc + lp",
         [](auto&, auto&, auto&, auto&, auto& s) {
             s.lc = 8;
             s.lp = 4;
             s.ram_size = 0x2C00000;
         },
         "build with smaller --lc/--lp"},
        {"output in a missing directory",
         [](auto& dir, auto&, auto&, auto& out, auto&) { out = dir / "no" / "img.elf"; }, "does not exist"},
        {"output is a directory",
         [](auto& dir, auto&, auto&, auto& out, auto&) {
             out = dir / "d";
             fs::create_directory(out);
         },
         "is a directory"},
        {"output below a plain file",
         [](auto& dir, auto&, auto&, auto& out, auto&) {
             ts::write_file(dir / "f", {1});
             out = dir / "f" / "img.elf";
         },
         "cannot write output"},
        {"encoder settings with a stream",
         [](auto& dir, auto& kind, auto& in, auto&, auto& s) {
             kind = ts::input_kind::stream;
             in = sized_file(dir / "s.lzma", 100);
             s.lc = 3;
         },
         "apply to --kernel only"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = ts::scratch_dir();
        ts::input_kind kind = ts::input_kind::kernel;
        fs::path input = dir / "kernel.bin";
        fs::path output = dir / "img.elf";
        ts::image_settings settings;
        ts::write_file(input, kernel);
        c.setup(dir, kind, input, output, settings);
        const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());

        const ts::build_result r = ts::build_boot_image_from(kind, input, output, settings);
        EXPECT_NE(r.exit_status, 0);
        EXPECT_NE(r.stderr_text.find(c.message), std::string::npos) << "stderr: " << r.stderr_text;
        for (const fs::path& p : {r.image, r.boot_elf, r.map, r.listing})
            if (!fs::is_directory(p)) {
                EXPECT_FALSE(fs::exists(p)) << p << " left behind";
            }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before)
            << "temporary files left in " << dir;
    }
}

// A failed rebuild leaves the earlier image as it was, not half-replaced.
TEST(ImageBuildBadInput, FailedRebuildKeepsThePreviousImage) {
    const fs::path dir = ts::scratch_dir();
    const auto good = ts::build_boot_image(dir, image_test::noise(3000, 2));
    ASSERT_EQ(good.exit_status, 0) << good.stderr_text;
    const bytes before = ts::read_file(good.image);
    ts::image_settings settings;
    settings.lc = 9;
    const auto bad = ts::build_boot_image(dir, image_test::noise(3000, 2), settings);
    EXPECT_NE(bad.exit_status, 0);
    EXPECT_EQ(ts::read_file(good.image), before);
}

}  // namespace
