// The bootsim CLI on bad input and around its --json report. A bad command
// line (exit 2) runs nothing and writes nothing; a run that loads nothing
// (exit 3) leaves an "ok": false report in place of any earlier one; a report
// that cannot be written is exit 1 with the earlier report kept. Every input,
// and every file of the user's beside the report, stays byte-for-byte as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "image/memory_map.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::shell_quote;

struct cli_result {
    int status;
    std::string stderr_text;
};

// stderr goes beside `dir`, so a snapshot of `dir` sees only the user's files.
cli_result run_cli(const fs::path& dir, const std::string& args, std::string* stdout_text = nullptr) {
    // The name comes from `dir` itself: for scratch/user it is scratch/user-stderr.txt. A second
    // call with the same `dir` overwrites it, so the text is read back before run_cli returns.
    const fs::path err = dir.parent_path() / (dir.filename().string() + "-stderr.txt");
    // `args` goes into the shell line as it stands, so callers quote their own paths and may pass
    // several words. Without `stdout_text` the console is dropped into /dev/null; with it stdout
    // stays open for run_command to collect.
    const int status = test_support::run_command(shell_quote(BOOTSIM_CLI) + " " + args + (stdout_text ? "" : " >/dev/null") +
                                                     " 2>" + shell_quote(err.string()),
                                                 stdout_text);
    return {status, test_support::read_text(err)};
}

// A raw image from 32-bit words, little-endian.
bytes raw_program(std::initializer_list<std::uint32_t> words) {
    // Shifting the value, not copying its memory, fixes the byte order on any host: 0x25290001 is
    // stored as 01 00 29 25.
    bytes b;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return b;
}
// Counts up for ever without a self-branch (which would be a halt).
const bytes spin = raw_program({0x00000000, 0x25290001 /* addiu t1,t1,1 */, 0x1000FFFE /* b .-4 */, 0x00000000});

struct boot_images {
    fs::path image, other_build_symbols;
};

// A boot image with its .boot.elf, and the .boot.elf of another build of a kernel of the same size.
boot_images build_images(const fs::path& scratch) {
    fs::create_directories(scratch / "ours");
    fs::create_directories(scratch / "theirs");
    // Both kernels are 2000 bytes and differ just in their fill byte, 0x3C against 0x3D. A
    // mismatch between the two builds then has to be found in the contents, since the kernel's
    // length gives nothing away.
    const auto ours = test_support::build_boot_image(scratch / "ours", bytes(2000, 0x3C));
    const auto theirs = test_support::build_boot_image(scratch / "theirs", bytes(2000, 0x3D));
    // EXPECT, because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. A failed build is recorded here and the caller still goes on with
    // the paths.
    EXPECT_EQ(ours.exit_status, 0) << ours.stderr_text;
    EXPECT_EQ(theirs.exit_status, 0) << theirs.stderr_text;
    return {ours.image, theirs.boot_elf};
}

// Lays out one directory of user files, then runs each row of a table against it with the same
// earlier report in place. Snapshots of the directory from before and after the run are compared,
// so a changed input, a lost file and a leftover temporary all show up as a difference.
TEST(BootsimCli, BadInputEndsWithAMessageAndLeavesNoStaleReport) {
    const fs::path scratch = test_support::scratch_dir();
    const boot_images built = build_images(scratch);
    const fs::path dir = scratch / "user";
    // `sub` has to exist: the row that names sub/../boot.elf reaches the image only if the system
    // can walk through `sub` first.
    fs::create_directories(dir / "sub");
    fs::create_directory(dir / "a-directory");
    const auto put = [&](const std::string& name, const bytes& content) {
        test_support::write_file(dir / name, content);
        return dir / name;
    };
    // The image is copied into `dir` so that the snapshots watch it too; the build's own directory
    // lies outside them.
    const fs::path image = put("boot.elf", test_support::read_file(built.image));
    const bytes image_bytes = test_support::read_file(image);
    // The symbols file is looked for at the image's full name with .boot.elf appended, so an image
    // called boot.elf needs boot.elf.boot.elf beside it.
    put("boot.elf.boot.elf", test_support::read_file(built.image.string() + ".boot.elf"));
    const fs::path theirs = put("theirs.boot.elf", test_support::read_file(built.other_build_symbols));
    const fs::path symbols_copy = put("copy.boot.elf", test_support::read_file(image.string() + ".boot.elf"));
    // The same 2000 bytes of 0x3C as the kernel in the image. The row that passes it to
    // --expect-kernel is thus refused for the clash with --json and not for a kernel that differs.
    const fs::path kernel = put("kernel.bin", bytes(2000, 0x3C));
    fs::create_symlink(image, dir / "image-link.json");
    fs::create_hard_link(image, dir / "image-hard-link.json");
    // /dev/full can be opened like an ordinary file but fails writes with ENOSPC, which is where
    // the last row's "No space left on device" comes from.
    fs::create_symlink("/dev/full", dir / "full");  // the device only ever through this link
    const std::string good = shell_quote(image.string());
    // One byte is enough for the fields patched below: offsets 4 and 5 are the class and data
    // bytes, and 0x10 and 0x12 are the low bytes of the little-endian e_type and e_machine, whose
    // high bytes are already zero. Value 2 at offset 4 makes the file ELFCLASS64, and value 1 at
    // 0x10 makes it ET_REL. at() throws if the image is shorter than the offset.
    const auto patched = [&](std::size_t offset, std::uint8_t value) {
        bytes b = image_bytes;
        b.at(offset) = value;
        return b;
    };
    const auto q = [](const fs::path& p) { return shell_quote(p.string()); };
    // Writes the file while the table below is being initialised, so the rows' inputs all exist
    // before the first snapshot is taken.
    const auto file = [&](const std::string& name, const bytes& content) { return q(put(name, content)); };

    // The earlier report each row starts from, and a file of the user's that
    // only looks like a report's temporary.
    const fs::path report = dir / "report.json";
    // Says "ok": true, so a run that fails to load but leaves this text standing cannot pass the
    // check for "ok": false.
    const std::string earlier = "{\"ok\": true, \"from\": \"an earlier run\"}\n";
    put("report.json.partial", bytes{'m', 'i', 'n', 'e', '\n'});

    struct row {
        const char* name;
        std::string args;
        int status;
        // Searched for as a substring of stderr and, for exit 3, also of the report's load_error.
        // It is compared there without undoing JSON escapes, so an exit 3 message should hold no
        // double quote or backslash.
        std::string message;
        std::string json = {};  // the row's own --json path instead of report.json
    };
    // Stops inside the parenthesis on purpose: the check is a substring search, so the rest of the
    // sentence is left free. 0x1e000000 is 480 x 1048576.
    const std::string ram_rule = "must be a non-zero multiple of 4 KiB and at most 0x1e000000 (480 MiB";
    // Exit 2 rows break a rule of the command line; exit 3 rows pass it and fail on loading. --ram
    // 0x2000 is two whole 4 KiB pages, so it is accepted and the segment then does not fit, while
    // 5000 is 4096 + 904 and is refused at once. 0x100000000 would become 0 if cut to 32 bits, so
    // the message has to quote it as typed. With 1M of RAM, 0x80100000 is the first address past
    // the end. The 40-byte stub ends inside the 52-byte ELF header.
    const row rows[] = {
        {"missing image", q(dir / "no-such.elf"), 3, "No such file"},
        {"directory as image", q(dir / "a-directory"), 3, "is a directory"},
        {"empty image", file("empty.elf", {}), 3, "empty file"},
        {"image not an ELF", file("text.elf", bytes{'#', '!', '/', 'b', 'i', 'n', '\n'}), 3, "not an ELF file"},
        {"ELF cut in its header", file("stub.elf", bytes(image_bytes.begin(), image_bytes.begin() + 40)), 3, "truncated"},
        {"ELF cut in its segment", file("cut.elf", bytes(image_bytes.begin(), image_bytes.begin() + 0x1200)), 3,
         "truncated"},
        {"64-bit ELF", file("class.elf", patched(4, 2)), 3, "32-bit"},
        {"big-endian ELF", file("endian.elf", patched(5, 2)), 3, "little-endian"},
        {"ELF not for MIPS", file("machine.elf", patched(0x12, 3)), 3, "not a MIPS"},
        {"relocatable ELF", file("rel.elf", patched(0x10, 1)), 3, "ET_EXEC"},
        {"segment outside RAM", "--ram 0x2000 " + good, 3, "outside RAM"},
        {"missing symbols file", "--symbols " + q(dir / "no-such.boot.elf") + " " + good, 3, "no-such.boot.elf"},
        {"symbols of another build", "--symbols " + q(theirs) + " " + good, 3,
         theirs.string() + ": this .boot.elf belongs to another build: its loadable bytes are not " + image.string() +
             "'s"},
        {"missing --expect-kernel file", "--expect-kernel " + q(dir / "no-such.bin") + " " + good, 3, "no-such.bin"},
        {"--ram 0", "--ram 0 " + good, 2, "bad --ram 0: the RAM size " + ram_rule},
        {"--ram not a multiple of 4 KiB", "--ram 5000 " + good, 2, "bad --ram 5000: the RAM size " + ram_rule},
        {"--ram over the UART", "--ram 0x1F000000 " + good, 2, "bad --ram 0x1F000000: the RAM size " + ram_rule},
        {"--ram beyond 32 bits", "--ram 0x100000000 " + good, 2, "bad --ram 0x100000000: the RAM size " + ram_rule},
        {"--ram not a number", "--ram lots " + good, 2, "bad number for --ram: lots"},
        {"--ram with an unknown suffix", "--ram 64T " + good, 2, "bad number for --ram: 64T"},
        {"--load-address not a multiple of 4", "--load-address 0x80001001 " + good, 2,
         "bad --load-address 0x80001001: it is not a multiple of 4"},
        {"--load-address outside KSEG0 and KSEG1", "--load-address 0x00001000 " + good, 2,
         "bad --load-address 0x00001000: it lies outside KSEG0 and KSEG1"},
        {"--poke beyond RAM", "--ram 1M --poke 0x80100000=1 " + good, 2,
         "bad --poke 0x80100000=1: the address lies beyond the end of RAM (1 MiB, --ram)"},
        {"--args with three words", "--args 1,2,3 " + good, 2, "--args needs four numbers"},
        {"--args with five words", "--args 1,2,3,4,5 " + good, 2, "--args needs four numbers"},
        {"--args with a word not a number", "--args 1,2,x,4 " + good, 2, "--args needs four numbers"},
        {"--args with a word beyond 32 bits", "--args 1,2,3,0x100000000 " + good, 2, "--args needs four numbers"},
        {"--args empty", "--args '' " + good, 2, "--args needs four numbers"},
        {"--budget 0", "--budget 0 " + good, 2, "bad --budget"},
        {"--timeout negative", "--timeout -1 " + good, 2, "bad --timeout"},
        {"--timeout not a number", "--timeout nan " + good, 2, "bad --timeout"},
        {"--expect unknown", "--expect somewhere " + good, 2, "--expect takes kernel, halt or an address"},
        {"--uart-busy-reads not a number", "--uart-busy-reads many " + good, 2, "bad number for --uart-busy-reads"},
        {"option without its value", good + " --ram", 2, "--ram needs a value"},
        {"unknown option", "--fast " + good, 2, "unknown option --fast"},
        {"no image", "--quiet", 2, "no image given"},
        {"two images", good + " " + good, 2, "more than one image"},
        {"--json in a missing directory", good, 2, "cannot write", (dir / "no-such-dir" / "r.json").string()},
        {"--json naming a directory", good, 2, "cannot write", (dir / "a-directory").string()},
        {"--json naming the image", good, 2, "--json " + image.string() + " is the same file as the image " + image.string(),
         image.string()},
        {"--json reaching the image through ..", good, 2, "is the same file as the image " + image.string(),
         (dir / "sub" / ".." / "boot.elf").string()},
        {"--json a symlink to the image", good, 2, "is the same file as the image", (dir / "image-link.json").string()},
        {"--json a hard link of the image", good, 2, "is the same file as the image",
         (dir / "image-hard-link.json").string()},
        {"--json naming the image's .boot.elf", good, 2,
         "is the same file as the image's symbols file " + image.string() + ".boot.elf", image.string() + ".boot.elf"},
        {"--json naming the --symbols file", "--symbols " + q(symbols_copy) + " " + good, 2,
         "is the same file as the symbols file " + symbols_copy.string(), symbols_copy.string()},
        {"--json naming the --expect-kernel file", "--expect-kernel " + q(kernel) + " " + good, 2,
         "is the same file as the --expect-kernel file " + kernel.string(), kernel.string()},
        {"--json to a full device", good, 1, "the report was not written: cannot write " + (dir / "full").string() +
         ": No space left on device", (dir / "full").string()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Written afresh for each row, because an exit 3 row replaces it. The snapshot must come
        // after this write, or the seeding itself would count as a change.
        test_support::write_file(report, bytes(earlier.begin(), earlier.end()));
        const auto before = test_support::snapshot(dir);
        // A row with its own --json path still has report.json in the directory, so the comparison
        // also proves that the run left that one alone.
        const std::string json = r.json.empty() ? report.string() : r.json;
        // --json comes before the row's own arguments. The row ending in a bare --ram needs that,
        // as anything placed after it would be taken for its value. It also means the report's
        // path is already known when a later argument turns out bad, so a report opened too early
        // would show in the snapshot.
        const cli_result got = run_cli(dir, "--quiet --json " + shell_quote(json) + " " + r.args);
        EXPECT_EQ(got.status, r.status) << got.stderr_text;
        EXPECT_NE(got.stderr_text.find(r.message), std::string::npos) << got.stderr_text;
        auto after = test_support::snapshot(dir);
        if (r.status == 3) {
            // The failed load stands in place of the earlier report, saying why; nothing ran.
            const std::string now = test_support::read_text(report);
            EXPECT_NE(now.find("\"ok\": false"), std::string::npos) << now;
            EXPECT_NE(now.find("\"reason\": \"none\""), std::string::npos) << now;
            // If the key is missing, `why` is npos and the search that starts from it finds
            // nothing, so the next check fails as well instead of matching the message elsewhere
            // in the report.
            const std::size_t why = now.find("\"load_error\": \"");
            EXPECT_NE(why, std::string::npos) << now;
            EXPECT_NE(now.find(r.message, why), std::string::npos) << now;
            // Taken out of both maps, since this file is meant to change; what is left must match
            // exactly, with no file added or missing.
            after.erase("report.json");
            auto expected = before;
            expected.erase("report.json");
            EXPECT_EQ(after, expected);
        } else {
            // For exit 1 and 2 report.json stays in the comparison, so the earlier report must
            // survive byte for byte.
            EXPECT_EQ(after, before);
        }
    }
    // stat follows links, and the full-device row reached /dev/full through one. Had the report
    // been renamed over the link's target, a regular file would now stand there in place of the
    // character device.
    struct stat full {};
    ASSERT_EQ(::stat("/dev/full", &full), 0);
    EXPECT_TRUE(S_ISCHR(full.st_mode));

    // The same image boots, and the report then takes the earlier one's place whole.
    const auto before = test_support::snapshot(dir);
    // The last row ended with exit 1, so report.json still holds the earlier text at this point,
    // and the checks below can tell a replaced report from a kept one.
    const cli_result got = run_cli(dir, "--quiet --json " + shell_quote(report.string()) + " " + good);
    EXPECT_EQ(got.status, 0) << got.stderr_text;
    auto after = test_support::snapshot(dir);
    // operator[] adds an empty entry if the report is missing, so a missing file fails this check
    // and does not stop the test.
    EXPECT_NE(after["report.json"].content.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(after["report.json"].content.find("an earlier run"), std::string::npos);
    after.erase("report.json");
    auto expected = before;
    expected.erase("report.json");
    EXPECT_EQ(after, expected) << "a file other than the report changed or was left behind";
}

// Runs an image that has no symbols file beside it and checks the exit status, the notice about
// skipped checks, and the report. The report is written by the first row; the later runs pass no
// --json, so it is still that row's when it is read further down.
TEST(BootsimCli, ExitStatusSaysHowTheRunEnded) {
    const fs::path scratch = test_support::scratch_dir();
    // Just the image's bytes are taken from the build. Copying its .boot.elf along would bring the
    // symbols back and remove the notice checked below.
    const bytes image_bytes = test_support::read_file(build_images(scratch).image);
    const fs::path dir = scratch / "user";
    fs::create_directory(dir);
    const fs::path good = dir / "good.elf";  // no .boot.elf beside it: link map from its size
    test_support::write_file(good, image_bytes);
    const fs::path json = dir / "report.json";
    struct row {
        const char* name;
        std::string args;
        int status;
    };
    // Both rows boot the same image. The second fails because the run ends at the kernel's entry
    // and not in the halt it was told to expect, which is exit 1: the run took place but ended
    // otherwise.
    const row rows[] = {
        {"boots to the kernel", "--quiet --json " + shell_quote(json.string()) + " " + shell_quote(good.string()), 0},
        {"expected a halt", "--quiet --expect halt " + shell_quote(good.string()), 1},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run_cli(dir, row.args).status, row.status);
    }
    // Without the symbols the run passes, and says which checks it could not make.
    const cli_result bare = run_cli(dir, "--quiet " + shell_quote(good.string()));
    EXPECT_EQ(bare.status, 0);
    EXPECT_NE(bare.stderr_text.find("bootsim: without symbols (" + good.string() +
                                    ".boot.elf) these checks were skipped: the link map"),
              std::string::npos)
        << bare.stderr_text;
    const std::string report = test_support::read_text(json);
    EXPECT_NE(report.find("\"reason\": \"kernel_entry\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"ok\": true"), std::string::npos);
    // The start-up's 2 x lines operations make one run in the JSON.
    const auto link = memory_map::derive_link_map(test_support::elf32(image_bytes).segments().at(0).filesz);
    char run[128];
    // "last" is the address where the final cache line begins, not the end of the range. With
    // 16-byte lines and 0x100 bytes to cover, for example, it would be LINK_ADDRESS + 0xF0 and
    // "lines" would be 16. The division is exact as long as relocation_end lies on a line
    // boundary.
    std::snprintf(run, sizeof run, "\"first\": \"0x%08x\", \"last\": \"0x%08x\", \"lines\": %u", LINK_ADDRESS,
                  link.relocation_end - CACHE_LINE_SIZE, (link.relocation_end - LINK_ADDRESS) / CACHE_LINE_SIZE);
    EXPECT_NE(report.find(run), std::string::npos) << run << "\n" << report;
}

TEST(BootsimCli, RamTakesBinarySuffixesUpToTheStatedLimit) {
    const fs::path scratch = test_support::scratch_dir();
    const fs::path image = build_images(scratch).image;
    // 64M, 64m and 65536K are the same 67108864 bytes, and 0x1E000000 and 480M are both the limit
    // itself, which must still be accepted.
    for (const char* ram : {"64M", "64m", "65536K", "0x1E000000", "480M"}) {
        SCOPED_TRACE(ram);
        EXPECT_EQ(run_cli(scratch, std::string("--quiet --ram ") + ram + " " + shell_quote(image.string())).status, 0);
    }
    // One 4 KiB page above the limit. It is still a multiple of 4 KiB, so the upper bound is the
    // one rule that can refuse it.
    const cli_result over = run_cli(scratch, "--quiet --ram 0x1E001000 " + shell_quote(image.string()));
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.stderr_text.find("at most 0x1e000000"), std::string::npos) << over.stderr_text;
}

// A symlink is followed and stays a symlink; a pipe is written straight through.
TEST(BootsimCli, ReportFollowsSymlinksAndGoesStraightIntoPipes) {
    const fs::path scratch = test_support::scratch_dir();
    const fs::path image = build_images(scratch).image;
    const fs::path dir = scratch / "user";
    fs::create_directory(dir);
    // --quiet matters here: one of the runs below sends the report to stdout, where console text
    // would mix with it.
    const std::string args = "--quiet " + shell_quote(image.string());

    const fs::path plain = dir / "plain.json";
    // ASSERT, because the report of this plain run is the yardstick for the rest of the test. The
    // later comparisons are byte for byte, so they count on the report holding nothing that varies
    // between runs, such as a time or the --json path.
    ASSERT_EQ(run_cli(dir, "--json " + shell_quote(plain.string()) + " " + args).status, 0);
    const std::string report = test_support::read_text(plain);
    ASSERT_NE(report.find("\"ok\": true"), std::string::npos);

    test_support::write_file(dir / "real.json", bytes{'o', 'l', 'd'});
    // The target is relative and so is resolved from the link's own directory, not from the
    // directory bootsim was started in.
    fs::create_symlink("real.json", dir / "link.json");
    EXPECT_EQ(run_cli(dir, "--json " + shell_quote((dir / "link.json").string()) + " " + args).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    // Reading the link back shows that it still holds the same relative target, and was not
    // rebuilt with a resolved path.
    EXPECT_EQ(fs::read_symlink(dir / "link.json"), "real.json");
    EXPECT_EQ(test_support::read_text(dir / "real.json"), report);

    // As /dev/stdout, but a regression could only ever replace this link.
    fs::create_symlink("/proc/self/fd/1", dir / "stdout");
    std::string out;
    // Passing `out` makes run_cli leave stdout unredirected. /proc/self is the process that opens
    // it, so inside bootsim the link leads to bootsim's own stdout.
    const cli_result to_stdout = run_cli(dir, "--json " + shell_quote((dir / "stdout").string()) + " " + args, &out);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.stderr_text;
    EXPECT_EQ(out, report) << "stdout holds only the report";

    const fs::path fifo = dir / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path read_back = dir / "read-back.json";
    const std::string cat = "cat " + shell_quote(fifo.string()) + " >" + shell_quote(read_back.string());
    // cat starts first and in the background, since opening a FIFO for writing blocks until a
    // reader has it open. The status is saved in s because `wait` would overwrite $?, and `wait`
    // itself makes sure cat has finished read-back.json before the test reads it.
    EXPECT_EQ(test_support::run_command(cat + " & " + shell_quote(BOOTSIM_CLI) + " --json " + shell_quote(fifo.string()) +
                                        " " + args + " 2>/dev/null; s=$?; wait; exit $s"),
              0);
    struct stat st {};
    // lstat looks at the name itself: it must still be the FIFO, not a regular file renamed over
    // it.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(test_support::read_text(read_back), report);

    // Appended to a redirected stdout, through a link to /proc/self/fd/1: the
    // file keeps what it held and is not replaced by name.
    test_support::write_file(dir / "log.txt", bytes{'o', 'l', 'd', '\n'});
    // On Linux, opening /proc/self/fd/1 on a regular file gives a new description that starts at
    // offset 0 and does not inherit append mode. A plain open and write would therefore overwrite
    // "old\n", and a truncating one would drop it; both would fail the comparison below.
    EXPECT_EQ(test_support::run_command(shell_quote(BOOTSIM_CLI) + " --json " + shell_quote((dir / "stdout").string()) +
                                        " " + args + " >>" + shell_quote((dir / "log.txt").string()) + " 2>/dev/null"),
              0);
    EXPECT_EQ(test_support::read_text(dir / "log.txt"), "old\n" + report);

    // A dangling link makes the file it names, and stays a link.
    fs::create_symlink("later.json", dir / "dangling.json");
    EXPECT_EQ(run_cli(dir, "--json " + shell_quote((dir / "dangling.json").string()) + " " + args).status, 0);
    // symlink_status does not follow the link. Plain status would describe later.json, which
    // exists by now, and the check would fail.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "dangling.json")));
    EXPECT_EQ(test_support::read_text(dir / "later.json"), report);
}

// A console copy that cannot reach stdout fails the run (the device reached
// through a link of the test's own, never by its name).
TEST(BootsimCli, AConsoleThatCannotBeWrittenFailsTheRun) {
    const fs::path scratch = test_support::scratch_dir();
    const fs::path image = build_images(scratch).image;
    fs::create_symlink("/dev/full", scratch / "full");
    std::string err;
    // The order of the redirections matters. 2>&1 first points stderr at the captured output, then
    // stdout alone moves to the full device; the other way round the message would be lost there
    // too. --quiet is left out so that there is a console to copy.
    const int status = test_support::run_command(shell_quote(BOOTSIM_CLI) + " " + shell_quote(image.string()) + " 2>&1 >" +
                                                     shell_quote((scratch / "full").string()),
                                                 &err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("the console could not be copied to stdout"), std::string::npos) << err;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO nobody opens for reading: bootsim waits in its open, and a stop
// signal still ends it there.
TEST(BootsimCli, AStopSignalEndsAWaitForAFifosReader) {
    const fs::path scratch = test_support::scratch_dir();
    const fs::path image = build_images(scratch).image;
    const fs::path fifo = scratch / "nobody.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Named strings, because argv keeps pointers into them that must stay valid until the spawn;
    // c_str() of a temporary would already dangle.
    const std::string json = fifo.string(), image_path = image.string();
    const char* argv[] = {BOOTSIM_CLI, "--quiet", "--json", json.c_str(), image_path.c_str(), nullptr};
    pid_t pid = 0;
    // Spawned directly and not through a shell, so `pid` is bootsim itself: the signal reaches it,
    // and waitpid reports how it ended and not how a shell did. The cast is there because
    // posix_spawn takes non-const char pointers.
    ASSERT_EQ(posix_spawn(&pid, BOOTSIM_CLI, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // Gives bootsim time to reach the open. A signal at the very start would kill it by the
    // default action, and the wait for a reader would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {  // a hang guard of 5 s, not a timing
        // With WNOHANG waitpid gives 0 while the child runs, its pid once it has ended and -1 on
        // an error, so the loop stops on either of the last two. 500 rounds of 10 ms make the 5 s.
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Kills and reaps a child that ignored the signal, so that the test leaves no process behind.
    // `done` stays 0, which makes the check below fail.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(done, pid) << "SIGTERM did not end bootsim";
    // bootsim has to die of the signal itself. Catching it and exiting with a number of its own
    // would not satisfy WIFSIGNALED.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(BootsimCli, AReportThatCannotBeWrittenKeepsTheEarlierOne) {
    const fs::path scratch = test_support::scratch_dir();
    const fs::path image = build_images(scratch).image;
    const fs::path dir = scratch / "user";
    fs::create_directory(dir);
    const fs::path report = dir / "report.json";
    test_support::write_file(report, bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    const auto before = test_support::snapshot(dir);
    // A file-size limit of one 512-byte block, SIGXFSZ ignored: the write fails with EFBIG.
    const fs::path err = scratch / "stderr.txt";
    // An ignored signal stays ignored across exec, so the trap carries over to bootsim; without it
    // SIGXFSZ would kill the process before it could report anything. The limit covers stderr.txt
    // as well, so the message has to fit into one block, while the report has to be longer than
    // one for the write to fail.
    const int status = test_support::run_command(
        "trap '' XFSZ; ulimit -f 1; " + shell_quote(BOOTSIM_CLI) + " --quiet --json " + shell_quote(report.string()) +
        " " + shell_quote(image.string()) + " 2>" + shell_quote(err.string()));
    EXPECT_EQ(status, 1);
    const std::string text = test_support::read_text(err);
    EXPECT_NE(text.find("the report was not written: cannot write " + report.string() + ": File too large"),
              std::string::npos)
        << text;
    // The whole directory is compared, so a half-written temporary left beside the report fails
    // this too.
    EXPECT_EQ(test_support::snapshot(dir), before);
}

// Interrupted while it runs, bootsim removes its temporary and dies of the
// signal; the earlier report stands as it was.
TEST(BootsimCli, AnInterruptedRunLeavesTheEarlierReport) {
    const fs::path dir = test_support::scratch_dir() / "user";
    fs::create_directories(dir);
    test_support::write_file(dir / "spin.bin", spin);
    const fs::path report = dir / "report.json";
    test_support::write_file(report, bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    // Taken once for all three signals: each round has to leave the directory exactly as it found
    // it, and the next round starts from there.
    const auto before = test_support::snapshot(dir);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const std::string json = report.string(), image = (dir / "spin.bin").string();
        // --raw because spin.bin is bare instructions without an ELF header. --timeout 60 bounds
        // the blocking waitpid below: if the signal were lost, the run would end by itself and
        // fail the WIFSIGNALED check.
        const char* argv[] = {BOOTSIM_CLI, "--raw", "--quiet", "--timeout", "60", "--json", json.c_str(), image.c_str(),
                              nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, BOOTSIM_CLI, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        // Running once its temporary exists beside the report (a hang guard, not a timing).
        bool running = false;
        // 3000 rounds of 10 ms, so 30 s at most. The directory is listed anew each time, and the
        // prefix has to follow the name bootsim gives its temporary, or `running` never becomes
        // true.
        for (int i = 0; i < 3000 && !running; ++i) {
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().starts_with(".report.json.tmp")) running = true;
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // EXPECT and not ASSERT: leaving the test here would skip the kill and the waitpid and
        // leave the child running.
        EXPECT_TRUE(running);
        ::kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // Equality covers both halves of the rule: the earlier report is unchanged, and the
        // temporary seen above is gone.
        EXPECT_EQ(test_support::snapshot(dir), before);
    }
}

}  // namespace
