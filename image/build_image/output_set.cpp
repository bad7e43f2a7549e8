#include "image/build_image/output_set.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/build_image/interrupts.hpp"
#include "tools/common/file_output.hpp"

namespace output_set {

namespace {

namespace fs = std::filesystem;

std::string because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// What a path is, when it is not something we may replace.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string folder_of(const std::string& output) {
    const fs::path p(output);
    return p.has_parent_path() ? p.parent_path().string() : ".";
}

// Absent or a regular file (not followed through a link): a path we may replace.
std::optional<std::string> replaceable(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return because("cannot write " + path, errno);
    }
    if (S_ISREG(st.st_mode)) return std::nullopt;
    return "cannot write " + path + ": it is " + kind_of(st.st_mode) +
           "; the image and its sidecars are replaced whole, so each must be a regular file or absent";
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// One commit at a time per folder: two builds of one output each put a whole
// set in place, the last one's standing. The lock is the folder's own (flock
// on the folder), so no lock file is left beside the image. Where the file
// system has no flock for a folder, a lock file beside the output stands in,
// removed again when the commit is done.
class commit_lock {
public:
    std::optional<std::string> take(const std::string& folder, const std::string& output, int* stopped_by) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return because("cannot lock folder " + folder, errno);
        bool said = false;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
            if (errno != EWOULDBLOCK) break;
            if (!said) std::fprintf(stderr, "build-image: waiting for another build writing into %s to finish\n", folder.c_str());
            said = true;
            if ((*stopped_by = interrupts::take(100)) != 0) return std::nullopt;
        }
        ::close(fd_);
        fd_ = -1;
        file_ = folder + "/." + fs::path(output).filename().string() + ".commit-lock";
        for (;;) {
            const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (errno != EEXIST) {
                const int e = errno;
                file_.clear();
                return because("cannot lock folder " + folder, e);
            }
            if (!said)
                std::fprintf(stderr,
                             "build-image: waiting for another build of %s to finish (if none is running, remove %s)\n",
                             output.c_str(), file_.c_str());
            said = true;
            if ((*stopped_by = interrupts::take(100)) != 0) {
                file_.clear();  // not ours
                return std::nullopt;
            }
        }
    }
    ~commit_lock() {
        if (fd_ >= 0) ::close(fd_);
        if (!file_.empty()) ::unlink(file_.c_str());
    }

private:
    int fd_ = -1;
    std::string file_;
};

}  // namespace

std::optional<std::string> set::check_paths(const std::string& output, const std::vector<std::string>& inputs) {
    if (output.back() == '/') return "output " + output + " ends in '/': give the boot image file's name";
    const std::string folder = folder_of(output);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return "cannot write output " + output + ": directory " + folder + " does not exist";
        return because("cannot write output " + output + ": directory " + folder, errno);
    }
    if (!S_ISDIR(st.st_mode)) return "cannot write output " + output + ": " + folder + " is not a directory";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return because("cannot write output " + output + ": directory " + folder, errno);
    for (const member& m : members) {
        const std::string path = output + m.suffix;
        if (auto why = replaceable(path)) return why;
        for (const std::string& input : inputs)
            if (file_output::same_file(path, input))
                return "output " + path + " is the same file as the input " + input +
                       ": the build would overwrite its own input; give another --output";
    }
    return std::nullopt;
}

std::optional<std::string> set::begin(const std::string& output) {
    output_ = output;
    folder_ = folder_of(output);
    std::string pattern = folder_ + "/." + fs::path(output).filename().string() + ".build-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return because("cannot write output " + output + ": cannot make a work folder in " + folder_, errno);
    work_ = pattern;
    return std::nullopt;
}

std::optional<std::string> set::commit(int* stopped_by) {
    *stopped_by = 0;
    // Each new file must be on disk before it replaces an old one.
    for (const member& m : members) {
        const std::string file = work_file(m.work_name);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int e = errno;
            if (fd >= 0) ::close(fd);
            return because("cannot write " + output_ + m.suffix, e);
        }
        ::close(fd);
    }

    commit_lock lock;
    if (auto why = lock.take(folder_, output_, stopped_by)) return why;
    if (*stopped_by) return std::nullopt;

    // From here on no signal is looked at: the set goes in place whole.
    std::array<bool, members.size()> had_old{}, placed{};
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < members.size() && !failure; ++i) {
        const std::string path = output_ + members[i].suffix;
        const std::string old = work_file(members[i].work_name) + ".old";
        if (auto why = replaceable(path)) {
            failure = why;
            break;
        }
        // Keep the old file under a second name; where the file system has
        // no hard links, move it aside instead.
        if (::link(path.c_str(), old.c_str()) == 0 || (errno != ENOENT && ::rename(path.c_str(), old.c_str()) == 0))
            had_old[i] = true;
        else if (errno != ENOENT)
            failure = because("cannot keep the old " + path, errno);
        if (!failure && ::rename(work_file(members[i].work_name).c_str(), path.c_str()) == 0) placed[i] = true;
        else if (!failure) failure = because("cannot rename into place " + path, errno);
    }
    if (failure) {
        // Back to the old set: each file as it was, or absent.
        std::string stuck;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string path = output_ + members[i].suffix;
            const std::string old = work_file(members[i].work_name) + ".old";
            if (had_old[i] && ::rename(old.c_str(), path.c_str()) != 0) stuck += " " + path;
            else if (!had_old[i] && placed[i] && ::unlink(path.c_str()) != 0) stuck += " " + path;
        }
        if (!stuck.empty()) {
            // The old files stay where they are now, for the user to put back.
            keep_work_ = true;
            *failure += "; putting the old set back failed too, for" + stuck + ": the old files are in " + work_ +
                        " (*.old); move them back by hand";
        }
    }
    // For durability only: every file is in place (or back) by now.
    sync_folder(folder_);
    return failure;
}

void set::clean_up() {
    if (work_.empty() || keep_work_) return;
    std::error_code ec;
    fs::remove_all(work_, ec);
    work_.clear();
}

}  // namespace output_set
