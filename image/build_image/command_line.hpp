// build-image's command line: what it was asked to build, and how.
#pragma once

#include <string>

#include "image/input_checks.hpp"

namespace command_line {

inline constexpr int exit_failed = 1, exit_usage = 2;

struct options {
    std::string build_dir, kernel, stream, output, bootstage, pack;
    image_checks::settings_text settings;  // checked by image_checks::check_settings
    bool allow_bad_stream = false, quiet = false;
};

// --help prints the usage on stdout and exits 0; a bad command line prints
// why and the usage on stderr and exits exit_usage.
options parse(int argc, char** argv);

}  // namespace command_line
