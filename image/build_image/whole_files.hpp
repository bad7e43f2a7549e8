// Files the image build reads or writes in one piece; any failure ends the
// build with a message that names the file and the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace whole_files {

// One input file: it must be a readable, non-empty regular file. `what`
// names it in the message ("kernel", "stream"). Returns its size.
std::uint64_t check_input(const std::string& what, const std::string& file);

// The file, or its first `limit` bytes.
std::vector<std::uint8_t> read(const std::string& file, std::size_t limit = SIZE_MAX);

// A file of the work folder, written whole, or the build fails naming `shown`.
void write(const std::string& file, const void* data, std::size_t size, const std::string& shown);

}  // namespace whole_files
