// make-test-payload OUT [SIZE]: writes the first SIZE bytes (default the full
// 11,799,987) of the deterministic test payload to OUT.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/common/number_text.hpp"
#include "tools/test_payload/test_payload.h"

namespace {
const char usage[] = "usage: make-test-payload OUT [SIZE]\n";
}  // namespace

int main(int argc, char** argv) {
    // An option is never taken for the output path.
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Any leading dash is refused, so a mistyped option cannot become a file name; a path such as
    // ./-x still works. Exit status 2 marks bad arguments, 1 a failure while running.
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    std::size_t size = test_payload_full_size;
    if (argc == 3) {
        const auto value = number_text::parse_size(argv[2]);
        if (!value) {
            std::fprintf(stderr, "make-test-payload: bad size %s\n", argv[2]);
            return 2;
        }
        size = static_cast<std::size_t>(*value);
    }
    try {
        // The payload is complete before the output is opened, so a library that cannot be read
        // leaves an existing file at that path untouched.
        const auto payload = make_test_payload(size);
        std::FILE* f = std::fopen(argv[1], "wb");
        if (!f) {
            std::fprintf(stderr, "make-test-payload: cannot create %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        const bool ok = std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
        // fclose comes first in the test so the file is closed even after a short write. It also
        // flushes buffered bytes, so a full disk may show only here.
        if (std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "make-test-payload: cannot write %s\n", argv[1]);
            std::remove(argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
