// What bootsim holds a boot to, read off the Report once the run is over:
// the stop it was asked for, the state at boot_main and at the kernel entry,
// the cache maintenance of the start-up and of the kernel area, the UART and
// the stores, and what the board saw as it happened. Each failure is one line
// of the report. Pure functions: the board gathers, these judge.
#pragma once

#include <optional>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/kernel_area_lines.hpp"

namespace bootsim {

// Status as the start-up must leave it for boot_main: CU0 set, KSU, ERL, EXL and IE clear.
std::uint32_t expected_status(std::uint32_t status_at_entry);

// Why the report's cache operations [from, to) are not each of `lines` in
// turn as Hit_Writeback_Inv_D then Hit_Invalidate_I, or nothing: bootsim's
// check of the start-up's and the kernel area's maintenance, which the tests
// hold their own expected lines to.
std::optional<std::string> line_pairs_failure(const Report& report, std::size_t from, std::size_t to,
                                              CacheLines lines);

// The first link places the reserve, BSS and stack by its own size; bootsim
// takes those symbols as they are, so they must be the map the image's size
// gives. Judged as soon as the symbols are read.
std::vector<std::string> link_map_failures(const Report& report);

// Everything else, at the stop.
std::vector<std::string> failures_at_stop(const Options& options, const Report& report);

// The checks that need the symbols, named for a run without them.
std::vector<std::string> checks_needing_symbols();

}  // namespace bootsim
