// How a step of the image build ends it early: a refusal or failure (the
// message, then lines of advice), or a stop signal taken. main() turns them
// into the message and the exit status; the work folder goes on the way out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/input_checks.hpp"

namespace build_failure {

struct failure {
    std::vector<std::string> lines;
};

struct stopped {
    int signal;
    bool committed = false;  // it came during the commit: the new set stands
};

[[noreturn]] inline void fail(std::string message, std::vector<std::string> advice = {}) {
    failure f{{std::move(message)}};
    for (auto& a : advice) f.lines.push_back(std::move(a));
    throw f;
}

inline void refuse_if(const std::optional<image_checks::problem>& p) {
    if (p) throw failure{p->lines};
}

}  // namespace build_failure
