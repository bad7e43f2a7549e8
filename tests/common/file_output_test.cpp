// The output file: a regular file is replaced whole or not at all, a symlink
// is followed, a FIFO or device is written straight through, and nothing of
// the user's is ever removed.
#include "tools/common/file_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using file_output::output_file;

// The length comes from the string's own range, so a NUL inside it would be kept.
ts::bytes text_bytes(const std::string& s) { return ts::bytes(s.begin(), s.end()); }

// Counts the names directly inside dir, without going down into subdirectories. A symlink counts
// as one entry even when its target is missing, so a leftover temporary shows up as one name too
// many.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Runs open, write and commit in that order and stops at the first failure, so a failed write is
// never committed. True means all three succeeded. why may be null and is set on failure only.
bool write_all(const fs::path& path, const std::string& s, std::string* why = nullptr) {
    auto out = output_file::open(path.string());
    // open hands back an object even when it failed; a non-empty error() is the sign, so it is
    // checked before anything is written.
    if (!out.error().empty()) {
        if (why) *why = out.error();
        return false;
    }
    // write and commit return an optional message: a value means failure, an empty result means
    // success.
    auto e = out.write(s.data(), s.size());
    if (!e) e = out.commit();
    if (e && why) *why = *e;
    return !e;
}

TEST(FileOutput, ReplacesARegularFileWholeAndLeavesNoTemporary) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "r.json", text_bytes("old"));
    ::chmod((dir / "r.json").c_str(), 0640);
    ASSERT_TRUE(write_all(dir / "r.json", "new report"));
    EXPECT_EQ(ts::read_text(dir / "r.json"), "new report");
    // Mode 0640 is read and write for the owner and read for the group. A file newly made under
    // the common umask 022 would get 0644 at most, so this shows that the old mode was carried
    // over.
    EXPECT_EQ(fs::status(dir / "r.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(dir), 1u);

    std::string why;
    // Second case: no file stands at the target yet, so there is nothing to replace and no mode to
    // take over.
    ASSERT_TRUE(write_all(dir / "fresh.json", "x", &why)) << why;
    EXPECT_EQ(ts::read_text(dir / "fresh.json"), "x");
    EXPECT_EQ(entries(dir), 2u);
}

TEST(FileOutput, AnUncommittedFileLeavesTheOldOneAndNoTemporary) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "r.json", text_bytes("old"));
    // A neighbour with a likely name for a temporary. It must be neither reused nor removed.
    ts::write_file(dir / "r.json.partial", text_bytes("the user's"));
    {
        // The inner block ends without commit, so the destructor of out has to drop the temporary
        // before the checks below run.
        auto out = output_file::open((dir / "r.json").string());
        ASSERT_EQ(out.error(), "");
        ASSERT_FALSE(out.write("half", 4));
        // The three are r.json, r.json.partial and the temporary, which therefore lives in the
        // target's own directory under a name of its own.
        EXPECT_EQ(entries(dir), 3u);  // the temporary stands beside
    }
    EXPECT_EQ(ts::read_text(dir / "r.json"), "old");
    EXPECT_EQ(ts::read_text(dir / "r.json.partial"), "the user's");
    EXPECT_EQ(entries(dir), 2u);
}

TEST(FileOutput, FollowsASymlinkAndKeepsIt) {
    const fs::path dir = ts::scratch_dir();
    fs::create_directory(dir / "real");
    ts::write_file(dir / "real" / "r.json", text_bytes("old"));
    // The target is relative, so it has to be resolved against the link's directory, not the
    // process's working directory.
    fs::create_symlink("real/r.json", dir / "link.json");
    ASSERT_TRUE(write_all(dir / "link.json", "new"));
    // symlink_status looks at the link itself. fs::status would follow it and could not tell a
    // kept link from a regular file put in its place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.json")));
    EXPECT_EQ(ts::read_text(dir / "real" / "r.json"), "new");
    EXPECT_EQ(entries(dir / "real"), 1u);
}

// /proc/self/fd/N (here through a link of the user's) is the open stream
// itself: a file that stream appends to gets the bytes appended, and is never
// replaced by name.
TEST(FileOutput, WritesThroughADescriptorNameAsTheStreamStands) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "log.txt", text_bytes("earlier line\n"));
    // With O_APPEND each write on this stream lands at the end of the file. Truncating or
    // replacing log.txt would lose the earlier line, which the check on its text would show.
    const int fd = ::open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), dir / "out");
    // fd has to stay open until write_all is done, because /proc/self/fd/N exists only while the
    // descriptor does. The result is kept so that fd is closed before the checks.
    const bool ok = write_all(dir / "out", "report\n");
    ::close(fd);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ts::read_text(dir / "log.txt"), "earlier line\nreport\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out")));
    EXPECT_EQ(entries(dir), 2u);
}

// A link to a file that does not exist yet makes that file; the link stays.
TEST(FileOutput, ADanglingSymlinkMakesTheFileItNames) {
    const fs::path dir = ts::scratch_dir();
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/new.json", dir / "link");
    // Two hops: chain leads to link, and link to sub/new.json, which is missing. Both links must
    // survive and the file must appear at the far end.
    fs::create_symlink("link", dir / "chain");
    ASSERT_TRUE(write_all(dir / "chain", "new"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "chain")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
    EXPECT_EQ(ts::read_text(dir / "sub" / "new.json"), "new");
    EXPECT_EQ(entries(dir / "sub"), 1u);
}

TEST(FileOutput, WritesThroughAFifoAndNeverReplacesIt) {
    const fs::path dir = ts::scratch_dir();
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing blocks until it is open for reading, and the reverse, so the two
    // ends need separate threads.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[64];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    });
    const bool ok = write_all(fifo, "through");
    // The reader's loop ends when the write end is closed and read returns 0. Joining before the
    // checks also makes it correct to read got from this thread.
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, "through");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entries(dir), 1u);
}

// /dev/stdout and /dev/fd/N lead through /proc to a pipe that has no name.
TEST(FileOutput, WritesThroughALinkToAnAnonymousPipe) {
    const fs::path dir = ts::scratch_dir();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), dir / "stdout");
    std::string why;
    // The seven bytes fit in the pipe's buffer, so the write finishes although nobody reads until
    // later.
    EXPECT_TRUE(write_all(dir / "stdout", "through", &why)) << why;
    ::close(ends[1]);
    char buf[64];
    const ssize_t n = ::read(ends[0], buf, sizeof buf);
    ::close(ends[0]);
    // A failed read gives -1, which as a size would become a huge length; max turns it into 0, and
    // the comparison then fails in the normal way.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "through");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "stdout")));
    EXPECT_EQ(entries(dir), 1u);
}

TEST(FileOutput, AFullDeviceIsAWriteErrorAndStays) {
    const fs::path dir = ts::scratch_dir();
    fs::create_symlink("/dev/full", dir / "full");  // never the node itself
    std::string why;
    // Writes to /dev/full fail with ENOSPC. Whether write or commit reports it does not matter
    // here, since write_all passes on the message of either.
    EXPECT_FALSE(write_all(dir / "full", std::string(1 << 16, 'x'), &why));
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(entries(dir), 1u);
}

TEST(FileOutput, AFileSizeLimitIsAWriteErrorAndKeepsTheOldFile) {
    const fs::path dir = ts::scratch_dir();
    ts::write_file(dir / "r.json", text_bytes("old"));
    // The limit and the signal handler belong to the whole process, so both are saved here and put
    // back right after the write.
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The default action of SIGXFSZ ends the process. Once it is ignored, a write beyond the limit
    // fails with EFBIG, the error this test wants to see.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges. 5000 bytes cannot fit under 1000.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    // The result waits in ok until the limit is restored, so that the checks and their output run
    // under the normal limit.
    const bool ok = write_all(dir / "r.json", std::string(5000, 'x'), &why);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    EXPECT_EQ(ts::read_text(dir / "r.json"), "old");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(FileOutput, RefusesWhatCannotBeAFile) {
    const fs::path dir = ts::scratch_dir();
    fs::create_directory(dir / "d");
    // Each message is matched as a part of error(), so the text around it may differ. The last row
    // also shows that a missing parent directory is refused, not created.
    const struct {
        fs::path path;
        const char* message;
    } rows[] = {
        {dir / "d", "is a directory"},
        {dir / "d/", "ends in '/'"},
        {dir / "none" / "r.json", "No such file or directory"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // open alone must refuse these paths; nothing is written or committed.
        const auto out = output_file::open(r.path.string());
        EXPECT_NE(out.error().find(r.message), std::string::npos) << out.error();
    }
    // Only d is left, so no refused path left a temporary behind.
    EXPECT_EQ(entries(dir), 1u);
    EXPECT_TRUE(fs::is_directory(dir / "d"));
}

TEST(FileOutput, SameFileSeesThroughDotDotSymlinksAndHardLinks) {
    const fs::path dir = ts::scratch_dir();
    fs::create_directory(dir / "sub");
    ts::write_file(dir / "k.bin", text_bytes("kernel"));
    fs::create_symlink(dir / "k.bin", dir / "sym.bin");
    // A hard link is a second name for the same inode. Resolving paths cannot reveal that; it
    // takes the identity of the file.
    fs::create_hard_link(dir / "k.bin", dir / "hard.bin");
    // Same contents as k.bin but a separate file, so comparing contents would give the wrong
    // answer.
    ts::write_file(dir / "other.bin", text_bytes("kernel"));
    const std::string k = (dir / "k.bin").string();
    EXPECT_TRUE(file_output::same_file(k, (dir / "sub" / ".." / "k.bin").string()));
    EXPECT_TRUE(file_output::same_file(k, (dir / "sym.bin").string()));
    EXPECT_TRUE(file_output::same_file(k, (dir / "hard.bin").string()));
    EXPECT_FALSE(file_output::same_file(k, (dir / "other.bin").string()));
    // A path that does not exist is the same file as nothing: the answer is false, not an error.
    EXPECT_FALSE(file_output::same_file(k, (dir / "missing.bin").string()));
}

}  // namespace
