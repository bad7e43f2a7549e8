#include "image/build_image/whole_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "image/build_image/build_failure.hpp"
#include "tools/common/file_output.hpp"

namespace whole_files {

using build_failure::fail;

std::uint64_t check_input(const std::string& what, const std::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) fail(what + " " + file + " does not exist");
        fail(what + " " + file + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) fail(what + " " + file + " is a directory, not a file");
    if (!S_ISREG(st.st_mode)) fail(what + " " + file + " is not a regular file");
    if (::access(file.c_str(), R_OK) != 0) fail(what + " " + file + " is not readable (check its permissions)");
    if (st.st_size == 0) fail(what + " " + file + " is empty");
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> read(const std::string& file, std::size_t limit) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) fail("cannot read " + file + ": " + std::strerror(errno));
    std::vector<std::uint8_t> data;
    std::uint8_t buf[1 << 16];
    std::size_t n;
    while (data.size() < limit && (n = std::fread(buf, 1, std::min(sizeof buf, limit - data.size()), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error) fail("cannot read " + file + ": " + std::strerror(error));
    return data;
}

void write(const std::string& file, const void* data, std::size_t size, const std::string& shown) {
    auto out = file_output::output_file::open(file);
    std::optional<std::string> why;
    if (!out.error().empty()) why = out.error();
    if (!why) why = out.write(data, size);
    if (!why) why = out.commit();
    if (why) fail("cannot write " + shown + ": " + why->substr(why->rfind(": ") + 2));
}

}  // namespace whole_files
