// The bootsim command line: what the user asked for, or why it cannot be run.
// Every value that is wrong on its own, or together with other options only,
// is refused here; what depends on the image is left to run_boot.
#pragma once

#include <string>
#include <variant>

#include "tools/bootsim/bootsim.hpp"

namespace bootsim {

struct CommandLine {
    Options options;
    std::string json_path;  // empty: no report
    bool help = false;
};

struct UsageError {
    std::string message;
};

std::variant<CommandLine, UsageError> parse_command_line(int argc, const char* const* argv);

// The usage text, with the defaults read from the memory map.
std::string usage_text();

}  // namespace bootsim
