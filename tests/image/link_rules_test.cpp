// The boot stage's link rules: check-bootstage refuses gp-relative access,
// initialised writable data and stray undefined symbols; the first link
// refuses a BSS of the wrong size and sections it does not know.
// Fixtures are small assembly files, added to the real boot stage object.

#include <gtest/gtest.h>

#include <string>

#include "image/link_symbols.hpp"
#include "tests/image/image_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// Prefix of both the compiler and the linker called below; they must be on the PATH for these
// tests.
const std::string cross = "mipsel-linux-gnu-";

fs::path check_script() { return ts::source_dir() / "image" / "check-bootstage"; }

// Assembles `source` and returns the object.
fs::path assemble(const fs::path& dir, const std::string& name, const std::string& source) {
    // The capital .S sends the file through the preprocessor first.
    const fs::path src = dir / (name + ".S");
    const fs::path obj = dir / (name + ".o");
    ts::write_file(src, ts::bytes(source.begin(), source.end()));
    // With no abicalls, no PIC and -G0 the toolchain adds no GOT or small-data use of its own, so
    // what the check finds comes from the fixture's text.
    const int status = ts::run_command(cross + "gcc -march=mips32r2 -EL -mno-abicalls -fno-pic -G0 -c " +
                                       ts::shell_quote(src.string()) + " -o " + ts::shell_quote(obj.string()));
    // Does not stop the test: the path is returned even if assembling failed, and the steps after
    // it then fail too.
    EXPECT_EQ(status, 0) << "cannot assemble fixture " << name;
    return obj;
}

// The real boot stage object with the fixture partially linked into it.
fs::path bootstage_with(const fs::path& dir, const fs::path& fixture) {
    // The name is fixed, so a second call with the same `dir` overwrites the first result.
    const fs::path out = dir / "bootstage-with-fixture.o";
    // -r keeps the output relocatable, so the fixture's sections and symbols are still there for
    // the real link to judge.
    EXPECT_EQ(ts::run_command(cross + "ld -r -o " + ts::shell_quote(out.string()) + " " +
                              ts::shell_quote(ts::bootstage_object().string()) + " " +
                              ts::shell_quote(fixture.string())),
              0);
    return out;
}

// Gives back the script's exit status; `err` receives its stdout and stderr together.
int check(const fs::path& obj, std::string& err) {
    return ts::run_command(ts::shell_quote(check_script().string()) + " " + ts::shell_quote(obj.string()) + " 2>&1",
                           &err);
}

// The built bootstage.o itself is checked by the CTest image.check_bootstage.

TEST(BootstageCheck, RefusesWhatTheBootStageMustNotUse) {
    // Each fixture breaks one rule, and its message names that rule. In the gp-relative load, for
    // instance, `v` is defined in .bss, so the relocation is the only thing to object to.
    struct row {
        const char* name;
        const char* source;
        const char* message;
    } rows[] = {
        {"initialised .data", "\t.data\nv: .word 1\n", "writable initialised data in .data"},
        {"small data", "\t.section .sdata,\"aw\"\nv: .word 1\n", "small-data or GOT section .sdata"},
        {"small bss", "\t.section .sbss,\"aw\",@nobits\nv: .space 4\n", "small-data or GOT section .sbss"},
        {"constructor table", "\t.section .ctors,\"aw\"\n\t.word 0\n", "constructor or destructor table .ctors"},
        {"GOT of the PLT", "\t.section .got.plt,\"aw\"\n\t.word 0\n", "small-data or GOT section .got.plt"},
        {"gp-relative load",
         "\t.text\n\t.globl f\nf:\tlw $2, %gp_rel(v)($28)\n\tjr $31\n\t.bss\nv: .space 4\n", "R_MIPS_GPREL16"},
        {"_gp reference", "\t.text\n\t.globl f\nf:\tla $2, _gp\n\tjr $31\n", "global pointer symbol"},
        {"undefined memcpy", "\t.text\n\t.globl f\nf:\tjal memcpy\n\tnop\n", "undefined symbol memcpy"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = ts::scratch_dir();
        std::string err;
        EXPECT_NE(check(assemble(dir, "fixture", r.source), err), 0);
        // The status alone would not do: a missing object or a script that cannot start also gives
        // a non-zero one. The message shows that the intended rule refused it.
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

TEST(BootstageCheck, AcceptsReferencesToTheLinkTimeValues) {
    const fs::path dir = ts::scratch_dir();
    std::string source = "\t.text\n\t.globl f\nf:\n";
    // Each `la` leaves an undefined symbol in the object, the same state that gets memcpy refused
    // above, so this passes only if the script knows every name in the list.
    for (const std::string_view s : link_symbols::names)
        source += "\tla $2, " + std::string(s) + "\n";
    source += "\tjr $31\n\t.data\n";  // an empty .data, as every compiled object has
    std::string err;
    EXPECT_EQ(check(assemble(dir, "fixture", source), err), 0) << err;
}

TEST(FirstLink, RefusesABadLayout) {
    struct row {
        const char* name;
        const char* source;
        const char* message;
    } rows[] = {
        {"a ninth BSS word", "\t.bss\n\t.globl extra\nextra: .space 4\n", "BSS must be exactly"},
        {"an unknown section", "\t.section .boot_extra,\"a\"\n\t.word 1\n", "orphan section"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = ts::scratch_dir();
        ts::image_settings s;
        // Replaces the boot stage for this build alone; the kernel is small and ordinary, so the
        // layout is what fails.
        s.bootstage = bootstage_with(dir, assemble(dir, "fixture", r.source));
        const auto result = ts::build_boot_image(dir, image_test::noise(2000, 1), s);
        EXPECT_NE(result.exit_status, 0);
        EXPECT_NE(result.stderr_text.find(r.message), std::string::npos) << result.stderr_text;
        // A refused link must not leave an image behind that could be taken for a good one.
        EXPECT_FALSE(fs::exists(result.image));
    }
}

}  // namespace
