/*
 * Follows an output path to what it finally names, then either holds a descriptor that writes
 * reach directly or collects the new content in a temporary that later takes the target's name.
 * output_file::open makes that choice once and temporary_ records it: filled, there is a rename to
 * do; empty with a valid fd_, the bytes go straight to their destination. Writes may then follow
 * in any number until commit or discard ends the work. Failures come back as text, through error()
 * after open and as the returned string later.
 */
#include "tools/common/file_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace file_output {

namespace {

namespace fs = std::filesystem;

std::string because(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

struct resolved {
    int descriptor = -1;  // the path names this open descriptor of ours
    std::string file;     // else the file it ends at
    std::string error;
};

}  // namespace

mode_t default_mode() {
    // umask can only be read by setting it, hence the pair of calls. A mask of 022 gives 0666 &
    // ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

namespace {

// A name that stands for one of this process's open descriptors, or -1:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N and
// /proc/<our pid>/fd/N.
int descriptor_named(const std::string& name) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    std::string rest;
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                     "/proc/" + std::to_string(::getpid()) + "/fd/"})
        if (name.rfind(prefix, 0) == 0) rest = name.substr(prefix.size());
    // Nine digits always fit an int, so std::stoi below cannot overflow. A prefix followed by
    // nothing, or by a non-digit, counts as an ordinary path.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(rest);
}

// Follows a path's symlinks one at a time (each relative to its own link's
// folder) to the name of the file it ends at, which may not exist yet; or to
// a descriptor name on the way.
resolved resolve(const std::string& path) {
    resolved r;
    std::string name = path;
    for (int hops = 0; hops < 40; ++hops) {
        // Tested before readlink and again at each hop: /dev/stdout is commonly a link itself, and
        // following it further would end at the file behind the stream, which would then be
        // replaced by name.
        if ((r.descriptor = descriptor_named(name)) >= 0) return r;
        char link[4096];
        const ssize_t n = ::readlink(name.c_str(), link, sizeof link - 1);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) {  // not a link, or nothing there yet
                r.file = name;
                return r;
            }
            r.error = std::strerror(errno);
            return r;
        }
        link[n] = '\0';
        const fs::path target(link);
        // A link /out/latest to img.bin continues at /out/img.bin, not at img.bin in the working
        // directory.
        name = target.is_absolute() ? target.string() : (fs::path(name).parent_path() / target).string();
    }
    r.error = "too many levels of symbolic links";
    return r;
}

// A stream connection to a Unix socket bound at path, or -1 with errno set.
int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name and its NUL must both fit. errno is set by hand so that the caller's message reads
    // as for a failed system call.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, and the caller reports the connect failure.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<file_id> identify(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

bool same_file(const std::string& a, const std::string& b) {
    const auto ia = identify(a);
    // The first test matters when neither path exists: two nullopts compare equal.
    return ia && ia == identify(b);
}

output_file output_file::open(const std::string& path) {
    output_file out;
    out.path_ = path;
    if (path.empty()) {
        out.error_ = "no output file named";
        return out;
    }
    if (path.back() == '/') {
        out.error_ = "cannot write " + path + ": the path ends in '/'; give a file name";
        return out;
    }
    const resolved where = resolve(path);
    if (!where.error.empty()) {
        out.error_ = "cannot write " + path + ": " + where.error;
        return out;
    }
    // /dev/stdout, /dev/fd/N and the like: the stream itself, as it is open
    // (appending, a pipe, a socket, a terminal), never a file replaced by name.
    if (where.descriptor >= 0) {
        // A duplicate, so that closing it in commit or discard leaves the process's own stream
        // open; it shares the original's file offset and append flag.
        out.fd_ = ::fcntl(where.descriptor, F_DUPFD_CLOEXEC, 0);
        if (out.fd_ < 0) out.error_ = "cannot write " + path + ": descriptor " + std::to_string(where.descriptor) + " is not open";
        return out;
    }
    out.target_ = where.file;

    struct stat st;
    if (::stat(out.target_.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            out.fd_ = ::open(out.target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (out.fd_ < 0) out.error_ = because("write", path, errno);
            return out;
        }
        if (S_ISSOCK(st.st_mode)) {
            out.fd_ = connect_to(out.target_);
            if (out.fd_ < 0) out.error_ = because("write to the socket", path, errno);
            return out;
        }
        if (S_ISDIR(st.st_mode)) {
            out.error_ = "cannot write " + path + ": it is a directory; give a file name";
            return out;
        }
        if (!S_ISREG(st.st_mode)) {
            out.error_ = "cannot write " + path + ": it is neither a regular file nor a FIFO, character device or socket";
            return out;
        }
        out.mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        out.error_ = because("write", path, errno);
        return out;
    } else {
        out.mode_ = default_mode();
    }

    const fs::path target(out.target_);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // In the target's own folder because rename cannot cross file systems: out/k.bin gets
    // out/.k.bin.tmp-XXXXXX. mkostemp overwrites the six X in place and creates the file with mode
    // 0600, which stays until commit applies mode_.
    std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    out.fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out.fd_ < 0) {
        out.error_ = because("write", path, errno) + " (no temporary file can be made in " + dir.string() + ")";
        return out;
    }
    out.temporary_ = pattern;
    return out;
}

bool writes_straight_through(const std::string& path) {
    const resolved where = resolve(path);
    if (!where.error.empty()) return false;
    if (where.descriptor >= 0) return true;
    struct stat st;
    return ::stat(where.file.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
}

output_file::output_file(output_file&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      mode_(other.mode_),
      error_(std::move(other.error_)),
      stop_(other.stop_) {
    // Both must be emptied: otherwise the source's destructor would close the descriptor and
    // unlink the temporary that this object now owns.
    other.fd_ = -1;
    other.temporary_.clear();
}

output_file::~output_file() { discard(); }

std::optional<std::string> output_file::write(const void* data, std::size_t size) {
    if (fd_ < 0) return "cannot write " + path_ + ": not open";
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // A signal may cut a write short rather than fail it: look before each one.
        if (stop_ && stop_()) return "cannot write " + path_ + ": stopped by a signal";
        // write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round. A failure
        // keeps the descriptor and temporary as they are, for discard to clear.
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return because("write", path_, errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> output_file::commit() {
    if (fd_ < 0) return "cannot write " + path_ + ": not open";
    // No fsync on this path, since it fails on a pipe or socket. fd_ is cleared before close, so a
    // failed close is not repeated by the destructor.
    if (temporary_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return because("write", path_, errno);
        return std::nullopt;
    }
    std::optional<std::string> why;
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file. The close runs even after a failure, and the first reason is the one
    // returned.
    if (::fchmod(fd_, mode_) != 0) why = because("set the mode of", temporary_, errno);
    else if (::fsync(fd_) != 0) why = because("write", path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !why) why = because("write", path_, errno);
    if (!why && ::rename(temporary_.c_str(), target_.c_str()) != 0) why = because("rename into place", path_, errno);
    if (why) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return why;
    }
    temporary_.clear();
    return std::nullopt;
}

void output_file::discard() {
    // After a commit or an earlier discard there is nothing left to release, so repeating this
    // does nothing. Bytes already written straight through stay written.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace file_output
