// Writing a host program's output file without losing anything of the user's.
//
// A regular file (or a path that names nothing yet) is replaced whole: the
// bytes go to a temporary beside it, created with O_EXCL under a name nobody
// else holds, and are renamed over it only after every write, the flush to
// disk and the close succeeded. A symlink is followed, never replaced (a
// dangling one to the file it names). /dev/stdout, /dev/fd/N and the like are
// the open stream itself, written through it as it stands (appending to a
// redirected file, say); a FIFO, character device or socket is written
// straight through too, and never removed.
// Anything else (a directory, a block device) is refused before a byte is
// written.
//
//   auto out = file_output::output_file::open(path);
//   if (!out.error().empty()) ...;
//   if (auto why = out.write(data, size)) ...;   // *why says what failed
//   if (auto why = out.commit()) ...;
//
// An output_file that is destroyed uncommitted removes its temporary.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace file_output {

// A file's identity, for "are these two paths the same file": device and
// inode of what the path names after symlinks, or nullopt when it names nothing.
struct file_id {
    dev_t device;
    ino_t inode;
    bool operator==(const file_id&) const = default;
};
std::optional<file_id> identify(const std::string& path);

// True when both paths exist and name the same file, however each is reached
// (.., symlinks, hard links).
bool same_file(const std::string& a, const std::string& b);

// The mode a new file gets: 0666 less the umask.
mode_t default_mode();

class output_file {
public:
    static output_file open(const std::string& path);

    output_file(output_file&& other) noexcept;
    output_file& operator=(output_file&&) = delete;
    output_file(const output_file&) = delete;
    ~output_file();

    // Why open failed, naming the path; empty when the file is ready.
    const std::string& error() const { return error_; }
    // True when the path is a FIFO, character device or socket (written straight through).
    bool straight_through() const { return temporary_.empty() && fd_ >= 0; }
    // The temporary's path while one exists (for a signal handler's clean-up).
    const std::string& temporary() const { return temporary_; }

    // A write that a signal interrupts goes on, unless `stop` then says to
    // stop (a program that ends on a signal sets one).
    void stop_when(bool (*stop)()) { stop_ = stop; }

    std::optional<std::string> write(const void* data, std::size_t size);
    // Flushes, closes and renames into place; afterwards the object holds nothing.
    std::optional<std::string> commit();
    // Removes the temporary (or closes the stream) without touching the target.
    void discard();

private:
    output_file() = default;

    std::string path_;       // as given, for messages
    std::string target_;     // the regular file to replace (symlinks followed)
    std::string temporary_;  // beside target_, ours alone
    int fd_ = -1;
    mode_t mode_ = 0;        // the target's mode to keep, or 0666 less the umask
    std::string error_;
    bool (*stop_)() = nullptr;
};

// True when output_file would write `path` straight through (a descriptor
// name, a FIFO, a character device or a socket): nothing to clean up, and an
// open or write that may block until a reader comes.
bool writes_straight_through(const std::string& path);

}  // namespace file_output
