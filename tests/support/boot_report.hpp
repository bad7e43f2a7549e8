// Why a bootsim run is not ok, for a test's failure message: the load error,
// then each failure on a line of its own.
#pragma once

#include <string>

#include "tools/bootsim/bootsim.hpp"

namespace test_support {

inline std::string failures(const bootsim::Report& r) {
    std::string s = r.load_error;
    for (const auto& f : r.failures) s += "\n  " + f;
    return s;
}

}  // namespace test_support
