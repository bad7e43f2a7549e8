/*
 * Builds a byte vector in two stages: file contents up to a fixed share, then generated words up
 * to the requested size. library_files() settles which files are used and in what order,
 * append_file() copies them under a limit, and splitmix64() supplies the rest. Each stage checks
 * the vector's current length, so files that fall short of their share are made up by generated
 * bytes.
 */
#include "tools/test_payload/test_payload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path library_root = "/usr/mipsel-linux-gnu/lib";
constexpr std::uint64_t seed = 0x51554F5256454C00;  // "QUORVEL"

bool is_library_name(const std::string& name) {
    auto ends_with = [&](const std::string& suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends_with(".a") || ends_with(".so") || name.find(".so.") != std::string::npos;
}

std::vector<fs::path> library_files() {
    std::vector<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(library_root))
        if (is_library_name(entry.path().filename().string())) names.push_back(entry.path());
    // Directory iteration order is unspecified; without the sort the payload could differ between
    // machines.
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        return a.string() < b.string();
    });
    std::vector<fs::path> files;
    std::set<fs::path> taken;
    for (const fs::path& name : names) {
        std::error_code error;
        const fs::path target = fs::canonical(name, error);
        if (error || !fs::is_regular_file(target)) continue;  // dangling link or a directory
        // A target takes the place of the first name that reached it, not that of its own path.
        if (taken.insert(target).second) files.push_back(target);
    }
    return files;
}

void append_file(std::vector<std::uint8_t>& out, const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("make_test_payload: cannot open " + path.string());
    std::vector<char> buffer(1 << 16);
    while (out.size() < limit) {
        // With 4,990,000 bytes held and a limit of 5,000,000, this asks for 10,000 rather than
        // 65,536.
        in.read(buffer.data(), static_cast<std::streamsize>(std::min(buffer.size(), limit - out.size())));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    // A short last read sets eofbit and failbit, so only badbit tells a real read error.
    if (in.bad()) throw std::runtime_error("make_test_payload: cannot read " + path.string());
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

}  // namespace

std::vector<std::uint8_t> make_test_payload(std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    const std::size_t library_part = std::min(size, test_payload_library_bytes);
    for (const fs::path& file : library_files()) {
        if (out.size() >= library_part) break;
        append_file(out, file, library_part);
    }
    std::uint64_t state = seed;
    while (out.size() < size) {
        const std::uint64_t word = splitmix64(state);
        // At full size with the library share filled, 6,799,987 bytes remain: 849,998 whole words,
        // then the low 3 bytes of one more.
        for (int i = 0; i < 8 && out.size() < size; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return out;
}
