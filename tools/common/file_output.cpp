#include "tools/common/file_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace file_output {

namespace {

namespace fs = std::filesystem;

std::string because(const std::string& what, const std::string& path, int error) {
    return "cannot " + what + " " + path + ": " + std::strerror(error);
}

mode_t default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<file_id> identify(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

bool same_file(const std::string& a, const std::string& b) {
    const auto ia = identify(a);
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
    // A pipe, device or socket is written through the path as given: the
    // kernel follows /dev/stdout and /dev/fd/N to an anonymous pipe that no
    // path name reaches, so resolving those links by name would fail.
    struct stat named;
    if (::stat(path.c_str(), &named) == 0 &&
        (S_ISFIFO(named.st_mode) || S_ISCHR(named.st_mode) || S_ISSOCK(named.st_mode))) {
        out.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (out.fd_ < 0) out.error_ = because("write", path, errno);
        return out;
    }
    // A symlink is followed to the file it names (or would name).
    std::error_code ec, absent;
    out.target_ = fs::is_symlink(fs::symlink_status(path, absent)) ? fs::weakly_canonical(path, ec).string() : path;
    if (ec) {
        out.error_ = "cannot resolve " + path + ": " + ec.message();
        return out;
    }

    struct stat st;
    if (::stat(out.target_.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
            out.fd_ = ::open(out.target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (out.fd_ < 0) out.error_ = because("write", path, errno);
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
    std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    out.fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out.fd_ < 0) {
        out.error_ = because("write", path, errno) + " (no temporary file can be made in " + dir.string() + ")";
        return out;
    }
    out.temporary_ = pattern;
    return out;
}

output_file::output_file(output_file&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      mode_(other.mode_),
      error_(std::move(other.error_)) {
    other.fd_ = -1;
    other.temporary_.clear();
}

output_file::~output_file() { discard(); }

std::optional<std::string> output_file::write(const void* data, std::size_t size) {
    if (fd_ < 0) return "cannot write " + path_ + ": not open";
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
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
    if (temporary_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return because("write", path_, errno);
        return std::nullopt;
    }
    std::optional<std::string> why;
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
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace file_output
