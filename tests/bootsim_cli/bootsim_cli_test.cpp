// The bootsim CLI on bad input. Every row must end with a non-zero exit
// status, a message on stderr that names the problem, and no --json report
// file: a report is written only for a run that took place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::shell_quote;

struct cli_result {
    int status;
    std::string stderr_text;
};

cli_result run_cli(const fs::path& dir, const std::string& args) {
    const fs::path err = dir / "stderr.txt";
    const int status = test_support::run_command(shell_quote(BOOTSIM_CLI) + " " + args + " >/dev/null 2>" +
                                                 shell_quote(err.string()));
    return {status, test_support::read_text(err)};
}

TEST(BootsimCli, BadInputEndsWithAMessageAndNoReport) {
    const fs::path dir = test_support::scratch_dir();
    const auto built = test_support::build_boot_image(dir, bytes(2000, 0x3C));
    ASSERT_EQ(built.exit_status, 0) << built.stderr_text;
    const bytes image = test_support::read_file(built.image);
    const std::string good = shell_quote(built.image.string());
    const auto file = [&](const std::string& name, const bytes& content) {
        test_support::write_file(dir / name, content);
        return shell_quote((dir / name).string());
    };
    fs::create_directory(dir / "a-directory");

    struct row {
        const char* name;
        std::string args;  // --json is added unless the row names its own
        int status;
        const char* message;
        std::string json = {};  // the row's own --json path, which must not appear either
    };
    const row rows[] = {
        {"missing image", shell_quote((dir / "no-such.elf").string()), 3, "No such file"},
        {"directory as image", shell_quote((dir / "a-directory").string()), 3, "is a directory"},
        {"empty image", file("empty.elf", {}), 3, "empty file"},
        {"image not an ELF", file("text.elf", bytes{'#', '!', '/', 'b', 'i', 'n', '\n'}), 3, "not an ELF file"},
        {"ELF cut in its header", file("stub.elf", bytes(image.begin(), image.begin() + 40)), 3, "truncated"},
        {"ELF cut in its segment", file("cut.elf", bytes(image.begin(), image.begin() + 0x1200)), 3, "truncated"},
        {"missing symbols file", "--symbols " + shell_quote((dir / "no-such.boot.elf").string()) + " " + good, 3,
         "no-such.boot.elf"},
        {"missing --expect-kernel file", "--expect-kernel " + shell_quote((dir / "no-such.bin").string()) + " " + good,
         3, "no-such.bin"},
        {"--ram 0", "--ram 0 " + good, 3, "RAM size"},
        {"--ram not a multiple of 4 KiB", "--ram 5000 " + good, 3, "RAM size"},
        {"--ram over the UART", "--ram 0x1F000000 " + good, 3, "RAM size"},
        {"--ram beyond 32 bits", "--ram 0x100000000 " + good, 2, "bad number for --ram"},
        {"--ram not a number", "--ram lots " + good, 2, "bad number for --ram"},
        {"--args with three words", "--args 1,2,3 " + good, 2, "--args needs four numbers"},
        {"--args with five words", "--args 1,2,3,4,5 " + good, 2, "--args needs four numbers"},
        {"--args with a word not a number", "--args 1,2,x,4 " + good, 2, "--args needs four numbers"},
        {"--args with a word beyond 32 bits", "--args 1,2,3,0x100000000 " + good, 2, "--args needs four numbers"},
        {"--args empty", "--args '' " + good, 2, "--args needs four numbers"},
        {"--budget 0", "--budget 0 " + good, 2, "bad --budget"},
        {"--timeout negative", "--timeout -1 " + good, 2, "bad --timeout"},
        {"--expect unknown", "--expect somewhere " + good, 2, "--expect takes kernel, halt or an address"},
        {"--uart-busy-reads not a number", "--uart-busy-reads many " + good, 2, "bad number for --uart-busy-reads"},
        {"option without its value", good + " --ram", 2, "--ram needs a value"},
        {"unknown option", "--fast " + good, 2, "unknown option --fast"},
        {"no image", "--quiet", 2, "no image given"},
        {"two images", good + " " + good, 2, "more than one image"},
        {"--json in a missing directory", good, 2, "cannot write", (dir / "no-such-dir" / "r.json").string()},
        {"--json naming a directory", good, 2, "cannot write", (dir / "a-directory").string()},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string json = r.json.empty() ? (dir / ("report-" + std::to_string(n++) + ".json")).string() : r.json;
        const cli_result got = run_cli(dir, "--quiet --json " + shell_quote(json) + " " + r.args);
        EXPECT_NE(got.status, 0);
        EXPECT_EQ(got.status, r.status) << got.stderr_text;
        EXPECT_NE(got.stderr_text.find(r.message), std::string::npos) << got.stderr_text;
        if (r.json.empty()) {
            EXPECT_FALSE(fs::exists(json)) << "a report was left behind";
        } else if (fs::is_directory(r.json)) {
            EXPECT_TRUE(fs::is_empty(r.json));
        } else {
            EXPECT_FALSE(fs::exists(r.json));
        }
    }

    // The same image boots, and the report then takes its place whole.
    const fs::path json = dir / "good.json";
    const cli_result got = run_cli(dir, "--quiet --json " + shell_quote(json.string()) + " " + good);
    EXPECT_EQ(got.status, 0) << got.stderr_text;
    EXPECT_NE(test_support::read_text(json).find("\"ok\": true"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".partial") << "left behind: " << entry.path();
    }
}

}  // namespace
