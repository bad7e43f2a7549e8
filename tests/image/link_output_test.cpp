// What the image build reads out of ld's and nm's output, held to the lines
// binutils prints.
#include "image/build_image/link_output.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LinkOutput, DropsOnlyCodeAndWhatEveryLinkDiscards) {
    // Near misses mark where matching ends. `.text.lzma_decode` may go because a dot follows
    // `.text`; `.texts` and `.textual` merely share the letters. `.mdebug.abi32` may go, but plain
    // `.mdebug` may not.
    const struct {
        const char* section;
        bool may_drop;
    } rows[] = {
        {".text", true},          {".text.lzma_decode", true}, {".reginfo", true},  {".pdr", true},
        {".comment", true},       {".mdebug.abi32", true},     {".note.GNU-stack", true},
        {".eh_frame", true},      {".MIPS.abiflags", true},    {".texts", false},   {".textual", false},
        {".data", false},         {".rodata", false},          {".bss", false},     {".mdebug", false},
        {".boot_extra", false},   {".debug_info", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.section);
        EXPECT_EQ(link_output::may_drop(r.section), r.may_drop);
    }
}

// The four lines go three ways: removals of sections that may be dropped vanish, another removal
// leaves just its section name in `unexpected`, and any other line is kept whole in `other`,
// newline included.
TEST(LinkOutput, SortsLdsMessages) {
    const auto m = link_output::read_ld_messages(
        "mipsel-linux-gnu-ld: removing unused section '.text.LzmaDec_Allocate' in file 'bootstage.o'\n"
        "mipsel-linux-gnu-ld: removing unused section '.boot_extra' in file 'bootstage.o'\n"
        "mipsel-linux-gnu-ld: warning: something else\n"
        "mipsel-linux-gnu-ld: removing unused section '.pdr' in file 'payload.o'\n");
    EXPECT_EQ(m.unexpected, std::vector<std::string>{".boot_extra"});
    EXPECT_EQ(m.other, "mipsel-linux-gnu-ld: warning: something else\n");
}

TEST(LinkOutput, ReadsNmValuesAsThirtyTwoBits) {
    // The first address is sign-extended to 64 bits, and only its low 32 bits count.
    const auto v = link_output::read_nm("ffffffff82000000 T startup\n"
                                        "82028a60 B decoder_workspace\n"
                                        "         U memcpy\n"
                                        "not a line\n"
                                        "0000002a A answer extra\n");
    EXPECT_EQ(v.at("startup"), 0x82000000u);
    EXPECT_EQ(v.at("decoder_workspace"), 0x82028A60u);
    EXPECT_EQ(v.count("memcpy"), 0u);
    // Two entries prove that the last two lines were skipped as well: "not" is no hex value, and
    // the other line has a fourth field.
    EXPECT_EQ(v.size(), 2u);
}

TEST(LinkOutput, LastLineSkipsTrailingNewlines) {
    EXPECT_EQ(link_output::last_line("a\nb: final link failed\n\n"), "b: final link failed");
    // Text without a final newline still counts as a line.
    EXPECT_EQ(link_output::last_line("only"), "only");
    EXPECT_EQ(link_output::last_line("\n\n"), "");
    EXPECT_EQ(link_output::last_line(""), "");
}

}  // namespace
